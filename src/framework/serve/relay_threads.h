// The threads that relay the host's established connections, one each, capped in number and
// joined as soon as they end (a thread kept until shutdown keeps its stack mapped).
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <thread>

#include "common/result.h"

namespace ze5::serve {

class RelayThreads {
 public:
  using Work = std::move_only_function<void()>;
  // Starts a thread for `work`; throws std::system_error when none can be had, as
  // std::thread does (tests put a failing one in its place).
  using StartThread = std::function<std::thread(Work work)>;

  RelayThreads(size_t max, StartThread start = {});
  ~RelayThreads();
  RelayThreads(const RelayThreads&) = delete;
  RelayThreads& operator=(const RelayThreads&) = delete;

  // Readable once a relay has ended: then call Reap. -1 when no descriptor could be made.
  int fd() const { return wake_fd_; }
  // Runs `work` on a thread of its own; fails (and drops `work`) at the cap or when no thread
  // can be had.
  Status Start(Work work);
  // Joins the threads whose work has ended.
  void Reap();
  // Waits for every thread.
  void JoinAll();
  size_t running() const { return relays_.size(); }

 private:
  struct Relay {
    std::thread thread;
    std::atomic<bool> ended{false};
  };

  const size_t max_;
  StartThread start_;
  int wake_fd_;
  std::list<Relay> relays_;  // stable addresses: each thread marks its own entry
};

}  // namespace ze5::serve
