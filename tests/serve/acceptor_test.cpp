// The acceptor on a real listening socket, against clients as careless or hostile as anyone
// on the machine may be: storms of connections that close at once, connections that never
// speak, key exchanges it must not agree to, and resources that run out. After each, the
// host's connection is still taken, over TLS with exactly our certificate.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "framework/serve/acceptor.h"
#include "framework/serve/certificate.h"
#include "framework/serve/listener.h"
#include "framework/serve/tls_context.h"

namespace ze5::serve {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// What this process holds: the counts a leak per connection would grow.
struct Levels {
  long threads = 0;
  long maps = 0;
  long fds = 0;
};

Levels Now() {
  Levels l;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) l.threads = std::stol(line.substr(8));
  }
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) ++l.maps;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++l.fds;
  return l;
}

std::string Show(const Levels& l) {
  return "threads " + std::to_string(l.threads) + ", maps " + std::to_string(l.maps) + ", fds " +
         std::to_string(l.fds);
}

X509* ReadCert(const std::string& pem) {
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  return cert;
}

Certificate MustGenerate() {
  auto made = GenerateCertificate();
  if (!made) throw std::runtime_error(made.error().text());
  return *made;
}

// An acceptor on a fresh unix socket with our TLS context; what it hands on lands in taken().
class Rig {
 public:
  explicit Rig(AcceptorOptions options = {}) {
    ::signal(SIGPIPE, SIG_IGN);  // as the plug-in has it: OpenSSL writes to hung-up sockets
    dir_ = (fs::temp_directory_path() / "ze5-acceptor-XXXXXX").string();
    if (::mkdtemp(dir_.data()) == nullptr) throw std::runtime_error("mkdtemp");
    ::setenv("PLUGIN_UNIX_SOCKET_DIR", dir_.c_str(), 1);
    auto listening = Listen();
    ::unsetenv("PLUGIN_UNIX_SOCKET_DIR");
    if (!listening) throw std::runtime_error(listening.error().text());
    listener_ = std::move(*listening);
    acceptor_ = std::make_unique<Acceptor>(
        listener_.fd(), [this] { return TlsContext::Make(host.cert_pem, server); },
        [this](const Err& e) {
          std::lock_guard lock(mu_);
          failure_ = e.text();
          cv_.notify_all();
        },
        std::move(options));
    acceptor_->Serve([this](int fd) {
      std::lock_guard lock(mu_);
      taken_.push_back(fd);
      cv_.notify_all();
    });
  }
  ~Rig() {
    acceptor_->StopAccepting();
    {
      std::lock_guard lock(mu_);
      for (int fd : taken_) ::close(fd);
    }
    acceptor_->Finish();
    fs::remove_all(dir_);
  }

  // A plain connection, as anyone may open one; -1 when refused.
  int Raw() const {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, listener_.address().address.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // The plain socket the acceptor handed on next, within `within`; -1 when none came.
  int Taken(std::chrono::milliseconds within = 10s) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, within, [this] { return !taken_.empty(); })) return -1;
    int fd = taken_.front();
    taken_.pop_front();
    return fd;
  }

  std::string Failure(std::chrono::milliseconds within) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, within, [this] { return !failure_.empty(); });
    return failure_;
  }

  // A host's session: the TLS handshake with the host's certificate, checking that
  // the server shows exactly ours; then "ping" written, which the acceptor's taker must read.
  // Empty when all went through, else what failed.
  std::string HostSession() {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_client_method()),
                                                         SSL_CTX_free);
    X509* ours = ReadCert(server.cert_pem);
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx.get()), ours);
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    X509* own = ReadCert(host.cert_pem);
    BIO* in = BIO_new_mem_buf(host.key_pem.data(), static_cast<int>(host.key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    SSL_CTX_use_certificate(ctx.get(), own);
    SSL_CTX_use_PrivateKey(ctx.get(), key);
    X509_free(own);
    EVP_PKEY_free(key);
    int fd = Raw();
    if (fd < 0) {
      X509_free(ours);
      return "connect failed";
    }
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx.get()), SSL_free);
    SSL_set_fd(ssl.get(), fd);
    SSL_set1_host(ssl.get(), "localhost");
    std::string failed;
    if (SSL_connect(ssl.get()) != 1 || SSL_write(ssl.get(), "ping", 4) != 4) {
      failed = "the TLS session failed";
    } else if (X509* shown = SSL_get1_peer_certificate(ssl.get()); X509_cmp(shown, ours) != 0) {
      X509_free(shown);
      failed = "the server showed another certificate";
    } else {
      X509_free(shown);
      int app = Taken(5s);
      char buf[4] = {};
      if (app < 0) {
        failed = "nothing was handed on";
      } else {
        timeval t{5, 0};
        ::setsockopt(app, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        ::fcntl(app, F_SETFL, 0);
        if (::recv(app, buf, 4, MSG_WAITALL) != 4 || std::string(buf, 4) != "ping") {
          failed = "the bytes did not come through";
        }
        ::close(app);  // as gRPC would: the relay ends
      }
    }
    ERR_clear_error();
    SSL_shutdown(ssl.get());
    ::close(fd);
    X509_free(ours);
    return failed;
  }

  Certificate server = MustGenerate();
  Certificate host = MustGenerate();

 private:
  std::string dir_;
  Listener listener_;
  std::unique_ptr<Acceptor> acceptor_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<int> taken_;
  std::string failure_;
};

