/*
 * Runs a delete callback repeatedly, leaving it to the caller's predicate which errors are worth
 * waiting for and to a replaceable function how the wait is done.
 */
#include "provider/delete_retry.h"

#include "provider/resource_base.h"

namespace ze5::provider {

RetryPause& DeleteRetryPause() {
  static RetryPause pause = [](const Context& ctx, std::chrono::nanoseconds d) {
    return ctx.Sleep(std::chrono::duration_cast<Context::Clock::duration>(d));
  };
  return pause;
}

Status RetryDelete(const Context& ctx, int attempts, std::chrono::seconds pause, const std::function<Status()>& del,
                   const std::function<bool(const Err&)>& busy) {
  // Starts as success, which is what attempts of 0 or less returns without calling del.
  Status current;
  for (int i = 0; i < attempts; ++i) {
    current = del();
    if (current || IsNotFound(current.error()) || !busy(current.error())) break;
    if (Err e = DeleteRetryPause()(ctx, pause)) current = Fail(e);
  }
  return current;
}

}  // namespace ze5::provider
