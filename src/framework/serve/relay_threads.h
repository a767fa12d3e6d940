// The threads that relay the host's established connections, one each, capped in number and
// joined as soon as they end (a thread kept until shutdown keeps its stack mapped).
//
// One thread is kept started and waiting: an established connection wakes it instead of waiting
// for a new thread to be scheduled, which on a busy machine costs the host's first call
// milliseconds. (A thread per connection started at accept hid that behind the handshake.)
// Work handed over goes into a queue that the started threads drain, one item each: a second
// connection may be handed over before the first one's thread has even been scheduled.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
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
  // Starts the waiting thread, should there be none; quiet when none can be had.
  void KeepSpare();
  // Joins the threads whose work has ended.
  void Reap();
  // Waits for every thread.
  void JoinAll();

 private:
  struct Relay {
    std::thread thread;
    std::atomic<bool> ended{false};
  };
  Status Launch(Relay& relay, Work work);

  const size_t max_;
  StartThread start_;
  int wake_fd_;
  std::list<Relay> relays_;  // stable addresses: each thread marks its own entry
  bool spare_ = false;       // a started thread has no work handed to it yet

  std::mutex mu_;
  std::condition_variable handed_over_;
  // Handed over and not yet taken: each item has a started thread of its own that takes it.
  std::deque<Work> handed_;
  bool closing_ = false;
};

}  // namespace ze5::serve