// Waits up to `within` for the levels to come back to `base`: threads and descriptors exactly,
// maps within `slack` (the allocator may split or join a mapping of its own).
bool BackTo(const Levels& base, std::chrono::milliseconds within, long slack, Levels* seen) {
  auto until = Clock::now() + within;
  do {
    *seen = Now();
    if (seen->threads == base.threads && seen->fds == base.fds && seen->maps <= base.maps + slack) {
      return true;
    }
    std::this_thread::sleep_for(20ms);
  } while (Clock::now() < until);
  return false;
}

// The levels once they have stopped changing for a while.
Levels Settled() {
  Levels last = Now();
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(100ms);
    Levels now = Now();
    if (now.threads == last.threads && now.fds == last.fds && now.maps == last.maps) return now;
    last = now;
  }
  return last;
}

TEST(Acceptor, AStormOfConnectAndCloseLeavesThreadsMapsAndDescriptorsAsTheyWere) {
  Rig rig;
  // One session first, so that what stays for good (OpenSSL's tables, a thread's cached stack)
  // is in the baseline.
  ASSERT_EQ(rig.HostSession(), "");
  testing::internal::CaptureStderr();       // its file is open from here on
  Levels base = Settled();  // the relay's thread has been joined
  Levels seen;
  for (int i = 0; i < 20'000; ++i) {
    int fd = rig.Raw();
    ASSERT_GE(fd, 0) << i;
    ::close(fd);
  }
  EXPECT_TRUE(BackTo(base, 10s, 2, &seen)) << "before: " << Show(base) << "; after: " << Show(seen);
  EXPECT_EQ(rig.HostSession(), "");
  EXPECT_TRUE(BackTo(base, 5s, 2, &seen)) << "before: " << Show(base) << "; after: " << Show(seen);
  std::string log = testing::internal::GetCapturedStderr();
  // However fast they came: five of them with their reason, the rest counted.
  std::regex each(R"(\[WARN\] plugin: refused a connection: TLS handshake: the client hung up before its hello\n)");
  auto lines = std::count(log.begin(), log.end(), '\n');
  EXPECT_EQ(std::distance(std::sregex_iterator(log.begin(), log.end(), each), std::sregex_iterator()), 5)
      << log;
  EXPECT_LE(lines, 5 + 12) << log;
}

TEST(Acceptor, ServesTheHostBesideAThousandSilentConnectionsAndStopsAtOnce) {
  auto rig = std::make_unique<Rig>();
  std::vector<int> silent;
  for (int i = 0; i < 1000; ++i) {
    int fd = rig->Raw();
    ASSERT_GE(fd, 0) << i;
    silent.push_back(fd);
  }
  // Half of them stop in the middle of a ClientHello, so that they hold a TLS session too.
  for (size_t i = 0; i < silent.size(); i += 2) {
    ASSERT_EQ(::send(silent[i], "\x16\x03\x01\x02\x00", 5, MSG_NOSIGNAL), 5);
  }
  std::this_thread::sleep_for(100ms);
  auto started = Clock::now();
  EXPECT_EQ(rig->HostSession(), "");
  double served_ms = Ms(Clock::now() - started);
  // 20 ms on a quiet machine; the bound leaves room for a busy one.
  EXPECT_LT(served_ms, 500) << served_ms;
  std::printf("the host's session beside 1,000 silent connections: %.1f ms\n", served_ms);

  started = Clock::now();
  rig.reset();
  double stopped_ms = Ms(Clock::now() - started);
  EXPECT_LT(stopped_ms, 1000) << stopped_ms;
  std::printf("stopped with 1,000 silent connections held: %.1f ms\n", stopped_ms);
  for (int fd : silent) ::close(fd);
}

