// The one-way "stop serving" switch: set by the controller's Shutdown call, seen by the
// serving loop (through a file descriptor it polls) and by calls that wait (the stdio stream).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ze5::serve {

class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void Request();
  bool Requested() const { return requested_.load(); }
  // Readable once Request was called; -1 when no descriptor could be made (then poll
  // Requested()).
  int fd() const { return fd_; }
  // Waits until Request or `timeout`; true when requested.
  bool WaitFor(std::chrono::milliseconds timeout);

 private:
  std::atomic<bool> requested_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  int fd_ = -1;
};

}  // namespace ze5::serve
