// The IP protocols a security-group rule may name, as the networking service knows them: its
// names (in any letter case), each with the protocol number it stands for, and the numbers 0 to
// 255. What a rule's two port fields mean depends on the protocol.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ze5::provider {

// The protocol number a rule's protocol text stands for; 0 for any protocol (unset, "", "any"
// or 0); nullopt for a text the service refuses.
std::optional<int> ruleProtocolNumber(std::string_view protocol);

// An RE2 pattern, matched whole, of every protocol text the service takes ("" included).
const std::string& ruleProtocolPattern();

// What port_range_min and port_range_max are on the protocol: a range of ports (tcp, udp, dccp,
// sctp, udplite), the type and code of an ICMP message (icmp, icmpv6), or nothing the service
// takes (every other protocol, and any protocol). A text the service refuses has none.
enum class RulePorts { Range, TypeAndCode, None };
RulePorts rulePorts(std::string_view protocol);

}  // namespace ze5::provider
