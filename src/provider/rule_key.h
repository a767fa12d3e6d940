// The identity of a security-group rule. Neutron gives every rule an id, but a rule in state
// carries none: a configured rule and the platform rule it produced are matched by what the
// rule admits, so the security group resource and the load balancer's managed group key their
// rules the same way.
#pragma once

#include <string>

#include "client/openstack.h"

namespace ze5::provider {

// direction|ethertype|protocol|port_range_min|port_range_max|remote_ip_prefix|remote_group_id:
// texts exactly as they stand (absent is empty), ports in decimal or "-" when absent. The id,
// the description and the group are no part of it.
std::string apiRuleKey(const client::SecurityGroupRule& rule);

}  // namespace ze5::provider
