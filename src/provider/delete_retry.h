// Deletion of block-storage objects that the service refuses while they are still busy
// (attached, detaching, snapshotting): a few attempts with a pause after each refusal.
#pragma once

#include <chrono>
#include <functional>

#include "common/context.h"
#include "common/result.h"

namespace ze5::provider {

// Waits for d or until ctx ends (then the context's error). The pause the delete retries
// take; tests replace it with one that returns at once, so a minute of retries runs instantly.
using RetryPause = std::function<Err(const Context& ctx, std::chrono::nanoseconds d)>;
RetryPause& DeleteRetryPause();

// Calls del up to `attempts` times. A success or a 404 ends the loop; a failure for which
// busy() holds is followed by a pause (also after the last attempt) and the next attempt; any
// other failure ends the loop. A pause cut short by the end of ctx makes the context's error
// the current one, which the next attempt's result replaces. Returns the last current result.
Status RetryDelete(const Context& ctx, int attempts, std::chrono::seconds pause, const std::function<Status()>& del,
                   const std::function<bool(const Err&)>& busy);

}  // namespace ze5::provider
