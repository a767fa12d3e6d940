// The relay threads' hand-over: work given to the waiting thread is run, however close
// together it comes, and every thread counted against the cap comes back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/serve/relay_threads.h"

namespace ze5::serve {
namespace {

// Threads that wait at a gate before running: what a busy machine does to a thread just started,
// which it schedules whenever it likes. Counts the threads whose work has returned.
class Gate {
 public:
  RelayThreads::StartThread Starter() {
    return [this](RelayThreads::Work work) {
      return std::thread([this, work = std::move(work)]() mutable {
        {
          std::unique_lock lock(mu_);
          opened_.wait(lock, [this] { return open_; });
        }
        work();
        ++finished_;
      });
    };
  }
  // Waits until `n` threads have finished their work.
  bool Finished(int n) const {
    for (int i = 0; i < 500 && finished_.load() < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return finished_.load() >= n;
  }
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    opened_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable opened_;
  bool open_ = false;
  std::atomic<int> finished_{0};
};

// A pipe whose write end the work closes: its read end sees the end once the work has run.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) read = fds[0], write = fds[1];
  }
  ~Pipe() { ::close(read); }
  // True once the write end is closed, within `ms`.
  bool Closed(int ms) const {
    pollfd p{read, POLLIN, 0};
    char byte;
    return ::poll(&p, 1, ms) == 1 && ::read(read, &byte, 1) == 0;
  }
};

TEST(RelayThreads, TwoHandOversBeforeTheWaitingThreadRunsBothRunAndGiveTheirThreadsBack) {
  for (int round = 0; round < 20; ++round) {
    Gate gate;
    RelayThreads relays(2, gate.Starter());
    relays.KeepSpare();  // started, not yet scheduled
    Pipe a, b;
    std::atomic<int> ran{0};
    for (Pipe* p : {&a, &b}) {
      int end = p->write;
      ASSERT_TRUE(relays.Start([&ran, end] {
        ++ran;
        ::close(end);
      })) << round;
    }
    // Both relays are running or handed over: the cap is reached.
    EXPECT_FALSE(relays.Start([] {})) << round;
    gate.Open();
    EXPECT_TRUE(a.Closed(5000)) << "round " << round << ": the first work never ran";
    EXPECT_TRUE(b.Closed(5000)) << "round " << round << ": the second work never ran";
    EXPECT_EQ(ran.load(), 2) << round;
    if (HasFailure()) return;  // the lost work's descriptor stays open: the fault itself
    // Once they have ended, the cap is whole again: two more at once.
    ASSERT_TRUE(gate.Finished(2)) << round;
    relays.Reap();
    Pipe c, d;
    Status again = relays.Start([end = c.write] { ::close(end); });
    ASSERT_TRUE(again) << round << ": " << again.error().text();
    EXPECT_TRUE(relays.Start([end = d.write] { ::close(end); })) << round;
    EXPECT_TRUE(c.Closed(5000)) << round;
    EXPECT_TRUE(d.Closed(5000)) << round;
    relays.JoinAll();
  }
}

}  // namespace
}  // namespace ze5::serve
