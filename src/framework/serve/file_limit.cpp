/*
 * Lifts the process's soft descriptor limit to the hard one and returns the outcome, or
 * RLIM_INFINITY if the limit is unreadable.
 */
#include "framework/serve/file_limit.h"

namespace ze5::serve {

rlim_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return RLIM_INFINITY;
  if (limit.rlim_cur == limit.rlim_max) return limit.rlim_cur;
  rlimit raised = limit;
  raised.rlim_cur = limit.rlim_max;
  return ::setrlimit(RLIMIT_NOFILE, &raised) == 0 ? raised.rlim_cur : limit.rlim_cur;
}

}  // namespace ze5::serve
