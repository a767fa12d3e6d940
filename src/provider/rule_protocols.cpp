/*
 * Turns a rule's protocol text into a number, and that number into the meaning of its port fields.
 * One table of names feeds both the lookup and the validation pattern. The numeric forms are
 * spelled out in each, so a change to one needs the other.
 */
#include "provider/rule_protocols.h"

#include <charconv>
#include <utility>

#include "common/text.h"

namespace ze5::provider {
namespace {

constexpr std::pair<std::string_view, int> kNames[] = {
    {"any", 0},         {"ah", 51},          {"dccp", 33},       {"egp", 8},         {"esp", 50},
    {"gre", 47},        {"hopopt", 0},       {"icmp", 1},        {"icmpv6", 58},     {"igmp", 2},
    {"ipip", 4},        {"ipv6-encap", 41},  {"ipv6-frag", 44},  {"ipv6-icmp", 58},  {"ipv6-nonxt", 59},
    {"ipv6-opts", 60},  {"ipv6-route", 43},  {"ospf", 89},       {"pgm", 113},       {"rsvp", 46},
    {"sctp", 132},      {"tcp", 6},          {"udp", 17},        {"udplite", 136},   {"vrrp", 112},
};

}  // namespace

std::optional<int> ruleProtocolNumber(std::string_view protocol) {
  if (protocol.empty()) return 0;
  // Three digits at most, so the parse cannot overflow: "006" gives 6, "256" is refused below, and
  // "1000" goes on to the names and matches none.
  if (protocol.size() <= 3 && protocol.find_first_not_of("0123456789") == std::string_view::npos) {
    int n = 0;
    std::from_chars(protocol.data(), protocol.data() + protocol.size(), n);
    if (n <= 255) return n;
    return std::nullopt;
  }
  const std::string lower = ToLower(protocol);
  for (const auto& [name, number] : kNames)
    if (name == lower) return number;
  return std::nullopt;
}

const std::string& ruleProtocolPattern() {
  static const std::string pattern = [] {
    std::string names;
    for (const auto& entry : kNames) names += std::string(names.empty() ? "" : "|") + std::string(entry.first);
    return "(?i:" + names + ")|[0-9]{1,2}|[01][0-9]{2}|2[0-4][0-9]|25[0-5]|";
  }();
  return pattern;
}

RulePorts rulePorts(std::string_view protocol) {
  // Switching on the number lets "ICMP", "icmp" and "1" share a case.
  switch (ruleProtocolNumber(protocol).value_or(0)) {
    case 6: case 17: case 33: case 132: case 136: return RulePorts::Range;
    case 1: case 58: return RulePorts::TypeAndCode;
    default: return RulePorts::None;
  }
}

}  // namespace ze5::provider
