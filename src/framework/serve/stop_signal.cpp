/*
 * One request sets an atomic flag, wakes the condition variable's waiters and makes an eventfd
 * readable for pollers.
 */
#include "framework/serve/stop_signal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace ze5::serve {

StopSignal::StopSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopSignal::~StopSignal() {
  if (fd_ >= 0) ::close(fd_);
}

void StopSignal::Request() {
  {
    // Without the lock, a waiter between its check and its sleep would miss the notify.
    std::lock_guard lock(mu_);
    if (requested_.exchange(true)) return;
  }
  cv_.notify_all();
  if (fd_ >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
  }
}

bool StopSignal::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [this] { return requested_.load(); });
}

}  // namespace ze5::serve
