#include "provider/teardown_wait.h"

#include "client/waits.h"
#include "provider/resource_base.h"

namespace ze5::provider {

void WaitForTeardown(const Context& ctx, const client::Timing& timing, const TeardownWait& wait, tf::Diagnostics& diags) {
  const auto deadline = timing.Now() + wait.timeout;
  for (;;) {
    if (Status got = wait.lookup(ctx); !got) {
      if (IsNotFound(got.error())) return;
      return AddCallError(diags, wait.lookup_failed, got.error());
    }
    if (timing.Now() > deadline)
      return diags.AddError(wait.timed_out, wait.timed_out_detail(client::FormatDuration(wait.timeout)));
    if (Err stopped = timing.Sleep(ctx, wait.interval)) return diags.AddError(wait.interrupted, stopped.text());
  }
}

}  // namespace ze5::provider
