#include "framework/serve/handshakes.h"

#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "framework/serve/tls_context.h"

namespace ze5::serve {

void SslFree::operator()(SSL* ssl) const { SSL_free(ssl); }

void Handshakes::Add(int fd, RelayClock::time_point deadline) {
  pending_.push_back(Pending{fd, deadline, nullptr});
}

void Handshakes::Watch(std::vector<pollfd>& fds) const {
  for (const Pending& p : pending_) fds.push_back({p.fd, p.wanted, 0});
}

RelayClock::time_point Handshakes::NextDeadline() const {
  auto next = RelayClock::time_point::max();
  for (const Pending& p : pending_) next = std::min(next, p.deadline);
  return next;
}

void Handshakes::Advance(std::span<const pollfd> ready, RelayClock::time_point now,
                         const Done& done, const Refused& refused) {
  size_t kept = 0;
  for (size_t i = 0; i < pending_.size(); ++i) {
    Pending& p = pending_[i];
    bool goes_on = true;
    if (i < ready.size() && ready[i].revents != 0) {
      try {
        goes_on = Step(p, done, refused);
      } catch (const std::bad_alloc&) {
        // Thrown before the socket was closed or handed on: the connection alone ends.
        p.ssl.reset();
        ::close(p.fd);
        refused("TLS handshake: out of memory");
        goes_on = false;
      }
    } else if (now >= p.deadline) {
      ::close(p.fd);
      refused("TLS handshake: the client did not finish it in time");
      goes_on = false;
    }
    if (goes_on) {
      if (kept != i) pending_[kept] = std::move(p);
      ++kept;
    }
  }
  pending_.resize(kept);
}

bool Handshakes::Step(Pending& p, const Done& done, const Refused& refused) {
  auto refuse = [&](const std::string& reason) {
    p.ssl.reset();
    ::close(p.fd);
    refused(reason);
    return false;
  };
  if (!p.ssl) {
    // Most of a storm hangs up without a byte: no session is made for those.
    char byte;
    ssize_t n = ::recv(p.fd, &byte, 1, MSG_PEEK);
    if (n == 0) return refuse("TLS handshake: the client hung up before its hello");
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    if (n < 0) return refuse(std::string("TLS handshake: ") + std::strerror(errno));
    p.ssl.reset(SSL_new(ctx_));
    if (!p.ssl || SSL_set_fd(p.ssl.get(), p.fd) != 1) {
      return refuse(TakeOpenSslErrors("cannot start a TLS session (out of memory)"));
    }
  }
  auto step = StepTlsAccept(p.ssl.get());
  if (!step) return refuse(step.error().text());
  if (*step != 0) {
    p.wanted = *step;
    return true;
  }
  done(p.fd, std::move(p.ssl));
  return false;
}

size_t Handshakes::DropAll() {
  size_t n = pending_.size();
  for (Pending& p : pending_) {
    p.ssl.reset();
    ::close(p.fd);
  }
  pending_.clear();
  return n;
}

}  // namespace ze5::serve
