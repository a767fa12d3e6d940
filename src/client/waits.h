// Polling until an asynchronous platform object reaches a state.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "client/timing.h"
#include "common/context.h"
#include "common/result.h"

namespace ze5::client {

// A condition: done, not yet done, or an error that ends the wait.
using Condition = std::function<Result<bool>()>;

inline constexpr auto kWaitInterval = std::chrono::seconds(2);
inline constexpr auto kWaitTimeout = std::chrono::minutes(10);

// Evaluates at once, then 2 seconds after each evaluation returned, until done, an error, the
// time-out ("timed out after %s waiting for %s") or the end of ctx (its error).
Status WaitFor(const Context& ctx, std::string_view what, std::chrono::nanoseconds timeout, const Condition& condition,
               const Timing& timing = *Timing::Real());

// A duration as Go writes it: "10m0s", "1h2m3s", "1.5s", "250ms", "0s".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace ze5::client
