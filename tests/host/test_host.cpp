/*
 * Starts a provider binary as a child process with a plug-in host's environment and drives it over
 * gRPC. RunToExit and Plugin::Start both go through SpawnProcess, which pipes stdout back and
 * sends stderr to a file in a fresh temporary directory. RunToExit drains stdout and reaps the
 * child in one go, while Start parses the handshake line or the reattach JSON into handshake_,
 * from which Connect builds channels. The stub accessors share one channel made on first use. Once
 * reaped_ is set the exit status is stored, and the pid is neither signalled nor waited on again.
 */
#include "test_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "framework/serve/certificate.h"
#include "framework/serve/handshake.h"
#include "grpc_health.grpc.pb.h"

extern char** environ;

namespace ze5::testhost {
namespace {

using Clock = std::chrono::steady_clock;

std::string TempDir() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp writes the final name over the X characters, so the template has to be a mutable
  // string, and that same string is the result. An empty result means failure, which both callers
  // test for. A TMPDIR that is set but empty counts as unset.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/ze5-host-XXXXXX";
  if (!::mkdtemp(tmpl.data())) return {};
  return tmpl;
}

// The environment a host gives a plug-in: its own, plus the plug-in variables.
std::vector<std::string> HostEnvironment(const LaunchOptions& o, const std::string& dir,
                                         const Identity& id) {
  // A map lets later assignments replace inherited ones, so the child gets one entry per name.
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view kv = *e;
    // Splitting at the first '=' keeps later ones in the value: "A=b=c" becomes A with "b=c".
    size_t eq = kv.find('=');
    if (eq != std::string_view::npos) env[std::string(kv.substr(0, eq))] = kv.substr(eq + 1);
  }
  env["TF_PLUGIN_MAGIC_COOKIE"] = MagicCookie();
  env["PLUGIN_PROTOCOL_VERSIONS"] = "5,6";
  env["PLUGIN_MIN_PORT"] = "10000";
  env["PLUGIN_MAX_PORT"] = "25000";
  env["PLUGIN_UNIX_SOCKET_DIR"] = dir;
  if (o.auto_mtls) env["PLUGIN_CLIENT_CERT"] = id.cert_pem;
  // The test's changes come last, so they can replace or remove even the cookie and the other
  // plug-in variables set above.
  for (const auto& [k, v] : o.env) {
    if (v) {
      env[k] = *v;
    } else {
      env.erase(k);
    }
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

struct Spawned {
  pid_t pid = -1;
  int stdout_fd = -1;
};

Result<Spawned> SpawnProcess(const LaunchOptions& o, const std::string& dir,
                             const std::string& stderr_path, const Identity& id) {
  std::string binary = o.binary.empty() ? ProviderBinary() : o.binary;
  int out[2];
  // Close-on-exec keeps both pipe ends out of spawned processes. A stray copy of the write end in
  // another child would hold back end of file on the read end.
  if (::pipe2(out, O_CLOEXEC) != 0) return Fail(std::string("pipe: ") + std::strerror(errno));

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The duplicate made as descriptor 1 does not carry the close-on-exec flag, so it survives the
  // exec while the original end closes.
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  // With a file for stderr nobody has to drain it while the child runs, and it can still be read
  // after the exit.
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, stderr_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);

  std::vector<std::string> args = {binary};
  args.insert(args.end(), o.args.begin(), o.args.end());
  // The pointers refer into the strings of args, so args must be complete before this loop and
  // must outlive the spawn call. The same holds for env and envp below.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = HostEnvironment(o, dir, id);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn returns the error number instead of setting errno, hence strerror(rc) below. It
  // takes the path as given and does not search PATH.
  int rc = ::posix_spawn(&pid, binary.c_str(), &fa, nullptr, argv.data(), envp.data());
  // The child holds its own copy of the write end by now. The parent's copy has to be closed as
  // well, or reading out[0] would never reach end of file after the child exits.
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return Fail("start " + binary + ": " + std::strerror(rc));
  }
  // The caller takes over both the read end and the duty to reap the pid.
  return Spawned{pid, out[0]};
}

