#include "framework/serve/acceptor.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <cerrno>
#include <cstring>

#include <grpcpp/server.h>
#include <grpcpp/server_posix.h>

#include "framework/serve/log.h"
#include "framework/serve/tls_relay.h"

namespace ze5::serve {
namespace {

// As long as gRPC's own server gives a client to finish its handshake.
constexpr auto kHandshakeTimeout = std::chrono::seconds(120);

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

}  // namespace

Acceptor::Acceptor(int listen_fd, MakeTls make_tls, OnFailure on_failure,
                   std::chrono::milliseconds drain)
    : listen_fd_(listen_fd), drain_(drain) {
  accepting_ = std::thread(&Acceptor::AcceptLoop, this, std::move(make_tls), std::move(on_failure));
}

Acceptor::~Acceptor() { Finish(); }

void Acceptor::Serve(grpc::Server* server) {
  {
    std::lock_guard lock(mu_);
    server_ = server;
  }
  server_set_.notify_all();
}

void Acceptor::StopAccepting() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  server_set_.notify_all();
  stop_accepting_.Request();
}

void Acceptor::Finish() {
  StopAccepting();
  if (accepting_.joinable()) accepting_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mu_);
    if (finished_) return;
    finished_ = true;
    connections.swap(connections_);
  }
  stop_relays_.Request();
  for (std::thread& t : connections) t.join();
}

bool Acceptor::Deliver(int fd) {
  std::unique_lock lock(mu_);
  server_set_.wait(lock, [this] { return server_ != nullptr || stopping_; });
  if (stopping_) {
    ::close(fd);
    return false;
  }
  // Under the lock, so that StopAccepting (and after it the server's Shutdown) waits for it.
  grpc::AddInsecureChannelFromFd(server_, fd);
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
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_accepting_.fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
      on_failure(Err(std::string("wait for the host's connection: ") + std::strerror(errno)));
      return;
    }
    if (fds[1].revents != 0) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
        continue;
      }
      // Out of descriptors or memory, say: the connection stays queued; try again shortly.
      LogWarn(std::string("plugin: accept a connection: ") + std::strerror(errno));
      ::poll(&fds[1], 1, 50);
      continue;
    }
    LowLatency(fd);
    if (!tls_) {
      Deliver(fd);
      continue;
    }
    std::lock_guard lock(mu_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    connections_.emplace_back(&Acceptor::Connection, this, fd);
  }
}

void Acceptor::Connection(int fd) {
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(tls_->get()), SSL_free);
  if (!ssl || SSL_set_fd(ssl.get(), fd) != 1) {
    LogWarn("plugin: refused a connection: " + TakeOpenSslErrors("cannot start a TLS session"));
    ::close(fd);
    return;
  }
  Status ok =
      AcceptTls(ssl.get(), fd, stop_accepting_.fd(), RelayClock::now() + kHandshakeTimeout);
  int pair[2] = {-1, -1};
  if (ok && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
    ok = Fail(std::string("make a socket pair: ") + std::strerror(errno));
  }
  if (!ok) {
    LogWarn("plugin: refused a connection: " + ok.error().text());
    ::close(fd);
    return;
  }
  if (Deliver(pair[1])) RelayTls(ssl.get(), fd, pair[0], stop_relays_.fd(), drain_);
  ::close(pair[0]);
  ::close(fd);
}

}  // namespace ze5::serve
