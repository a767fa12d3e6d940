// What the host waits for when it starts the provider: each run starts the binary the way the
// host's plug-in launcher does (its environment, a fresh P-521 client certificate in
// PLUGIN_CLIENT_CERT, stdout and stderr on pipes), reads the handshake line, connects with
// mutual TLS (the plug-in's certificate must be exactly the line's; the host's certificate
// presented), runs the health check, asks GetProviderSchema, then sends the controller's
// Shutdown, closes the connection and waits for the process to end.
//
// Like the launcher, which makes its key pair and TLS configuration before it starts the
// plug-in and after the line only parses the plug-in's certificate and dials, the client here
// has its key, certificate and TLS context ready before the start; only the check against the
// line's certificate waits for the line.
//
// Headline figures: start -> first schema answer, and Shutdown -> exit (the process reaped and
// both its pipes at end of file, which is what the host's wait returns on). Also shown: the
// steps in between, the process's CPU time (user + system, which load on the machine changes
// much less than wall time), its peak RSS and its page faults (each costs far more on some
// virtual machines than here, so their count is worth watching on its own). Medians over the
// runs, min and max beside.
//
// With several binaries the runs alternate between them (a, b, a, b, ...), so that a change of
// load on the machine hits all of them alike. One unmeasured run of each comes first.
//
//   build/bench/serve/serve_bench [runs=21] [binary ...]     (default: the binary of this build)
//
// SERVE_BENCH_MAPS=<file> writes the plug-in's memory map and thread names there after each
// schema call (the last run's stay), to see where its page faults and threads come from.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>
#include <grpcpp/security/tls_certificate_provider.h>
#include <grpcpp/security/tls_certificate_verifier.h>
#include <grpcpp/security/tls_credentials_options.h>

#include "common/base64.h"
#include "framework/serve/certificate.h"
#include "framework/serve/handshake.h"
#include "key_engine.h"
#include "grpc_controller.grpc.pb.h"
#include "grpc_health.grpc.pb.h"
#include "test_host.h"
#include "tfplugin6.grpc.pb.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "serve_bench: %s\n", what.c_str());
  std::exit(1);
}

template <typename T, typename Free>
std::unique_ptr<T, Free> Own(T* p, Free f) {
  if (!p) Die("OpenSSL could not make the host's certificate");
  return std::unique_ptr<T, Free>(p, f);
}

std::string PemOf(BIO* bio) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(len));
}

struct Identity {
  std::string cert_pem;
  std::string key_pem;
  // The key as gRPC takes it ready-made (see key_engine.h), or key_pem.
  std::string key_for_grpc;
};

// A client certificate of the kind the host's launcher makes for every plug-in it starts:
// P-521, self-signed, a CA (the plug-in trusts exactly it), both usages, SAN localhost. The
// curve matters here: verifying the host's signature is part of the plug-in's first TLS
// handshake. Like the launcher, which parses its key pair before it starts the plug-in, this
// has the key ready before the start: only what the host does after reading the line is timed.
Identity HostIdentity() {
  auto key = Own(EVP_EC_gen("P-521"), EVP_PKEY_free);
  auto cert = Own(X509_new(), X509_free);
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  serial[0] &= 0x7f;
  auto bn = Own(BN_bin2bn(serial, sizeof serial, nullptr), BN_free);
  BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get()));
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -30);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24L * 3600 * 365);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("serve_bench host"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  const std::pair<int, const char*> extensions[] = {
      {NID_basic_constraints, "critical,CA:TRUE"},
      {NID_key_usage, "critical,digitalSignature,keyEncipherment,keyAgreement,keyCertSign"},
      {NID_ext_key_usage, "clientAuth,serverAuth"},
      {NID_subject_alt_name, "DNS:localhost"},
  };
  for (const auto& [nid, value] : extensions) {
    auto ext = Own(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value), X509_EXTENSION_free);
    X509_add_ext(cert.get(), ext.get(), -1);
  }
  if (X509_sign(cert.get(), key.get(), EVP_sha512()) <= 0) Die("sign the host's certificate");
  auto cert_bio = Own(BIO_new(BIO_s_mem()), BIO_free);
  auto key_bio = Own(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(cert_bio.get(), cert.get());
  PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  Identity out{PemOf(cert_bio.get()), PemOf(key_bio.get()), ""};
  out.key_for_grpc = ze5::bench::KeyReference(key.get()).value_or(out.key_pem);
  return out;
}

