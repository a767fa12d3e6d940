/*
 * Repeats a delete while it answers with a conflict, pausing through the Timing its caller passes,
 * and keeps behind one mutex the override that ConflictTiming hands out.
 */
#include "provider/conflict_retry.h"

#include <mutex>
#include <utility>

#include "client/error.h"

namespace ze5::provider {
namespace {

std::mutex timing_mu;
std::shared_ptr<const client::Timing> timing_override;

bool IsConflict(const Status& st) { return !st && client::IsConflict(st.error()); }

}  // namespace

Status deleteWithConflictRetry(const Context& ctx, const std::function<Status()>& call,
                               const client::Timing& timing) {
  Status last;
  for (int attempt = 0; attempt < kConflictAttempts; ++attempt) {
    // A lasting conflict takes 12 calls and 12 pauses of 5 seconds, about a minute.
    last = call();
    if (!IsConflict(last)) return last;
    if (Err stopped = timing.Sleep(ctx, kConflictPause)) return std::unexpected(std::move(stopped));
  }
  return last;
}

std::shared_ptr<const client::Timing> ConflictTiming() {
  std::lock_guard lock(timing_mu);
  // Copied under the lock, so a later SetConflictTiming cannot free it in use.
  return timing_override ? timing_override : client::Timing::Real();
}

void SetConflictTiming(std::shared_ptr<const client::Timing> timing) {
  std::lock_guard lock(timing_mu);
  timing_override = std::move(timing);
}

}  // namespace ze5::provider
