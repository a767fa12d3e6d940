// The TLS handshakes under way, all driven from one thread by poll: a connection that sends
// nothing costs its descriptor only, no thread and no TLS session (one is made once its first
// record has wholly come), and their number is capped.
#pragma once

#include <poll.h>

#include <openssl/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/serve/tls_relay.h"

namespace ze5::serve {

struct SslFree {
  void operator()(SSL* ssl) const;
};
using SslPtr = std::unique_ptr<SSL, SslFree>;

class Handshakes {
 public:
  // A finished handshake: the connection's socket and its session, now the callee's. Neither
  // callback may throw.
  using Done = std::function<void(int fd, SslPtr ssl)>;
  // A failed one (its socket already closed), and why.
  using Refused = std::function<void(std::string_view reason)>;

  // The table is allocated whole here: adding to it needs no memory.
  Handshakes(SSL_CTX* ctx, size_t max) : ctx_(ctx), max_(max) { pending_.reserve(max); }
  ~Handshakes() { DropAll(); }
  Handshakes(const Handshakes&) = delete;
  Handshakes& operator=(const Handshakes&) = delete;

  bool full() const { return pending_.size() >= max_; }
  size_t size() const { return pending_.size(); }
  // Takes `fd` (non-blocking), which must finish its handshake by `deadline`; not when full().
  void Add(int fd, RelayClock::time_point deadline);
  // Appends what each handshake waits for, in their order, for the caller's poll.
  void Watch(std::vector<pollfd>& fds) const;
  // The earliest deadline (time_point::max() when there is none).
  RelayClock::time_point NextDeadline() const;
  // After the poll: `ready` are the entries Watch appended. Steps each whose socket is ready,
  // and ends each past its deadline.
  void Advance(std::span<const pollfd> ready, RelayClock::time_point now, const Done& done,
               const Refused& refused);
  // Closes every connection still in its handshake; how many there were.
  size_t DropAll();

 private:
  struct Pending {
    int fd;
    RelayClock::time_point deadline;
    SslPtr ssl;  // none until the client's first record has wholly come
    short wanted = POLLIN;
    std::string hello;         // that record's bytes so far
    bool from_memory = false;  // the session reads the record from memory, not the socket
  };
  // Makes `p`'s session, which reads the record in `p.hello` first; false when it cannot.
  bool StartSession(Pending& p);
  // Steps `p`: true while it goes on, false once handed to `done` or refused.
  bool Step(Pending& p, const Done& done, const Refused& refused);

  SSL_CTX* ctx_;
  size_t max_;
  std::vector<Pending> pending_;
};

}  // namespace ze5::serve
