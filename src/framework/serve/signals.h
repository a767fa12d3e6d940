// Signal handling of a plug-in process. Ctrl-C reaches the whole process group, host and
// plug-ins alike; plug-ins ignore it because the host stops them itself (StopProvider, then
// Shutdown). Termination signals end serving cleanly so the socket file goes with us.
#pragma once

#include <string>

#include "common/result.h"

namespace ze5::serve {

class SignalWatch {
 public:
  // Blocks the termination signals in this thread (and so in every thread started later,
  // gRPC's included) and opens a descriptor that becomes readable when one arrives.
  // `interrupt_stops`: SIGINT ends serving (debug mode) instead of being ignored.
  static Result<SignalWatch> Start(bool interrupt_stops);

  SignalWatch(SignalWatch&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  SignalWatch& operator=(SignalWatch&&) = delete;
  ~SignalWatch();

  int fd() const { return fd_; }
  // The pending signal's number, or 0.
  int Take();

 private:
  explicit SignalWatch(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Ends the process the way `signo` would have, after our clean-up already ran.
[[noreturn]] void ExitBySignal(int signo);

// On a crash (SIGSEGV, SIGABRT, ...) the socket file at `path` is removed before the
// process dies; an empty path removes nothing.
void RemoveOnCrash(const std::string& path);

}  // namespace ze5::serve
