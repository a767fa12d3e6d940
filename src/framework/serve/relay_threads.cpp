/*
 * Runs each connection's work on its own thread and keeps one more waiting for the next. Start
 * hands work to the waiting thread through handed_, or launches one directly, then tops up the
 * spare. A finished thread marks its entry and raises wake_fd_, which tells the owner to call
 * Reap. relays_ and spare_ are used without the lock, so these calls must not overlap.
 */
#include "framework/serve/relay_threads.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <new>
#include <string>
#include <system_error>

namespace ze5::serve {

RelayThreads::RelayThreads(size_t max, StartThread start)
    : max_(max),
      start_(std::move(start)),
      wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!start_) start_ = [](Work work) { return std::thread(std::move(work)); };
}

RelayThreads::~RelayThreads() {
  JoinAll();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

Status RelayThreads::Start(Work work) {
  // The spare has an entry but no work, so it is left out: with max_ 3, two busy and one spare
  // pass, three busy fail. Ended threads count until Reap.
  if (relays_.size() - (spare_ ? 1 : 0) >= max_) {
    return Fail("too many connections relayed at once (" + std::to_string(max_) + ")");
  }
  if (spare_) {
    try {
      std::lock_guard lock(mu_);
      handed_.push_back(std::move(work));
    } catch (const std::bad_alloc&) {
      return Fail("start a relay thread: out of memory");
    }
    handed_over_.notify_one();
    spare_ = false;
    KeepSpare();
    return {};
  }
  try {
    relays_.emplace_back();
  } catch (const std::bad_alloc&) {
    return Fail("start a relay thread: out of memory");
  }
  Status started = Launch(relays_.back(), std::move(work));
  if (started) KeepSpare();
  return started;
}

void RelayThreads::KeepSpare() {
  if (spare_ || relays_.size() >= max_) return;
  try {
    relays_.emplace_back();
  } catch (const std::bad_alloc&) {
    return;
  }
  // Takes one piece of the work handed over; at the end, what is still queued runs too, so
  // that it gives back what it holds.
  Work wait = [this] {
    std::unique_lock lock(mu_);
    handed_over_.wait(lock, [this] { return !handed_.empty() || closing_; });
    if (handed_.empty()) return;
    Work work = std::move(handed_.front());
    handed_.pop_front();
    lock.unlock();
    work();
  };
  if (Launch(relays_.back(), std::move(wait))) spare_ = true;
}

// Starts `work` on `relay`, the last entry; drops the entry when no thread can be had.
Status RelayThreads::Launch(Relay& relay, Work work) {
  std::string failed;
  try {
    relay.thread = start_([this, &relay, work = std::move(work)]() mutable {
      work();
      // Marked before the write, so whoever the descriptor wakes finds the entry ended.
      relay.ended.store(true);
      uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
    });
    return {};
  } catch (const std::system_error& e) {
    failed = e.what();
  } catch (const std::bad_alloc&) {
    failed = "out of memory";
  }
  relays_.pop_back();
  return Fail("start a relay thread: " + failed);
}

void RelayThreads::Reap() {
  uint64_t count;
  // Emptied before the scan: a thread ending later raises it again, whereas reading last could
  // swallow that wake.
  [[maybe_unused]] ssize_t n = ::read(wake_fd_, &count, sizeof count);
  for (auto it = relays_.begin(); it != relays_.end();) {
    if (it->ended.load()) {
      it->thread.join();
      it = relays_.erase(it);
    } else {
      ++it;
    }
  }
}

void RelayThreads::JoinAll() {
  {
    std::lock_guard lock(mu_);
    // Set under the lock, or a spare about to wait could miss it and the join would hang. It stays
    // set, so start nothing afterwards.
    closing_ = true;
  }
  handed_over_.notify_all();
  spare_ = false;
  for (Relay& r : relays_) {
    if (r.thread.joinable()) r.thread.join();
  }
  relays_.clear();
}

}  // namespace ze5::serve