// The certificate the host trusts: exactly the one of the handshake line, known once the line
// is read.
struct LineCertificate {
  std::mutex mu;
  std::string der;
};

// The host's check of the plug-in's certificate, against the line's.
class SameAsLine final : public grpc::experimental::ExternalCertificateVerifier {
 public:
  explicit SameAsLine(std::shared_ptr<LineCertificate> expected) : expected_(std::move(expected)) {}
  bool Verify(grpc::experimental::TlsCustomVerificationCheckRequest* request,
              std::function<void(grpc::Status)>, grpc::Status* sync_status) override {
    grpc::string_ref pem = request->peer_cert();
    std::optional<std::string> der =
        ze5::serve::PemBody(std::string_view(pem.data(), pem.size()), "CERTIFICATE");
    std::lock_guard lock(expected_->mu);
    *sync_status = der && !expected_->der.empty() && *der == expected_->der
                       ? grpc::Status::OK
                       : grpc::Status(grpc::StatusCode::UNAUTHENTICATED,
                                      "not the certificate of the handshake line");
    return true;  // answered at once
  }
  void Cancel(grpc::experimental::TlsCustomVerificationCheckRequest*) override {}

 private:
  std::shared_ptr<LineCertificate> expected_;
};

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == sep) {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

struct Sample {
  double line = 0;       // start -> handshake line read
  double connected = 0;  // start -> health check answered (TLS done)
  double schema = 0;     // start -> first GetProviderSchema answer
  double exit = 0;       // Shutdown sent -> process reaped, pipes at end of file
  double cpu = 0;        // the process's user + system CPU time
  double rss = 0;        // VmHWM after the schema call, MiB
  double faults = 0;     // the process's page faults (minor and major), whole life
  double threads = 0;    // the process's threads after the schema call
  // The plug-in's own start-up steps (its debug line), ms from its program's start.
  std::vector<std::pair<std::string, double>> steps;
  double server_stop = -1;  // the plug-in's own "the server stopped in" figure, ms
};

// The number after `tag` in the plug-in's stderr, or -1.
double After(const std::string& stderr_text, const std::string& tag) {
  size_t at = stderr_text.find(tag);
  return at == std::string::npos ? -1 : std::atof(stderr_text.c_str() + at + tag.size());
}

// "[DEBUG] plugin: start-up in ms from the program's start: certificate 0.38, serving 3.91"
std::vector<std::pair<std::string, double>> Steps(const std::string& stderr_text) {
  static const std::string kTag = "plugin: start-up in ms from the program's start: ";
  std::vector<std::pair<std::string, double>> out;
  size_t at = stderr_text.find(kTag);
  if (at == std::string::npos) return out;
  std::string line = stderr_text.substr(at + kTag.size());
  line = line.substr(0, line.find('\n'));
  for (const std::string& item : Split(line, ',')) {
    size_t from = item.find_first_not_of(' ');
    size_t space = item.rfind(' ');
    if (from == std::string::npos || space == std::string::npos || space <= from) continue;
    out.emplace_back(item.substr(from, space - from), std::atof(item.c_str() + space + 1));
  }
  return out;
}

double Threads(pid_t pid) {
  std::error_code ec;
  double n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

double PeakRssMiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    long kb = 0;
    if (std::sscanf(line.c_str(), "VmHWM: %ld kB", &kb) == 1) return static_cast<double>(kb) / 1024;
  }
  return 0;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

// One start of `binary` as the host does it, and its stop.
Sample Run(const std::string& binary) {
  Identity host = HostIdentity();
  std::string dir = (std::filesystem::temp_directory_path() / "ze5-bench-XXXXXX").string();
  if (!::mkdtemp(dir.data())) Die("mkdtemp: " + std::string(std::strerror(errno)));

  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    if (size_t eq = kv.find('='); eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  env[std::string(ze5::serve::kMagicCookieKey)] = std::string(ze5::serve::kMagicCookieValue);
  env["PLUGIN_PROTOCOL_VERSIONS"] = "6";
  env["PLUGIN_MIN_PORT"] = "10000";
  env["PLUGIN_MAX_PORT"] = "25000";
  env["PLUGIN_UNIX_SOCKET_DIR"] = dir;
  env["PLUGIN_CLIENT_CERT"] = host.cert_pem;
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string argv0 = binary;
  char* argv[] = {argv0.data(), nullptr};

  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) Die("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa, err[1], STDERR_FILENO);

  // The host's side of the connection, made before the start as the host makes its TLS
  // configuration then. gRPC builds a channel's TLS context when it first connects, so the
  // channel aims at a link that does not exist yet and tries once (and fails) now; after the
  // line the link points at the plug-in's socket and the channel connects at once.
  auto line_cert = std::make_shared<LineCertificate>();
  grpc::experimental::TlsChannelCredentialsOptions tls;
  tls.set_certificate_provider(std::make_shared<grpc::experimental::StaticDataCertificateProvider>(
      host.cert_pem,  // a root gRPC wants to hold; the check itself is SameAsLine
      std::vector<grpc::experimental::IdentityKeyCertPair>{{host.key_for_grpc, host.cert_pem}}));
  tls.watch_root_certs();
  tls.watch_identity_key_cert_pairs();
  tls.set_verify_server_certs(false);
  tls.set_check_call_host(false);
  tls.set_certificate_verifier(
      grpc::experimental::ExternalCertificateVerifier::Create<SameAsLine>(line_cert));
  grpc::ChannelArguments args;
  args.SetSslTargetNameOverride("localhost");
  args.SetMaxReceiveMessageSize(-1);
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);  // a connection of its own for every run
  std::string link = dir + "/host-link";
  auto channel =
      grpc::CreateCustomChannel("unix:" + link, grpc::experimental::TlsCredentials(tls), args);
  channel->GetState(true);
  for (auto until = std::chrono::system_clock::now() + std::chrono::seconds(5);;) {
    grpc_connectivity_state state = channel->GetState(false);
    if (state == GRPC_CHANNEL_TRANSIENT_FAILURE) break;
    if (!channel->WaitForStateChange(state, until)) Die("the prepared channel did not try");
  }

  Sample s;
  auto start = Clock::now();
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, binary.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) Die("start " + binary + ": " + std::strerror(rc));

  // Stderr is read all along, as the host does, so that the plug-in never blocks on it.
  std::string line, errors;
  bool out_open = true, err_open = true;
  auto pump = [&](int timeout_ms) {
    pollfd fds[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
    if (::poll(fds, 2, timeout_ms) < 0 && errno != EINTR) Die("poll");
    char buf[4096];
    if (fds[0].revents) {
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n > 0) line.append(buf, static_cast<size_t>(n));
      if (n == 0) out_open = false;
    }
    if (fds[1].revents) {
      ssize_t n = ::read(err[0], buf, sizeof buf);
      if (n > 0) errors.append(buf, static_cast<size_t>(n));
      if (n == 0) err_open = false;
    }
  };
  while (line.find('\n') == std::string::npos) {
    if (!out_open) Die("the provider ended before its handshake; stderr:\n" + errors);
    pump(-1);
  }
  s.line = Ms(Clock::now() - start);
  std::vector<std::string> fields = Split(line.substr(0, line.find('\n')), '|');
  if (fields.size() != 6 || fields[4] != "grpc" || fields[5].empty()) Die("handshake: " + line);

  std::optional<std::string> der = ze5::Base64Decode(fields[5]);
  if (!der || der->empty()) Die("the handshake's certificate is not base64");
  if (fields[2] != "unix") Die("serve_bench follows unix sockets only: " + line);
  {
    std::lock_guard lock(line_cert->mu);
    line_cert->der = *der;
  }
  if (::symlink(fields[3].c_str(), link.c_str()) != 0) {
    Die("symlink: " + std::string(std::strerror(errno)));
  }
  grpc::experimental::ChannelResetConnectionBackoff(channel.get());
  auto deadline = [] {
    auto ctx = std::make_unique<grpc::ClientContext>();
    ctx->set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(30));
    ctx->set_wait_for_ready(true);  // the prepared channel is still in its failed state
    return ctx;
  };
  {
    auto health = grpc::health::v1::Health::NewStub(channel);
    grpc::health::v1::HealthCheckRequest req;
    req.set_service("plugin");
    grpc::health::v1::HealthCheckResponse resp;
    grpc::Status st = health->Check(deadline().get(), req, &resp);
    if (!st.ok() || resp.status() != grpc::health::v1::HealthCheckResponse::SERVING) {
      Die("health check: " + st.error_message() + "; stderr:\n" + errors);
    }
  }
  s.connected = Ms(Clock::now() - start);
  {
    auto provider = tfplugin6::Provider::NewStub(channel);
    tfplugin6::GetProviderSchema::Response schema;
    grpc::Status st = provider->GetProviderSchema(deadline().get(), {}, &schema);
    if (!st.ok() || !schema.has_provider() || schema.resource_schemas().empty() ||
        !schema.diagnostics().empty()) {
      Die("GetProviderSchema: " + st.error_message());
    }
  }
  s.schema = Ms(Clock::now() - start);
  s.rss = PeakRssMiB(pid);
  s.threads = Threads(pid);
  if (const char* dump = std::getenv("SERVE_BENCH_MAPS"); dump && *dump) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::ofstream file(dump);
    file << maps.rdbuf();
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
      file << "thread " << std::ifstream(task.path() / "comm").rdbuf();
    }
  }

  auto stop = Clock::now();
  {
    auto controller = plugin::GRPCController::NewStub(channel);
    plugin::Empty in, empty;
    grpc::Status st = controller->Shutdown(deadline().get(), in, &empty);
    if (!st.ok()) Die("Shutdown: " + st.error_message());
  }
  channel.reset();  // the host closes its connection right after asking
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) Die("wait4");
  }
  while (out_open || err_open) pump(-1);
  s.exit = Ms(Clock::now() - stop);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    Die("the provider did not exit cleanly; stderr:\n" + errors);
  }
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  s.cpu = ms(usage.ru_utime) + ms(usage.ru_stime);
  s.faults = static_cast<double>(usage.ru_minflt + usage.ru_majflt);
  s.steps = Steps(errors);
  s.server_stop = After(errors, "plugin: the server stopped in ");
  ::close(out[0]);
  ::close(err[0]);
  std::filesystem::remove_all(dir);
  return s;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void Report(const char* what, const std::vector<Sample>& runs, double Sample::*field, const char* unit) {
  std::vector<double> v;
  for (const Sample& s : runs) v.push_back(s.*field);
  auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  std::printf("  %-40s median %8.2f %s   (min %.2f, max %.2f)\n", what, Median(v), unit, *lo, *hi);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 21;
  if (runs < 1) runs = 21;
  std::vector<std::string> binaries(argv + std::min(argc, 2), argv + argc);
  if (binaries.empty()) binaries.push_back(ze5::testhost::ProviderBinary());
  // The host's gRPC runtime lives through all the plug-ins it starts; without this, ours would
  // be torn down with each run's channel and built again (a dozen threads) inside the next one.
  grpc::GrpcLibraryCodegen keep_grpc;

  std::string load_before = LoadAverage();
  for (const auto& b : binaries) Run(b);  // warms the page cache and this process's gRPC
  std::vector<std::vector<Sample>> samples(binaries.size());
  for (int i = 0; i < runs; ++i) {
    for (size_t b = 0; b < binaries.size(); ++b) samples[b].push_back(Run(binaries[b]));
  }
  std::printf("%d runs each, alternating; load average before %s, after %s\n", runs,
              load_before.c_str(), LoadAverage().c_str());
  for (size_t b = 0; b < binaries.size(); ++b) {
    std::printf("%s\n", binaries[b].c_str());
    Report("start -> first schema answer", samples[b], &Sample::schema, "ms");
    Report("Shutdown -> exit", samples[b], &Sample::exit, "ms");
    Report("start -> handshake line", samples[b], &Sample::line, "ms");
    Report("start -> connected (TLS, health check)", samples[b], &Sample::connected, "ms");
    Report("CPU time of the process, whole life", samples[b], &Sample::cpu, "ms");
    Report("peak RSS (VmHWM) after the schema call", samples[b], &Sample::rss, "MiB");
    Report("page faults of the process, whole life", samples[b], &Sample::faults, "");
    Report("threads after the schema call", samples[b], &Sample::threads, "");
    // The plug-in's own account, in the order of the last run's steps.
    if (!samples[b].empty() && !samples[b].back().steps.empty()) {
      std::printf("  inside the plug-in, ms from its program's start (median):\n   ");
      for (const auto& [name, at] : samples[b].back().steps) {
        std::vector<double> v;
        for (const Sample& run : samples[b]) {
          for (const auto& [n, t] : run.steps) {
            if (n == name) v.push_back(t);
          }
        }
        std::printf(" %s %.2f;", name.c_str(), Median(v));
      }
      std::printf("\n");
    }
    if (!samples[b].empty() && samples[b].back().server_stop >= 0) {
      Report("inside: the server's shutdown", samples[b], &Sample::server_stop, "ms");
    }
  }
  return 0;
}
