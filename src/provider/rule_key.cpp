/*
 * Joins a rule's fields in a fixed order, empty ones keeping their place:
 * `ingress|IPv4|tcp|22|22||` has neither prefix nor group.
 */
#include "provider/rule_key.h"

#include <cstdint>
#include <optional>

namespace ze5::provider {
namespace {

// The dash keeps an absent port distinct from 0.
std::string port(const std::optional<std::int64_t>& p) { return p ? std::to_string(*p) : "-"; }

}  // namespace

std::string apiRuleKey(const client::SecurityGroupRule& rule) {
  return rule.Direction + "|" + rule.Ethertype + "|" + rule.Protocol + "|" + port(rule.PortRangeMin) + "|" +
         port(rule.PortRangeMax) + "|" + rule.RemoteIPPrefix + "|" + rule.RemoteGroupID;
}

}  // namespace ze5::provider
