/*
 * Polls until a deleted object is gone, telling it from a successor by identity. A create refused
 * with a conflict reuses that poll: the identity of the name's outgoing holder becomes the one
 * waited for. The caller is blocked meanwhile.
 */
#include "provider/teardown_wait.h"

#include "client/error.h"
#include "client/waits.h"
#include "provider/resource_base.h"

namespace ze5::provider {

void WaitForTeardown(const Context& ctx, const client::Timing& timing, const TeardownWait& wait, tf::Diagnostics& diags) {
  const auto deadline = timing.Now() + wait.timeout;
  std::string ours = wait.identity;
  const client::Pacing pacing{wait.interval, wait.interval_cap};
  for (int n = 0;; ++n) {
    auto got = wait.lookup(ctx);
    if (!got) {
      if (IsNotFound(got.error())) return;
      return AddCallError(diags, wait.lookup_failed, got.error());
    }
    // An empty identity does not end the wait: with "a" recorded, lookups giving "a", "" and "b"
    // return only at "b".
    if (ours.empty()) ours = *got;
    else if (!got->empty() && *got != ours) return;  // ours is gone; another holds the name now
    // Checked after the lookup, so a zero timeout still looks once, and the last pause may run
    // past the deadline.
    if (timing.Now() > deadline)
      return diags.AddError(wait.timed_out, wait.timed_out_detail(client::FormatDuration(wait.timeout)));
    const auto pause = std::chrono::duration_cast<client::Timing::Clock::duration>(pacing.Pause(n));
    if (Err stopped = timing.Sleep(ctx, pause)) return diags.AddError(wait.interrupted, stopped.text());
  }
}

NameFreed WaitForNameFreed(const Context& ctx, const client::Timing& timing, const Err& refusal,
                           const std::function<Result<std::optional<std::string>>(const Context&)>& going,
                           TeardownWait wait, tf::Diagnostics& diags) {
  if (!client::IsConflict(refusal)) return NameFreed::kNotGoing;
  auto held = going(ctx);
  if (!held && IsNotFound(held.error())) return NameFreed::kFreed;  // gone between the refusal and the look
  if (!held || !*held) return NameFreed::kNotGoing;
  wait.identity = **held;
  // Collected apart, because `diags` may already hold errors that are not the wait's.
  tf::Diagnostics waited;
  WaitForTeardown(ctx, timing, wait, waited);
  diags.Append(waited);
  return waited.HasError() ? NameFreed::kWaitFailed : NameFreed::kFreed;
}

}  // namespace ze5::provider
