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

// How a wait spaces its polls: `first` after the first evaluation, each later pause half as long
// again as the one before, never longer than `cap`. A wait whose object mostly settles within
// seconds but may take minutes (a server's build, a volume's extend) backs off; one that paces a
// chain of quick steps (a balancer after each write below it) keeps its pauses short.
struct Pacing {
  std::chrono::nanoseconds first, cap;
  // The pause after the n-th evaluation (0 for the first).
  std::chrono::nanoseconds Pause(int n) const;
};
inline constexpr Pacing kSteadyPolls{kWaitInterval, kWaitInterval};
inline constexpr Pacing kBackedOffPolls{kWaitInterval, std::chrono::seconds(10)};
inline constexpr Pacing kLoadBalancerPolls{kWaitInterval, std::chrono::seconds(5)};

// Evaluates at once, then a pause after each evaluation returned (2 seconds, growing as `pacing`
// says), until done, an error, the time-out ("timed out after %s waiting for %s") or the end of
// ctx (its error).
Status WaitFor(const Context& ctx, std::string_view what, std::chrono::nanoseconds timeout, const Condition& condition,
               const Timing& timing = *Timing::Real(), const Pacing& pacing = kSteadyPolls);

// The statuses in which the platform refuses writes to an object while an earlier change runs
// (its own or one made elsewhere), and those of an object on its way out (a read takes it as
// gone). Letter case is ignored. A server waiting in VERIFY_RESIZE is not busy: nothing ends
// that but a confirm or a revert.
bool IsServerBusy(std::string_view status);
bool IsServerGoing(std::string_view status);
bool IsVolumeBusy(std::string_view status);   // volumes; snapshots share "deleting"
bool IsStorageGoing(std::string_view status);  // a volume or snapshot being deleted
bool IsLoadBalancerBusy(std::string_view status);  // any PENDING_ provisioning status
bool IsLoadBalancerGoing(std::string_view status);

// A duration as Go writes it: "10m0s", "1h2m3s", "1.5s", "250ms", "0s".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace ze5::client
