#include "framework/serve/acceptor.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "framework/serve/handshakes.h"
#include "framework/serve/log.h"
#include "framework/serve/refusal_log.h"
#include "framework/serve/tls_relay.h"

namespace ze5::serve {
namespace {

// Connections taken off the backlog per pass, so that handshakes under way keep their turn.
constexpr int kAcceptBatch = 64;
// How long accepting pauses when the kernel, or we, have no memory for another connection.
constexpr auto kAcceptPause = std::chrono::milliseconds(50);

// A descriptor closed with its owner: a relay's work owns its three, so that work dropped
// before it runs gives them back too.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&&) = delete;
  ~OwnedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_;
};

// gRPC's listener sets this on the TCP connections it accepts; so do we.
void LowLatency(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
      (addr.ss_family == AF_INET || addr.ss_family == AF_INET6)) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
}

int PollTimeout(RelayClock::time_point wake, RelayClock::time_point now) {
  if (wake == RelayClock::time_point::max()) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
  return left <= 0 ? 0 : left > 60'000 ? 60'000 : static_cast<int>(left);
}

// A descriptor kept in reserve: when the table is full, giving it up lets one more connection
// be accepted, and so refused, instead of staying in the backlog.
int OpenReserve() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

}  // namespace

// The accepting thread's state: the handshakes under way and the refusal log. Its tables are
// allocated whole at the start, so that what can run out later (memory for a relay, a
// refusal's text) concerns one connection, never the loop.
class Acceptor::Loop {
 public:
  explicit Loop(Acceptor& a)
      : a_(a),
        handshakes_(a.tls_ ? a.tls_->get() : nullptr, a.options_.max_handshakes),
        reserve_(OpenReserve()) {
    fds_.reserve(3 + a.options_.max_handshakes);
  }
  ~Loop() {
    if (reserve_ >= 0) ::close(reserve_);
  }

  // Until stopped; fails only when it cannot wait.
  Status Run() {
    Status ran;
    for (bool going = true; going;) {
      try {
        going = Pass(ran);
      } catch (const std::bad_alloc&) {
        // Whatever was under way stays where it was: wait a little for memory and go on.
        Refuse("out of memory (accepting waits)");
        paused_until_ = RelayClock::now() + kAcceptPause;
      }
    }
    if (size_t dropped = handshakes_.DropAll(); dropped > 0) {
      LogDebug("plugin: stopped with " + std::to_string(dropped) + " TLS handshakes under way");
    }
    refusals_.FlushNow();
    return ran;
  }

 private:
  // One wait and what it found; false once stopping, or with `failed` set when it cannot wait.
  bool Pass(Status& failed) {
    auto now = RelayClock::now();
    bool accepting = now >= paused_until_;
    fds_.clear();
    fds_.push_back({a_.stop_accepting_.fd(), POLLIN, 0});
    fds_.push_back({a_.relays_.fd(), POLLIN, 0});
    fds_.push_back({accepting ? a_.listen_fd_ : -1, POLLIN, 0});
    handshakes_.Watch(fds_);
    auto wake = std::min(handshakes_.NextDeadline(), refusals_.Flush(now));
    if (!accepting) wake = std::min(wake, paused_until_);
    int n = ::poll(fds_.data(), fds_.size(), PollTimeout(wake, now));
    if (n < 0 && errno != EINTR) {
      failed = Fail(std::string("wait for the host's connection: ") + std::strerror(errno));
      return false;
    }
    if (n < 0) return true;
    if (fds_[0].revents != 0) return false;
    if (fds_[1].revents != 0) a_.relays_.Reap();
    if (reserve_ < 0) reserve_ = OpenReserve();  // lost while the table was full
    now = RelayClock::now();
    handshakes_.Advance(
        std::span(fds_).subspan(3), now, [this](int fd, SslPtr ssl) { Relay(fd, std::move(ssl)); },
        [this](std::string_view why) { Refuse(why); });
    if (fds_[2].revents != 0) AcceptSome(now);
    return true;
  }

  // Logs a refusal; a line that cannot be had for want of memory is left out.
  void Refuse(std::string_view why) noexcept {
    try {
      refusals_.Refused(why);
    } catch (const std::bad_alloc&) {
    }
  }

  void AcceptSome(RelayClock::time_point now) {
    for (int i = 0; i < kAcceptBatch; ++i) {
      int fd = ::accept4(a_.listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        if (!Unqueue(errno)) return;
        continue;
      }
      LowLatency(fd);
      if (!a_.tls_) {
        a_.Deliver(fd);
      } else if (handshakes_.full()) {
        ::close(fd);
        RefuseTooMany();
      } else {
        handshakes_.Add(fd, now + a_.options_.handshake_timeout);
        a_.relays_.KeepSpare();  // ready by the time the handshake is done
      }
    }
  }

  void RefuseTooMany() noexcept {
    try {
      Refuse("too many TLS handshakes under way (" + std::to_string(a_.options_.max_handshakes) +
             ")");
    } catch (const std::bad_alloc&) {
    }
  }