// Reads one line from `fd` within `deadline`; fails when the writer closes first.
Result<std::string> ReadLine(int fd, std::string& buffer, Clock::time_point deadline) {
  while (true) {
    // The buffer is searched before the clock is checked, so a line that has already arrived is
    // returned even after the deadline. Bytes past the line break stay for the next call: "a\nb"
    // returns "a" and leaves "b".
    if (size_t nl = buffer.find('\n'); nl != std::string::npos) {
      std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      return line;
    }
    // The remaining time is worked out anew on each pass, so many small reads cannot stretch the
    // total wait. The cast truncates, so less than 1 ms left counts as timed out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Fail("timed out waiting for the plug-in's output");
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    // Zero means that poll ran out of time; the next pass then reports it through the deadline
    // check.
    if (n <= 0) continue;
    char chunk[4096];
    ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return Fail("the plug-in closed stdout before a full line (output: \"" + buffer + "\")");
    buffer.append(chunk, static_cast<size_t>(got));
  }
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, sep)) out.push_back(item);
  // getline yields no item after a trailing separator, so the empty last field is added here.
  // "1|6|unix|/s|grpc|" gives five items from the loop and a sixth, empty one from this line,
  // which is how a handshake without a certificate still reaches the six fields Start requires.
  if (!s.empty() && s.back() == sep) out.push_back("");
  return out;
}

double CpuMs(const rusage& u) {
  // Two seconds and 500000 microseconds become 2500.0 ms.
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

// A process killed by a signal keeps the defaults exited = false and code = -1, and only its
// signal is filled in.
ExitStatus Decode(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) {
    s.exited = true;
    s.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    s.signal = WTERMSIG(raw);
  }
  return s;
}

