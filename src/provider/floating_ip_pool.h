// Which external network a floating IP comes from. Shared by the floating IP resource and the
// load balancer's public face, which always names its network and so never reaches the default.
#pragma once

#include <string>

#include "client/client.h"
#include "common/context.h"
#include "common/result.h"

namespace ze5::provider {

// The id of the external (router:external) network that `pool` names: an id match first, then
// the one network of that exact name. An empty pool means the default: the network named
// "public-network", else the first external network listed.
Result<std::string> resolvePool(const Context& ctx, const client::Client& c, const std::string& pool);

}  // namespace ze5::provider