TEST(Acceptor, RefusesConnectionsBeyondItsHandshakeCapAndServesOnceOneEnds) {
  testing::internal::CaptureStderr();
  AcceptorOptions options;
  options.max_handshakes = 3;
  Rig rig(options);
  std::vector<int> held;
  for (int i = 0; i < 3; ++i) held.push_back(rig.Raw());
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(rig.HostSession(), "the TLS session failed");
  ::close(held.back());
  held.pop_back();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(rig.HostSession(), "");
  for (int fd : held) ::close(fd);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[WARN] plugin: refused a connection: too many TLS handshakes under way (3)"),
            std::string::npos)
      << log;
}

TEST(Acceptor, EndsAHandshakeThatDoesNotFinishInTime) {
  testing::internal::CaptureStderr();
  AcceptorOptions options;
  options.handshake_timeout = 200ms;
  Rig rig(options);
  for (const std::string& bytes : {std::string(), std::string("\x16\x03\x01\x02\x00", 5)}) {
    int fd = rig.Raw();
    ASSERT_GE(fd, 0);
    if (!bytes.empty()) {
      ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), 5);
    }
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    auto started = Clock::now();
    char byte;
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);  // the acceptor hangs up
    EXPECT_GE(Clock::now() - started, 150ms);
    EXPECT_LT(Clock::now() - started, 4s);
    ::close(fd);
  }
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("refused a connection: TLS handshake: the client did not finish it in time"),
            std::string::npos)
      << log;
}

// Holds the descriptor table full but for `spare` slots while alive.
class FullTable {
 public:
  explicit FullTable(int spare) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(Now().fds + 64);
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler_.push_back(fd);
    for (int i = 0; i < spare && !filler_.empty(); ++i) {
      ::close(filler_.back());
      filler_.pop_back();
    }
  }
  ~FullTable() {
    for (int fd : filler_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> filler_;
};

TEST(Acceptor, AConnectionThatCannotHaveAThreadOrADescriptorIsRefusedAloneAndTheNextIsServed) {
  // No thread: the first relay thread cannot start.
  {
    testing::internal::CaptureStderr();
    std::atomic<bool> no_thread{true};
    AcceptorOptions options;
    options.start_thread = [&no_thread](RelayThreads::Work work) {
      if (no_thread) throw std::system_error(EAGAIN, std::generic_category(), "pthread_create");
      return std::thread(std::move(work));
    };
    Rig rig(options);
    EXPECT_NE(rig.HostSession(), "");
    no_thread = false;
    EXPECT_EQ(rig.HostSession(), "");
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[WARN] plugin: refused a connection: start a relay thread: pthread_create: "),
              std::string::npos)
        << log;
  }
  // No descriptor: the table is full when the connection comes.
  {
    testing::internal::CaptureStderr();
    Rig rig;
    ASSERT_EQ(rig.HostSession(), "");
    // The session's relay gives its descriptors back as it ends: only then is the table full.
    Settled();
    {
      FullTable full(1);
      int fd = rig.Raw();  // takes the last slot; the acceptor has none for its end
      ASSERT_GE(fd, 0);
      char byte;
      timeval timeout{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      ssize_t got = ::recv(fd, &byte, 1, 0);
      int err = errno;
      // Refused: closed at once, not left waiting until the time-out.
      EXPECT_TRUE(got == 0 || (got < 0 && err != EAGAIN && err != EWOULDBLOCK)) << got << " " << err;
      ::close(fd);
    }
    EXPECT_EQ(rig.HostSession(), "");
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[WARN] plugin: refused a connection: accept it: Too many open files"),
              std::string::npos)
        << log;
  }
}

// Its stop switches are descriptors it polls: without them it could never stop, so it does
// not start.
TEST(Acceptor, WithoutEventDescriptorsFailsAtStart) {
  std::unique_ptr<Rig> rig;
  {
    FullTable full(1);  // enough for the listening socket and nothing more
    rig = std::make_unique<Rig>();
  }
  EXPECT_EQ(rig->Failure(5s), "start accepting connections: eventfd made no descriptor to wait on");
}

}  // namespace
}  // namespace ze5::serve
