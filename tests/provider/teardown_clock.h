// A clock for the teardown waits of deletes: time passes only when the delete pauses, by the
// pause asked for, so that a wait of many minutes runs at once.
#pragma once

#include <mutex>
#include <vector>

#include "client/timing.h"
#include "common/context.h"

namespace ze5::provider::testing {

// The pause numbered `cancel_at` (from 1) ends as a cancelled request would.
class TeardownClock final : public client::Timing {
 public:
  explicit TeardownClock(int cancel_at = 0) : cancel_at_(cancel_at) {}
  Clock::time_point Now() const override {
    std::lock_guard lock(mu_);
    return start_ + elapsed_;
  }
  Err Sleep(const Context&, Clock::duration d) const override {
    std::lock_guard lock(mu_);
    pauses_.push_back(d);
    if (static_cast<int>(pauses_.size()) == cancel_at_) return Canceled();
    elapsed_ += d;
    return {};
  }
  std::vector<Clock::duration> Pauses() const {
    std::lock_guard lock(mu_);
    return pauses_;
  }
  Clock::duration Elapsed() const {
    std::lock_guard lock(mu_);
    return elapsed_;
  }

 private:
  const int cancel_at_;
  mutable std::mutex mu_;
  const Clock::time_point start_ = Clock::now();
  mutable Clock::duration elapsed_{0};
  mutable std::vector<Clock::duration> pauses_;
};

}  // namespace ze5::provider::testing
