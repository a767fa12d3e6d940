/*
 * Lists the external networks once and settles the choice locally, by id, by name or by default,
 * so an id outside that list is refused even if such a network exists.
 */
#include "provider/floating_ip_pool.h"

#include <cstddef>
#include <vector>

#include "client/openstack.h"
#include "provider/lookup_key.h"
#include "provider/resource_base.h"

namespace ze5::provider {

Result<std::string> resolvePool(const Context& ctx, const client::Client& c, const std::string& pool) {
  auto nets = c.NetworkList(ctx, {{"router:external", {"true"}}});
  if (!nets) return std::unexpected(nets.error());
  if (!pool.empty()) {
    for (const client::Network& n : *nets)
      if (n.ID == pool) return n.ID;
    const client::Network* named = nullptr;
    std::size_t count = 0;
    // Counting goes on after the first hit, so that two networks of one name fail instead of list
    // order picking one.
    for (const client::Network& n : *nets)
      if (n.Name == pool && count++ == 0) named = &n;
    if (count == 0) return Fail("no external network named or identified " + Quote(pool));
    if (count > 1) return Fail(AmbiguousDetail(count, "external networks", pool));
    return named->ID;
  }
  if (nets->empty()) return Fail("no external network found (router:external) — set pool explicitly");
  for (const client::Network& n : *nets)
    if (n.Name == "public-network") return n.ID;
  // This last resort depends on the order in which the service lists the networks.
  return nets->front().ID;
}

}  // namespace ze5::provider
