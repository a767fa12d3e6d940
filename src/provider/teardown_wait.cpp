#include "provider/teardown_wait.h"

#include "client/waits.h"
#include "provider/resource_base.h"

namespace ze5::provider {

void WaitForTeardown(const Context& ctx, const client::Timing& timing, const TeardownWait& wait, tf::Diagnostics& diags) {
  const auto deadline = timing.Now() + wait.timeout;
  std::string ours = wait.identity;
  for (;;) {
    auto got = wait.lookup(ctx);
    if (!got) {
      if (IsNotFound(got.error())) return;
      return AddCallError(diags, wait.lookup_failed, got.error());
    }
    if (ours.empty()) ours = *got;
    else if (!got->empty() && *got != ours) return;  // ours is gone; another holds the name now
    if (timing.Now() > deadline)
      return diags.AddError(wait.timed_out, wait.timed_out_detail(client::FormatDuration(wait.timeout)));
    if (Err stopped = timing.Sleep(ctx, wait.interval)) return diags.AddError(wait.interrupted, stopped.text());
  }
}

}  // namespace ze5::provider