  // accept failed with `err`, out of descriptors or memory, say. Refuses the connection it
  // could not take, by the reserve descriptor; false when it stays queued and accepting pauses.
  bool Unqueue(int err) noexcept {
    const char* why = std::strerror(err);
    if ((err == EMFILE || err == ENFILE) && reserve_ >= 0) {
      ::close(reserve_);
      int fd = ::accept4(a_.listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) ::close(fd);
      reserve_ = OpenReserve();
      if (fd >= 0) {
        RefuseAccept(why, "");
        return true;
      }
    }
    RefuseAccept(why, " (it waits)");
    paused_until_ = RelayClock::now() + kAcceptPause;
    return false;
  }

  void RefuseAccept(const char* why, const char* then) noexcept {
    try {
      Refuse(std::string("accept it: ") + why + then);
    } catch (const std::bad_alloc&) {
    }
  }

  // A handshake is done: gRPC gets its end of a socket pair, a relay thread the rest. Whatever
  // fails, the connection alone is refused and its descriptors are closed.
  void Relay(int net_fd, SslPtr ssl) noexcept {
    OwnedFd net(net_fd);
    int pair[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
      int err = errno;
      try {
        Refuse(std::string("make a socket pair: ") + std::strerror(err));
      } catch (const std::bad_alloc&) {
      }
      return;
    }
    OwnedFd app(pair[0]);
    OwnedFd grpc(pair[1]);
    Acceptor& a = a_;
    try {
      Status started = a_.relays_.Start([&a, net = std::move(net), ssl = std::move(ssl),
                                         app = std::move(app), grpc = std::move(grpc)]() mutable {
        if (a.Deliver(grpc.release())) {
          RelayTls(ssl.get(), net.get(), app.get(), a.stop_relays_.fd(), a.options_.drain,
                   RelayClock::now() + a.options_.preface_timeout);
          app.reset();  // gRPC's end of the connection ends with it
          net.reset();
          if (a.options_.relay_ended) a.options_.relay_ended();
        }
      });
      if (!started) Refuse(started.error().text());
    } catch (const std::bad_alloc&) {
      Refuse("start a relay thread: out of memory");
    }
  }

  Acceptor& a_;
  std::vector<pollfd> fds_;
  Handshakes handshakes_;
  RefusalLog refusals_;
  int reserve_;
  RelayClock::time_point paused_until_{};
};

Acceptor::Acceptor(int listen_fd, MakeTls make_tls, OnFailure on_failure,
                   AcceptorOptions options)
    : listen_fd_(listen_fd),
      options_(std::move(options)),
      relays_(options_.max_relays, options_.start_thread) {
  // The stop switches and the relays' wake-up are polled: without their descriptors a stop
  // could never be seen, so no thread is started that nothing could end.
  if (stop_accepting_.fd() < 0 || stop_relays_.fd() < 0 || relays_.fd() < 0) {
    on_failure(Err("start accepting connections: eventfd made no descriptor to wait on"));
    return;
  }
  std::string failed;
  try {
    RelayThreads::Work loop = [this, make_tls = std::move(make_tls), on_failure]() mutable {
      AcceptLoop(std::move(make_tls), std::move(on_failure));
    };
    accepting_ = options_.start_thread ? options_.start_thread(std::move(loop))
                                       : std::thread(std::move(loop));
    return;
  } catch (const std::system_error& e) {
    failed = e.what();
  } catch (const std::bad_alloc&) {
    failed = "out of memory";
  }
  on_failure(Err("start accepting connections: " + failed));
}

Acceptor::~Acceptor() { Finish(); }

void Acceptor::Serve(Take take) {
  {
    std::lock_guard lock(mu_);
    take_ = std::move(take);
  }
  taker_set_.notify_all();
}

void Acceptor::StopAccepting() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  taker_set_.notify_all();
  stop_accepting_.Request();
}

void Acceptor::Finish() {
  StopAccepting();
  if (accepting_.joinable()) accepting_.join();
  {
    std::lock_guard lock(mu_);
    if (finished_) return;
    finished_ = true;
  }
  stop_relays_.Request();
  relays_.JoinAll();
}

bool Acceptor::Deliver(int fd) {
  std::unique_lock lock(mu_);
  taker_set_.wait(lock, [this] { return take_ != nullptr || stopping_; });
  if (stopping_) {
    ::close(fd);
    return false;
  }
  // Under the lock, so that StopAccepting (and after it the server's Shutdown) waits for it.
  take_(fd);
  return true;
}

void Acceptor::AcceptLoop(MakeTls make_tls, OnFailure on_failure) {
  if (make_tls) {
    auto made = make_tls();
    if (!made) {
      on_failure(made.error());
      return;
    }
    tls_.emplace(std::move(*made));
  }
  Status ran;
  try {
    Loop loop(*this);
    ran = loop.Run();
  } catch (const std::bad_alloc&) {
    ran = Fail("accept connections: out of memory");
  }
  if (!ran) on_failure(ran.error());
}

}  // namespace ze5::serve
