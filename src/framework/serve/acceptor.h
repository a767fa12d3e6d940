// Takes the host's connections off our listening socket and hands them to the gRPC server:
// plain ones as they are, TLS ones after their handshake, through a relay thread each that
// carries the plain bytes between the host's socket and gRPC's end of a socket pair.
//
// Terminating TLS here instead of inside gRPC lets the handshake line go out as soon as the
// socket listens: the TLS context is made on the acceptor's thread while the main thread starts
// gRPC, and the host's first connection waits in the socket's backlog meanwhile.
//
// Anyone on the machine may connect, so what a connection costs before it has shown the
// host's certificate is bounded: the handshakes run on the accepting thread itself (a silent
// connection costs its descriptor only), their number is capped, and a connection that cannot
// have what it needs (a descriptor, a thread, memory) is refused alone. Refusals go to the
// host's log rate-limited.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "common/result.h"
#include "framework/serve/relay_threads.h"
#include "framework/serve/stop_signal.h"
#include "framework/serve/tls_context.h"

namespace ze5::serve {

struct AcceptorOptions {
  // How long the relays may pass on gRPC's last bytes after the stop: see Acceptor::Finish.
  std::chrono::milliseconds drain{200};
  // As long as gRPC's own server gives a client to finish its handshake.
  std::chrono::milliseconds handshake_timeout = std::chrono::seconds(120);
  // How long an established TLS session has for the HTTP/2 client preface, which gRPC waits
  // for without a deadline of its own; a session without it would hold its relay for ever.
  std::chrono::milliseconds preface_timeout = std::chrono::seconds(120);
  // Handshakes under way at once; a connection beyond them is refused.
  size_t max_handshakes = 2048;
  // Connections relayed at once (the host opens one).
  size_t max_relays = 128;
  // Called on a relay's thread as its connection has ended.
  std::function<void()> relay_ended;
  // How the accepting thread and the relay threads start (default: std::thread).
  RelayThreads::StartThread start_thread;
};

class Acceptor {
 public:
  using MakeTls = std::function<Result<TlsContext>()>;
  using OnFailure = std::function<void(const Err&)>;
  // Takes a connection's plain socket for good (gRPC's AddInsecureChannelFromFd).
  using Take = std::function<void(int fd)>;

  // Starts accepting on `listen_fd` (non-blocking; it stays the caller's) on a thread of its
  // own, which first runs `make_tls` (none: plaintext). Should that fail, no connection is
  // accepted and `on_failure` is called with the error; without the descriptors its stop is
  // polled on, or without a thread, none runs and `on_failure` is called before the
  // constructor returns.
  Acceptor(int listen_fd, MakeTls make_tls, OnFailure on_failure, AcceptorOptions options = {});
  ~Acceptor();  // Finish
  Acceptor(const Acceptor&) = delete;
  Acceptor& operator=(const Acceptor&) = delete;

  // False when it failed before its thread ran (`on_failure` has been called).
  bool started() const { return accepting_.joinable(); }
  // Where the connections go; those ready before wait for it.
  void Serve(Take take);
  // Accepts no more connections and hands none more on; handshakes under way are dropped.
  // Call it before the server's Shutdown.
  void StopAccepting();
  // After the server's Shutdown: lets each relay forward what gRPC has written by then (at most
  // `drain` long), ends them, and joins every thread.
  void Finish();

 private:
  class Loop;
  void AcceptLoop(MakeTls make_tls, OnFailure on_failure);
  // Hands `fd` on once there is a taker; false (and `fd` closed) when stopping.
  bool Deliver(int fd);

  int listen_fd_;
  const AcceptorOptions options_;
  StopSignal stop_accepting_;  // ends the accept loop and handshakes under way
  StopSignal stop_relays_;     // lets the relays drain and end
  std::optional<TlsContext> tls_;  // set by the accepting thread before its first accept
  RelayThreads relays_;            // the accepting thread's until it ends; then Finish's

  std::mutex mu_;
  std::condition_variable taker_set_;
  Take take_;
  bool stopping_ = false;
  std::thread accepting_;
  bool finished_ = false;
};

}  // namespace ze5::serve
