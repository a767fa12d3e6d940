// Takes the host's connections off our listening socket and hands them to the gRPC server:
// plain ones as they are, TLS ones after their handshake, through a relay thread each that
// carries the plain bytes between the host's socket and gRPC's end of a socket pair.
//
// Terminating TLS here instead of inside gRPC lets the handshake line go out as soon as the
// socket listens: the TLS context is made on the acceptor's thread while the main thread starts
// gRPC, and the host's first connection waits in the socket's backlog meanwhile.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/result.h"
#include "framework/serve/stop_signal.h"
#include "framework/serve/tls_context.h"

namespace grpc {
class Server;
}

namespace ze5::serve {

class Acceptor {
 public:
  using MakeTls = std::function<Result<TlsContext>()>;
  using OnFailure = std::function<void(const Err&)>;

  // Starts accepting on `listen_fd` (non-blocking; it stays the caller's) on a thread of its
  // own, which first runs `make_tls` (none: plaintext). Should that fail, no connection is
  // accepted and `on_failure` is called with the error. `drain`: see Finish.
  Acceptor(int listen_fd, MakeTls make_tls, OnFailure on_failure, std::chrono::milliseconds drain);
  ~Acceptor();  // Finish
  Acceptor(const Acceptor&) = delete;
  Acceptor& operator=(const Acceptor&) = delete;

  // The server that takes the connections; those accepted before wait for it.
  void Serve(grpc::Server* server);
  // Accepts no more connections and hands none more to gRPC; handshakes under way are dropped.
  // Call it before the server's Shutdown.
  void StopAccepting();
  // After the server's Shutdown: lets each relay forward what gRPC has written by then (at most
  // `drain` long), ends them, and joins every thread.
  void Finish();

 private:
  void AcceptLoop(MakeTls make_tls, OnFailure on_failure);
  void Connection(int fd);
  // Hands `fd` to the server once there is one; false (and `fd` closed) when stopping.
  bool Deliver(int fd);

  int listen_fd_;
  StopSignal stop_accepting_;  // ends the accept loop and handshakes under way
  StopSignal stop_relays_;     // lets the relays drain and end
  const std::chrono::milliseconds drain_;
  std::optional<TlsContext> tls_;  // set by the accepting thread before its first accept

  std::mutex mu_;
  std::condition_variable server_set_;
  grpc::Server* server_ = nullptr;
  bool stopping_ = false;
  std::vector<std::thread> connections_;
  std::thread accepting_;
  bool finished_ = false;
};

}  // namespace ze5::serve