// Polls with WNOHANG because wait4 has no timeout of its own. The process is checked before the
// clock, so even a zero or negative timeout looks once. After a timeout the child is still
// unreaped, and the caller must wait again or kill it.
Result<ExitStatus> WaitPid(pid_t pid, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (true) {
    int raw = 0;
    rusage usage{};
    pid_t r = ::wait4(pid, &raw, WNOHANG, &usage);
    if (r == pid) {
      ExitStatus s = Decode(raw);
      s.max_rss_kb = usage.ru_maxrss;
      s.cpu_ms = CpuMs(usage);
      return s;
    }
    if (r < 0 && errno != EINTR) return Fail(std::string("waitpid: ") + std::strerror(errno));
    if (Clock::now() >= deadline) return Fail("the plug-in did not exit in time");
    std::this_thread::sleep_for(1ms);
  }
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Accepts base64 with or without its '=' padding. EVP_DecodeBlock counts padding as decoded bytes,
// so these are cut off at the end: "TQ" is padded to "TQ==", decodes to n = 3 with pad = 2, and
// leaves the single byte "M". Undecodable text gives an empty string.
std::string DecodeBase64(std::string text) {
  while (text.size() % 4 != 0) text.push_back('=');
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return {};
  size_t pad = 0;
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

}  // namespace

std::string ProviderBinary() {
  if (const char* b = std::getenv("ZE5_PROVIDER_BINARY"); b && *b) return b;
  return ZE5_PROVIDER_BINARY;
}

std::string MagicCookie() { return std::string(serve::kMagicCookieValue); }

Identity NewIdentity() {
  auto cert = serve::GenerateCertificate();
  // A failed generation shows up as two empty PEM strings, not as an error.
  if (!cert) return {};
  return Identity{cert->cert_pem, cert->key_pem};
}

Result<Finished> RunToExit(const LaunchOptions& options, std::chrono::milliseconds timeout) {
  std::string dir = TempDir();
  if (dir.empty()) return Fail("mkdtemp failed");
  Identity id = options.auto_mtls ? NewIdentity() : Identity{};
  std::string err_path = dir + "/stderr";
  auto spawned = SpawnProcess(options, dir, err_path, id);
  if (!spawned) return std::unexpected(spawned.error());
  // Drain stdout until it closes, then reap.
  std::string out;
  auto deadline = Clock::now() + timeout;
  // Draining comes before waiting, since a child blocked on a full pipe would never exit. The 50
  // ms poll slices let the loop notice the deadline while the child is silent.
  while (Clock::now() < deadline) {
    pollfd p{spawned->stdout_fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char chunk[4096];
    ssize_t n = ::read(spawned->stdout_fd, chunk, sizeof chunk);
    if (n <= 0) break;
    out.append(chunk, static_cast<size_t>(n));
  }
  ::close(spawned->stdout_fd);
  // The wait gets what is left of the timeout plus one second, so a child whose stdout closed
  // right at the deadline still has time to end. With a 30 s timeout and stdout closed after 2 s,
  // 29 s remain.
  auto status = WaitPid(spawned->pid, std::chrono::duration_cast<std::chrono::milliseconds>(
                                          deadline - Clock::now() + 1s));
  if (!status) {
    ::kill(spawned->pid, SIGKILL);
    ::waitpid(spawned->pid, nullptr, 0);
    std::filesystem::remove_all(dir);
    return std::unexpected(status.error());
  }
  // The stderr file has to be read before the directory that holds it is removed.
  Finished f{*status, out, ReadFile(err_path)};
  std::filesystem::remove_all(dir);
  return f;
}

Result<std::unique_ptr<Plugin>> Plugin::Start(LaunchOptions options) {
  // The object exists before anything is acquired, so each failing return below runs the
  // destructor, which kills the child, closes the pipe and removes the directory.
  std::unique_ptr<Plugin> p(new Plugin());
  p->dir_ = TempDir();
  if (p->dir_.empty()) return Fail("mkdtemp failed");
  p->stderr_path_ = p->dir_ + "/stderr";
  // The identity is stored before the spawn because the certificate put into the child's
  // environment must be the one Connect presents later.
  if (options.auto_mtls) p->identity_ = NewIdentity();
  auto spawned = SpawnProcess(options, p->dir_, p->stderr_path_, p->identity_);
  if (!spawned) return std::unexpected(spawned.error());
  p->pid_ = spawned->pid;
  p->stdout_fd_ = spawned->stdout_fd;

  bool debug = false;
  // The mode is read off the arguments, since the two modes print different things on stdout.
  for (const auto& a : options.args) debug = debug || a == "-debug" || a == "--debug";
  auto deadline = Clock::now() + options.startup_timeout;
  std::string buffer;
  if (!debug) {
    auto line = ReadLine(p->stdout_fd_, buffer, deadline);
    if (!line) return Fail(line.error().text() + "; stderr: " + p->Stderr());
    p->handshake_.line = *line;
    p->handshake_.fields = Split(*line, '|');
    // The certificate is read from index 5, so fewer than six fields cannot be used.
    if (p->handshake_.fields.size() < 6) return Fail("short handshake line: " + *line);
    p->handshake_.network = p->handshake_.fields[2];
    p->handshake_.address = p->handshake_.fields[3];
    p->handshake_.server_cert = p->handshake_.fields[5];
  } else {
    constexpr std::string_view kKey = "TF_REATTACH_PROVIDERS='";
    // Other output may come before the reattach line, so lines without the key are skipped. One
    // deadline covers the whole search.
    while (true) {
      auto line = ReadLine(p->stdout_fd_, buffer, deadline);
      if (!line) return Fail(line.error().text() + "; stderr: " + p->Stderr());
      size_t at = line->find(kKey);
      if (at == std::string::npos) continue;
      std::string json = line->substr(at + kKey.size());
      if (!json.empty() && json.back() == '\'') json.pop_back();
      p->reattach_json_ = json;
      // With exceptions turned off, a syntax error yields a discarded value that the next check
      // catches.
      auto parsed = nlohmann::json::parse(json, nullptr, false);
      if (parsed.is_discarded() || !parsed.is_object() || parsed.size() != 1) {
        return Fail("unreadable reattach instructions: " + *line);
      }
      // The single entry is taken whatever its key is. server_cert stays empty in this mode, so
      // Connect uses plaintext.
      const auto& addr = parsed.begin().value()["Addr"];
      p->handshake_.network = addr.value("Network", "");
      p->handshake_.address = addr.value("String", "");
      break;
    }
  }
  return p;
}

// Waiting after the kill leaves no zombie behind. A reaped pid is skipped because the system may
// have given it to another process.
Plugin::~Plugin() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

std::string Plugin::ServerCertDer() const { return DecodeBase64(handshake_.server_cert); }

std::string Plugin::ServerCertPem() const {
  std::string der = ServerCertDer();
  // d2i_X509 advances the pointer it is given, so it gets a separate one and der stays usable.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (!cert) return {};
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  // The data still belongs to the BIO, so it must be copied into pem before BIO_free.
  long len = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(len));
  BIO_free(bio);
  X509_free(cert);
  return pem;
}

std::shared_ptr<grpc::Channel> Plugin::Connect(std::optional<Identity> identity) const {
  // gRPC needs the scheme to recognise a socket path: "/tmp/s" becomes "unix:/tmp/s", while other
  // networks use the address as printed.
  std::string target = handshake_.network == "unix" ? "unix:" + handshake_.address
                                                    : handshake_.address;
  grpc::ChannelArguments args;
  // A limit of -1 lifts the size caps, so large schemas or states are not refused on the client
  // side.
  args.SetMaxReceiveMessageSize(-1);
  args.SetMaxSendMessageSize(-1);
  // Separate channels must not share one connection: each test decides its own identity.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  std::shared_ptr<grpc::ChannelCredentials> creds = grpc::InsecureChannelCredentials();
  if (!handshake_.server_cert.empty()) {
    const Identity& id = identity ? *identity : identity_;
    grpc::SslCredentialsOptions tls;
    // The certificate from the handshake is the trust root for this channel, so the server has to
    // present one that verifies against it.
    tls.pem_root_certs = ServerCertPem();
    tls.pem_private_key = id.key_pem;
    tls.pem_cert_chain = id.cert_pem;
    creds = grpc::SslCredentials(tls);
    args.SetSslTargetNameOverride("localhost");  // what the host checks, as Terraform does
  }
  return grpc::CreateCustomChannel(target, creds, args);
}

std::shared_ptr<grpc::Channel> Plugin::DefaultChannel() {
  // After Shutdown has dropped the channel, the next use makes a new one.
  if (!channel_) channel_ = Connect();
  return channel_;
}

// The returned reference lasts until Shutdown resets the stub.
tfplugin6::Provider::Stub& Plugin::Provider() {
  if (!provider_) provider_ = tfplugin6::Provider::NewStub(DefaultChannel());
  return *provider_;
}

plugin::GRPCController::Stub& Plugin::Controller() {
  if (!controller_) controller_ = plugin::GRPCController::NewStub(DefaultChannel());
  return *controller_;
}

plugin::GRPCStdio::Stub& Plugin::Stdio() {
  if (!stdio_) stdio_ = plugin::GRPCStdio::NewStub(DefaultChannel());
  return *stdio_;
}

Status Plugin::CheckHealth(const std::string& service) {
  auto stub = grpc::health::v1::Health::NewStub(DefaultChannel());
  grpc::health::v1::HealthCheckRequest req;
  req.set_service(service);
  grpc::health::v1::HealthCheckResponse resp;
  auto ctx = CallContext();
  grpc::Status s = stub->Check(ctx.get(), req, &resp);
  if (!s.ok()) return Fail("health check: " + s.error_message());
  if (resp.status() != grpc::health::v1::HealthCheckResponse::SERVING) {
    return Fail("health check: status " + std::to_string(resp.status()));
  }
  return {};
}

Status Plugin::Shutdown() {
  plugin::Empty in, out;
  auto ctx = CallContext();
  // The result is kept until the channel is dropped, so the connection closes even when the call
  // failed.
  grpc::Status s = Controller().Shutdown(ctx.get(), in, &out);
  // The host closes its connection right after asking, and the plug-in's server finishes
  // its shutdown once no connection is left.
  provider_.reset();
  controller_.reset();
  stdio_.reset();
  // Stubs hold their own references to the channel, so they have to go too before the connection
  // can close. Channels a test got from Connect are not touched and stay open as long as the test
  // holds them.
  channel_.reset();
  if (!s.ok()) return Fail("shutdown: " + s.error_message());
  return {};
}

Result<ExitStatus> Plugin::Wait(std::chrono::milliseconds timeout) {
  // The kernel hands out an exit status once, so later calls return the stored one. A timeout
  // leaves reaped_ false, and Wait can be called again.
  if (reaped_) return status_;
  auto s = WaitPid(pid_, timeout);
  if (s) {
    reaped_ = true;
    status_ = *s;
  }
  return s;
}

void Plugin::Signal(int signo) const {
  if (!reaped_) ::kill(pid_, signo);
}

bool Plugin::Running() {
  if (reaped_) return false;
  int raw = 0;
  rusage usage{};
  // This check reaps the process if it has ended, so the status and usage must be saved here for a
  // later Wait.
  if (::wait4(pid_, &raw, WNOHANG, &usage) == pid_) {
    reaped_ = true;
    status_ = Decode(raw);
    status_.max_rss_kb = usage.ru_maxrss;
    status_.cpu_ms = CpuMs(usage);
    return false;
  }
  return true;
}

std::string Plugin::Stderr() const { return ReadFile(stderr_path_); }

std::unique_ptr<grpc::ClientContext> CallContext(std::chrono::milliseconds timeout) {
  auto ctx = std::make_unique<grpc::ClientContext>();
  // The deadline is a point in time fixed here, so time spent between making the context and
  // starting the call counts against it.
  ctx->set_deadline(std::chrono::system_clock::now() + timeout);
  return ctx;
}

}  // namespace ze5::testhost
