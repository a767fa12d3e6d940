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

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <new>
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

// While `g_starve` is set, every C++ allocation of a thread that has set `t_starvable` fails:
// the accepting thread out of memory, and no other.
thread_local bool t_starvable = false;
std::atomic<bool> g_starve{false};
std::atomic<long> g_starved{0};

}  // namespace
}  // namespace ze5::serve

namespace {
void* Allocate(std::size_t n) {
  if (ze5::serve::t_starvable && ze5::serve::g_starve.load(std::memory_order_relaxed)) {
    ze5::serve::g_starved.fetch_add(1, std::memory_order_relaxed);
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace
void* operator new(std::size_t n) { return Allocate(n); }
void* operator new[](std::size_t n) { return Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return Allocate(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& nothrow) noexcept {
  return operator new(n, nothrow);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace ze5::serve {
namespace {

// The state letter of thread `tid` of this process ('S': asleep, as in poll).
char ThreadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() ? text[paren + 2] : '?';
}

// An acceptor on a fresh unix socket with our TLS context; what it hands on lands in taken().
class Rig {
 public:
  // `on_accepting_thread` runs on the accepting thread once its TLS context is made.
  explicit Rig(AcceptorOptions options = {}, std::function<void()> on_accepting_thread = {}) {
    ::signal(SIGPIPE, SIG_IGN);  // as the plug-in has it: OpenSSL writes to hung-up sockets
    dir_ = (fs::temp_directory_path() / "ze5-acceptor-XXXXXX").string();
    if (::mkdtemp(dir_.data()) == nullptr) throw std::runtime_error("mkdtemp");
    ::setenv("PLUGIN_UNIX_SOCKET_DIR", dir_.c_str(), 1);
    auto listening = Listen();
    ::unsetenv("PLUGIN_UNIX_SOCKET_DIR");
    if (!listening) throw std::runtime_error(listening.error().text());
    listener_ = std::move(*listening);
    acceptor_ = std::make_unique<Acceptor>(
        listener_.fd(),
        [this, on_accepting_thread = std::move(on_accepting_thread)] {
          auto made = TlsContext::Make(host.cert_pem, server);
          accepting_tid_ = ::gettid();
          if (on_accepting_thread) on_accepting_thread();
          return made;
        },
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

  // Waits until the accepting thread has made its context (needs no descriptor).
  bool AcceptingThreadStarted(std::chrono::milliseconds within = 10s) {
    auto until = Clock::now() + within;
    while (accepting_tid_.load() == 0 && Clock::now() < until) std::this_thread::sleep_for(1ms);
    return accepting_tid_.load() != 0;
  }
  // Waits until the accepting thread has made its context and sleeps, in its first wait.
  bool AcceptingThreadWaits(std::chrono::milliseconds within = 10s) {
    auto until = Clock::now() + within;
    while (Clock::now() < until) {
      if (pid_t tid = accepting_tid_.load(); tid != 0 && ThreadState(tid) == 'S') return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  std::string Failure(std::chrono::milliseconds within) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, within, [this] { return !failure_.empty(); });
    return failure_;
  }

  // A TLS session as the host's: the handshake with the host's certificate, checking that the
  // server shows exactly ours. On success `failed` is empty and the caller closes `fd`.
  struct Session {
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl{nullptr, SSL_free};
    int fd = -1;
    std::string failed;
    ~Session() {
      if (ssl) {
        ERR_clear_error();
        SSL_shutdown(ssl.get());
      }
      if (fd >= 0) ::close(fd);
    }
  };
  std::unique_ptr<Session> Open() {
    auto out = std::make_unique<Session>();
    if (!client_) {
      client_.reset(SSL_CTX_new(TLS_client_method()));
      X509* ours = ReadCert(server.cert_pem);
      X509_STORE_add_cert(SSL_CTX_get_cert_store(client_.get()), ours);
      X509_free(ours);
      SSL_CTX_set_verify(client_.get(), SSL_VERIFY_PEER, nullptr);
      X509* own = ReadCert(host.cert_pem);
      BIO* in = BIO_new_mem_buf(host.key_pem.data(), static_cast<int>(host.key_pem.size()));
      EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
      BIO_free(in);
      SSL_CTX_use_certificate(client_.get(), own);
      SSL_CTX_use_PrivateKey(client_.get(), key);
      X509_free(own);
      EVP_PKEY_free(key);
    }
    out->fd = Raw();
    if (out->fd < 0) {
      out->failed = "connect failed";
      return out;
    }
    timeval timeout{10, 0};
    ::setsockopt(out->fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    out->ssl.reset(SSL_new(client_.get()));
    SSL_set_fd(out->ssl.get(), out->fd);
    SSL_set1_host(out->ssl.get(), "localhost");
    X509* ours = ReadCert(server.cert_pem);
    if (SSL_connect(out->ssl.get()) != 1) {
      out->failed = "the TLS session failed";
    } else if (X509* shown = SSL_get1_peer_certificate(out->ssl.get()); X509_cmp(shown, ours) != 0) {
      X509_free(shown);
      out->failed = "the server showed another certificate";
    } else {
      X509_free(shown);
    }
    X509_free(ours);
    return out;
  }

  // A host's session: Open, then `bytes` written, which the acceptor's taker must read within
  // `within`. Empty when all went through, else what failed.
  std::string HostSession(std::chrono::milliseconds within = 5s, const std::string& bytes = "ping") {
    auto session = Open();
    if (!session->failed.empty()) return session->failed;
    if (SSL_write(session->ssl.get(), bytes.data(), static_cast<int>(bytes.size())) !=
        static_cast<int>(bytes.size())) {
      return "the TLS session failed";
    }
    int app = Taken(within);
    if (app < 0) return "nothing was handed on";
    timeval t{5, 0};
    ::setsockopt(app, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    ::fcntl(app, F_SETFL, 0);
    std::string got(bytes.size(), '\0');
    std::string failed;
    if (::recv(app, got.data(), got.size(), MSG_WAITALL) != static_cast<ssize_t>(got.size()) ||
        got != bytes) {
      failed = "the bytes did not come through";
    }
    ::close(app);  // as gRPC would: the relay ends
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
  std::atomic<pid_t> accepting_tid_{0};
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> client_{nullptr, SSL_CTX_free};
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

// The sanitizers' allocators map memory of their own as the process goes.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long kMapsSlack = 16;
#else
constexpr long kMapsSlack = 2;
#endif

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
  EXPECT_TRUE(BackTo(base, 10s, kMapsSlack, &seen)) << "before: " << Show(base) << "; after: " << Show(seen);
  EXPECT_EQ(rig.HostSession(), "");
  EXPECT_TRUE(BackTo(base, 5s, kMapsSlack, &seen)) << "before: " << Show(base) << "; after: " << Show(seen);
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

// With the table full, a connection is refused (closed at once), not left waiting until the
// time-out; then the host is served again.
void ExpectRefusedWhileTheTableIsFull(Rig& rig) {
  {
    FullTable full(1);
    int fd = rig.Raw();  // takes the last slot; the acceptor has none for its end
    ASSERT_GE(fd, 0);
    char byte;
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ssize_t got = ::recv(fd, &byte, 1, 0);
    int err = errno;
    EXPECT_TRUE(got == 0 || (got < 0 && err != EAGAIN && err != EWOULDBLOCK)) << got << " " << err;
    ::close(fd);
  }
  EXPECT_EQ(rig.HostSession(), "");
}

TEST(Acceptor, AConnectionThatCannotHaveAThreadOrADescriptorIsRefusedAloneAndTheNextIsServed) {
  // No thread: the first relay thread cannot start.
  {
    testing::internal::CaptureStderr();
    std::atomic<bool> no_thread{false};
    AcceptorOptions options;
    options.start_thread = [&no_thread](RelayThreads::Work work) {
      if (no_thread) throw std::system_error(EAGAIN, std::generic_category(), "pthread_create");
      return std::thread(std::move(work));
    };
    Rig rig(options);  // its accepting thread has started
    no_thread = true;
    EXPECT_NE(rig.HostSession(), "");
    no_thread = false;
    EXPECT_EQ(rig.HostSession(), "");
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[WARN] plugin: refused a connection: start a relay thread: pthread_create: "),
              std::string::npos)
        << log;
  }
  // No descriptor: the table is full when the connection comes; the reserve descriptor, given
  // up to refuse it, is taken again.
  {
    testing::internal::CaptureStderr();
    Rig rig;
    ASSERT_EQ(rig.HostSession(), "");
    // The session's relay gives its descriptors back as it ends: only then is the table full.
    Settled();
    ExpectRefusedWhileTheTableIsFull(rig);
    Settled();
    ExpectRefusedWhileTheTableIsFull(rig);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[WARN] plugin: refused a connection: accept it: Too many open files"),
              std::string::npos)
        << log;
  }
}

// The reserve descriptor could not be had when accepting began (the table was full): it is
// taken once there is room, so that a later full table refuses instead of pausing.
TEST(Acceptor, TakesItsReserveDescriptorOnceThereIsRoom) {
  // Descriptors on /dev/null: the reserve is one.
  auto held_on_null = [] {
    long n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      n += fs::read_symlink(e.path(), ec) == "/dev/null";
    }
    return n;
  };
  long before = held_on_null();
  std::unique_ptr<Rig> rig;
  for (int attempt = 0; attempt < 5 && !rig; ++attempt) {
    {
      FullTable full(4);  // the listening socket and the three event descriptors, no more
      rig = std::make_unique<Rig>();
      ASSERT_TRUE(rig->AcceptingThreadStarted());
      std::this_thread::sleep_for(100ms);  // into its loop, with the table still full
    }
    ASSERT_TRUE(rig->AcceptingThreadWaits());
    if (held_on_null() != before) rig.reset();  // it came too late and had its reserve: again
  }
  ASSERT_TRUE(rig) << "the accepting thread never began with the table full";
  ASSERT_EQ(rig->HostSession(), "");
  Settled();
  ExpectRefusedWhileTheTableIsFull(*rig);
}

// While the accepting thread can have no memory, a connection that needs some is refused alone
// (its descriptors closed), nothing else ends, and once there is memory again the host is served.
TEST(Acceptor, WithoutMemoryOnTheAcceptingThreadRefusesConnectionsAndGoesOn) {
  Rig rig({}, [] { t_starvable = true; });
  ASSERT_EQ(rig.HostSession(), "");
  Settled();
  Levels base = Now();
  g_starved = 0;
  g_starve = true;
  // Its hello, or the relay's work, cannot be had.
  EXPECT_NE(rig.HostSession(1s), "");
  // Refusals whose text cannot be had, and handshakes that end.
  for (int i = 0; i < 200; ++i) {
    int fd = rig.Raw();
    ASSERT_GE(fd, 0);
    if (i % 2 == 1) ::send(fd, "\x16\x03\x01\x00\x05hello", 10, MSG_NOSIGNAL);
    ::close(fd);
  }
  std::this_thread::sleep_for(300ms);
  g_starve = false;
  EXPECT_GT(g_starved.load(), 0);
  Levels seen;
  EXPECT_TRUE(BackTo(base, 5s, 50, &seen)) << "before: " << Show(base) << "; after: " << Show(seen);
  EXPECT_EQ(rig.HostSession(), "");
}

// An established session that never sends the HTTP/2 preface is ended at its deadline; one that
// sent it stays.
TEST(Acceptor, EndsASessionWithoutThePrefaceInTime) {
  AcceptorOptions options;
  options.preface_timeout = 300ms;
  Rig rig(options);
  auto opened = Clock::now();
  auto mute = rig.Open();
  ASSERT_EQ(mute->failed, "");
  auto speaking = rig.Open();
  ASSERT_EQ(speaking->failed, "");
  const std::string preface("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 24);
  ASSERT_EQ(SSL_write(speaking->ssl.get(), preface.data(), 24), 24);
  char byte;
  EXPECT_LE(SSL_read(mute->ssl.get(), &byte, 1), 0);  // closed by the server
  EXPECT_GE(Clock::now() - opened, 280ms);
  EXPECT_LT(Clock::now() - opened, 5s);
  // Both were handed on; the speaking one still carries bytes both ways.
  int first = rig.Taken(1s), second = rig.Taken(1s);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  std::this_thread::sleep_for(300ms);
  for (int app : {first, second}) {
    ::fcntl(app, F_SETFL, 0);
    ::send(app, "pong", 4, MSG_NOSIGNAL);
  }
  char got[5] = {};
  EXPECT_EQ(SSL_read(speaking->ssl.get(), got, 4), 4);
  EXPECT_STREQ(got, "pong");
  ::close(first);
  ::close(second);
}

// Its stop switches are descriptors it polls and its loop a thread of its own: without them it
// could never accept or stop, so it does not start, and says why.
TEST(Acceptor, WithoutEventDescriptorsOrAThreadFailsAtStart) {
  {
    std::unique_ptr<Rig> rig;
    {
      FullTable full(1);  // enough for the listening socket and nothing more
      rig = std::make_unique<Rig>();
    }
    EXPECT_EQ(rig->Failure(5s), "start accepting connections: eventfd made no descriptor to wait on");
  }
  {
    AcceptorOptions options;
    options.start_thread = [](RelayThreads::Work) -> std::thread {
      throw std::system_error(EAGAIN, std::generic_category(), "pthread_create");
    };
    Rig rig(options);
    EXPECT_EQ(rig.Failure(5s),
              "start accepting connections: pthread_create: Resource temporarily unavailable");
  }
}

}  // namespace
}  // namespace ze5::serve
