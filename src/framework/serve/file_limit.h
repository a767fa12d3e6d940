// The soft limit on open descriptors, raised to the hard one at start, as the Go runtime does for
// the plug-ins the host usually runs: a login shell often gives 1024, which a thousand silent
// connections fill, and then the host's own connection is refused.
#pragma once

#include <sys/resource.h>

namespace ze5::serve {

// Raises the soft limit to the hard one; leaves it as it was when the raise is refused. Returns
// the soft limit in force afterwards.
rlim_t RaiseDescriptorLimit();

}  // namespace ze5::serve
