// The wait of a delete whose object the platform tears down in the background and that
// disappears (lookups answer 404) only once the teardown is done: bounded, cancellable, and
// safe to run again (a failed wait leaves the object in state, so the next destroy deletes and
// waits anew).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>

#include "client/timing.h"
#include "common/context.h"
#include "common/result.h"
#include "framework/diagnostics.h"

namespace ze5::provider {

struct TeardownWait {
  std::chrono::seconds timeout, interval;
  std::function<Status(const Context&)> lookup;  // the object's lookup; its 404 means gone
  std::string lookup_failed;                     // summary of a lookup failing otherwise
  std::string timed_out;                         // summary when the object outlasts the timeout
  std::function<std::string(const std::string& timeout)> timed_out_detail;  // given the timeout as "15m0s"
  std::string interrupted;                       // summary when the request is cancelled during a pause
};

// A lookup's outcome as the wait takes it: found, or the failure.
template <class T>
Status Looked(Result<T> got) {
  if (!got) return std::unexpected(std::move(got).error());
  return {};
}

// Looks the object up at once and then after each pause until it is gone (no diagnostic); any
// other outcome is one error diagnostic.
void WaitForTeardown(const Context& ctx, const client::Timing& timing, const TeardownWait& wait, tf::Diagnostics& diags);

}  // namespace ze5::provider
