// Deletes that the networking service refuses with 409 while the object is still in use (ports
// or subnets that are being torn down at the same time): tried again every few seconds for
// about a minute before the refusal reaches the user.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "client/timing.h"
#include "common/context.h"
#include "common/result.h"

namespace ze5::provider {

inline constexpr int kConflictAttempts = 12;
inline constexpr std::chrono::seconds kConflictPause{5};

// Runs `call` at most 12 times. Anything but a platform 409 (success included) is answered at
// once; each 409 is followed by a 5-second pause, and after the last pause the 409 itself is
// answered. The context ending during a pause answers the context's error at once.
Status deleteWithConflictRetry(const Context& ctx, const std::function<Status()>& call,
                               const client::Timing& timing);

// The pauses the resources' conflict retries take: real ones unless a test substitutes its own
// (a null argument restores the real ones).
std::shared_ptr<const client::Timing> ConflictTiming();
void SetConflictTiming(std::shared_ptr<const client::Timing> timing);

}  // namespace ze5::provider
