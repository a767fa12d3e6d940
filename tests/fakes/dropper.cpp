/*
 * Listens on a loopback port picked by the kernel and runs one thread that takes connections one
 * at a time, up to the close. The constructor is listening before the thread starts, so a client
 * can connect as soon as it returns. The destructor raises stop_, joins the thread and then closes
 * the listening socket.
 */
#include "fakes/dropper.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace ze5::fakes {

Dropper::Dropper(Mode mode) : mode_(mode) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0) {
    throw std::runtime_error("dropper: cannot listen");
  }
  socklen_t len = sizeof a;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      ++accepted_;
      // Wait for the client's first bytes (a request or a TLS hello), then drop.
      pollfd q{c, POLLIN, 0};
      // A silent client is dropped after 2 seconds, so destruction can take that long too.
      if (::poll(&q, 1, 2000) > 0) {
        char buf[4096];
        (void)::recv(c, buf, sizeof buf, 0);
      }
      if (mode_ == Mode::Reset) {
        linger l{1, 0};  // close with RST
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      }
      ::close(c);
    }
  });
}

Dropper::~Dropper() {
  stop_ = true;
  thread_.join();
  ::close(fd_);
}

}  // namespace ze5::fakes
