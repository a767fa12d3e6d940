#include "framework/serve/acceptor.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "framework/serve/handshakes.h"
#include "framework/serve/log.h"
#include "framework/serve/refusal_log.h"
#include "framework/serve/tls_relay.h"

namespace ze5::serve {
namespace {

// Connections taken off the backlog per pass, so that handshakes under way keep their turn.
constexpr int kAcceptBatch = 64;
// How long accepting pauses when the kernel has no memory for another connection.
constexpr auto kAcceptPause = std::chrono::milliseconds(50);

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

// The accepting thread's state: the handshakes under way and the refusal log.
class Acceptor::Loop {
 public:
  explicit Loop(Acceptor& a)
      : a_(a),
        handshakes_(a.tls_ ? a.tls_->get() : nullptr, a.options_.max_handshakes),
        reserve_(OpenReserve()) {}
  ~Loop() {
    if (reserve_ >= 0) ::close(reserve_);
  }

  Status Run() {
    std::vector<pollfd> fds;
    for (;;) {
      auto now = RelayClock::now();
      bool accepting = now >= paused_until_;
      fds.clear();
      fds.push_back({a_.stop_accepting_.fd(), POLLIN, 0});
      fds.push_back({a_.relays_.fd(), POLLIN, 0});
      fds.push_back({accepting ? a_.listen_fd_ : -1, POLLIN, 0});
      handshakes_.Watch(fds);
      auto wake = std::min(handshakes_.NextDeadline(), refusals_.Flush(now));
      if (!accepting) wake = std::min(wake, paused_until_);
      int n = ::poll(fds.data(), fds.size(), PollTimeout(wake, now));
      if (n < 0 && errno != EINTR) {
        return Fail(std::string("wait for the host's connection: ") + std::strerror(errno));
      }
      if (n < 0) continue;
      if (fds[0].revents != 0) break;
      if (fds[1].revents != 0) a_.relays_.Reap();
      now = RelayClock::now();
      handshakes_.Advance(
          std::span(fds).subspan(3), now,
          [this](int fd, SslPtr ssl) { Relay(fd, std::move(ssl)); },
          [this](std::string_view why) { refusals_.Refused(why); });
      if (fds[2].revents != 0) AcceptSome(now);
    }
    if (size_t dropped = handshakes_.DropAll(); dropped > 0) {
      LogDebug("plugin: stopped with " + std::to_string(dropped) + " TLS handshakes under way");
    }
    refusals_.FlushNow();
    return {};
  }

 private:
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
        refusals_.Refused("too many TLS handshakes under way (" +
                          std::to_string(a_.options_.max_handshakes) + ")");
      } else {
        handshakes_.Add(fd, now + a_.options_.handshake_timeout);
        a_.relays_.KeepSpare();  // ready by the time the handshake is done
      }
    }
  }

  // accept failed with `err`, out of descriptors or memory, say. Refuses the connection it
  // could not take, by the reserve descriptor; false when it stays queued and accepting pauses.
  bool Unqueue(int err) {
    std::string why = std::string("accept it: ") + std::strerror(err);
    if ((err == EMFILE || err == ENFILE) && reserve_ >= 0) {
      ::close(reserve_);
      int fd = ::accept4(a_.listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) ::close(fd);
      reserve_ = OpenReserve();
      if (fd >= 0) {
        refusals_.Refused(why);
        return true;
      }
    }
    refusals_.Refused(why + " (it waits)");
    paused_until_ = RelayClock::now() + kAcceptPause;
    return false;
  }

  // A handshake is done: gRPC gets its end of a socket pair, a relay thread the rest.
  void Relay(int fd, SslPtr ssl) {
    int pair[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
      ::close(fd);
      refusals_.Refused(std::string("make a socket pair: ") + std::strerror(errno));
      return;
    }
    Acceptor& a = a_;
    Status started = a_.relays_.Start([&a, fd, ssl = std::move(ssl), app = pair[0], grpc = pair[1]] {
      if (a.Deliver(grpc)) RelayTls(ssl.get(), fd, app, a.stop_relays_.fd(), a.options_.drain);
      ::close(app);
      ::close(fd);
    });
    if (!started) {
      for (int end : {fd, pair[0], pair[1]}) ::close(end);
      refusals_.Refused(started.error().text());
    }
  }

  Acceptor& a_;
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
  accepting_ = std::thread(&Acceptor::AcceptLoop, this, std::move(make_tls), std::move(on_failure));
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
  if (auto ran = Loop(*this).Run(); !ran) on_failure(ran.error());
}

}  // namespace ze5::serve
