// The wait of a delete whose object the platform tears down in the background and that
// disappears (lookups answer 404) only once the teardown is done: bounded, cancellable, and
// safe to run again (a failed wait leaves the object in state, so the next destroy deletes and
// waits anew).
//
// Objects addressed by name can be succeeded by another of the same name once the teardown is
// done (made by someone else, or by a replacement that runs in parallel). The wait judges the
// object it deletes by its identity: one of another identity under the name means ours is gone.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "client/timing.h"
#include "common/context.h"
#include "common/result.h"
#include "framework/diagnostics.h"

namespace ze5::provider {

struct TeardownWait {
  std::chrono::seconds timeout, interval;
  // The longest pause: each pause after the first is half as long again, up to this (none
  // longer than `interval` when it is not above it).
  std::chrono::seconds interval_cap{0};
  // The object's lookup: its identity (empty when the platform reports none), or the failure;
  // a 404 means gone.
  std::function<Result<std::string>(const Context&)> lookup;
  // The identity of the object being deleted as state records it; empty when state holds none,
  // and then the first lookup's, answered while the name is still the deleted object's (the
  // platform refuses a second object of the name until the teardown is done).
  std::string identity;
  std::string lookup_failed;  // summary of a lookup failing otherwise
  std::string timed_out;      // summary when the object outlasts the timeout
  std::function<std::string(const std::string& timeout)> timed_out_detail;  // given the timeout as "15m0s"
  std::string interrupted;  // summary when the request is cancelled during a pause
};

// A lookup's outcome as the wait takes it: the `identity` of the record found, or the failure.
template <class T>
Result<std::string> Looked(Result<T> got, std::string (*identity)(const T&)) {
  if (!got) return std::unexpected(std::move(got).error());
  return identity(*got);
}

// Looks the object up at once and then after each pause until it is gone (no diagnostic) or
// another object holds its name; any other outcome is one error diagnostic.
void WaitForTeardown(const Context& ctx, const client::Timing& timing, const TeardownWait& wait, tf::Diagnostics& diags);

// A create of an object addressed by name that the platform refused (`refusal`) while an earlier
// object of the name may still be on its way out (deleted elsewhere, or by an interrupted
// destroy). `going` looks the name up: the identity of the object holding it when that one is
// being torn down, none when it is not (the refusal stands), or the failure. When it is going,
// waits for its teardown (`wait`, whose identity is filled in here). kFreed: the create may be
// sent again; kWaitFailed: the wait's error diagnostic was added; kNotGoing: the refusal is not
// about a going object (not a 409, or the name's holder stays), for the caller to report.
enum class NameFreed { kNotGoing, kFreed, kWaitFailed };
NameFreed WaitForNameFreed(const Context& ctx, const client::Timing& timing, const Err& refusal,
                           const std::function<Result<std::optional<std::string>>(const Context&)>& going,
                           TeardownWait wait, tf::Diagnostics& diags);

}  // namespace ze5::provider
