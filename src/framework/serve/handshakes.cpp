#include "framework/serve/handshakes.h"

#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "framework/serve/tls_context.h"

namespace ze5::serve {

namespace {

// A TLS record's header: type, version, length.
constexpr size_t kHeader = 5;
constexpr unsigned char kHandshakeRecord = 22;
constexpr size_t kMaxRecord = 16384;

// How many bytes of the client's first record have yet to come (none once it is whole, or once
// its header shows it is no hello we could take: OpenSSL then says why).
size_t FirstRecordLeft(const std::string& hello) {
  if (hello.size() < kHeader) return kHeader - hello.size();
  size_t length = static_cast<size_t>(static_cast<unsigned char>(hello[3])) << 8 |
                  static_cast<unsigned char>(hello[4]);
  if (static_cast<unsigned char>(hello[0]) != kHandshakeRecord || length > kMaxRecord) return 0;
  return kHeader + length - hello.size();
}

}  // namespace

void SslFree::operator()(SSL* ssl) const { SSL_free(ssl); }

void Handshakes::Add(int fd, RelayClock::time_point deadline) {
  pending_.push_back(Pending{fd, deadline, nullptr, POLLIN, {}, false});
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
    // Most of a storm hangs up without a byte, and a session's buffers are some 45 KiB: until
    // the first record is whole, a connection costs what it has sent.
    for (size_t left; (left = FirstRecordLeft(p.hello)) > 0;) {
      size_t had = p.hello.size();
      p.hello.resize(had + left);
      ssize_t n = ::recv(p.fd, p.hello.data() + had, left, 0);
      int err = errno;
      p.hello.resize(had + (n > 0 ? static_cast<size_t>(n) : 0));
      if (n == 0) {
        return refuse(had == 0 ? "TLS handshake: the client hung up before its hello"
                               : "TLS handshake: the client hung up in its hello");
      }
      if (n < 0 && err == EINTR) continue;
      if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) {
        p.hello.shrink_to_fit();
        return true;
      }
      if (n < 0) return refuse(std::string("TLS handshake: ") + std::strerror(err));
    }
    if (!StartSession(p)) {
      return refuse(TakeOpenSslErrors("cannot start a TLS session (out of memory)"));
    }
  }
  auto step = StepTlsAccept(p.ssl.get());
  if (step && *step == POLLIN && p.from_memory && BIO_ctrl_pending(SSL_get_rbio(p.ssl.get())) == 0) {
    // The first record is read: the rest comes from the socket.
    BIO* net = BIO_new_socket(p.fd, BIO_NOCLOSE);
    if (net == nullptr) return refuse(TakeOpenSslErrors("cannot go on with the TLS session (out of memory)"));
    SSL_set0_rbio(p.ssl.get(), net);
    p.from_memory = false;
    step = StepTlsAccept(p.ssl.get());
  }
  if (!step) return refuse(step.error().text());
  if (*step != 0) {
    p.wanted = *step;
    return true;
  }
  done(p.fd, std::move(p.ssl));
  return false;
}

bool Handshakes::StartSession(Pending& p) {
  p.ssl.reset(SSL_new(ctx_));
  BIO* record = BIO_new(BIO_s_mem());
  BIO* net = BIO_new_socket(p.fd, BIO_NOCLOSE);
  int size = static_cast<int>(p.hello.size());
  if (!p.ssl || record == nullptr || net == nullptr || BIO_write(record, p.hello.data(), size) != size) {
    BIO_free(record);
    BIO_free(net);
    p.ssl.reset();
    return false;
  }
  BIO_set_mem_eof_return(record, -1);  // read to its end: "retry", not the end of the stream
  SSL_set_bio(p.ssl.get(), record, net);
  p.from_memory = true;
  std::string().swap(p.hello);
  return true;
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
