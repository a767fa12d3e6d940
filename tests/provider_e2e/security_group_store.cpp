/*
 * Answers the networking API's security-group calls from two in-memory maps, one of groups and one
 * of rules, each rule pointing to its group by id. A request reaches a handler through a route
 * that takes the store's mutex first; the handler then works on the maps and builds a JSON answer.
 * Creating a group or a rule also registers the routes for its own path, so it can be addressed
 * once the answer is out. Every new rule, whether a default, posted or added by a test, passes
 * through PutRule. The methods tests call directly take the same mutex themselves.
 */
#include "security_group_store.h"

#include "network_store.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <utility>

namespace ze5::e2e {
namespace {

using Json = nlohmann::json;

fakes::Answer NeutronFault(int status, const std::string& type, const std::string& message) {
  return fakes::Answer(status, Json{{"NeutronError", {{"type", type}, {"message", message}, {"detail", ""}}}}.dump());
}

// The object a request body wraps under `key`; null when there is none.
Json Unwrap(const fakes::Recorded& r, const char* key) {
  // With exceptions turned off, malformed JSON gives a discarded value, which fails the object
  // test below and so ends as null, like a missing key.
  const Json body = Json::parse(r.body, nullptr, false);
  if (!body.is_object() || !body.contains(key) || !body[key].is_object()) return nullptr;
  return body[key];
}

// A text field as the service stores it: null when absent or empty.
Json TextOrNull(const Json& in, const char* key) {
  // A value that is not a string also becomes null.
  auto it = in.find(key);
  return it != in.end() && it->is_string() && !it->get<std::string>().empty() ? *it : Json();
}

// A rule's protocol as the service stores it: a name of its list folded to lower case, a number
// 0 to 255 as written, none for any protocol; "?" for a text it refuses.
std::string StoredProtocol(const std::string& p) {
  static const std::set<std::string> names = {
      "any",        "ah",        "dccp",       "egp",       "esp",  "gre",  "hopopt", "icmp",    "icmpv6",
      "igmp",       "ipip",      "ipv6-encap", "ipv6-frag", "ipv6-icmp", "ipv6-nonxt", "ipv6-opts",
      "ipv6-route", "ospf",      "pgm",        "rsvp",      "sctp", "tcp",  "udp",    "udplite", "vrrp"};
  if (p.empty()) return p;
  // The length is tested before std::stoi, so a long run of digits cannot overflow it: "255" is
  // kept, "256" and "1000" give "?". The empty text has to be gone by now, because all_of holds
  // for it and std::stoi would throw.
  if (std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return p.size() <= 3 && std::stoi(p) <= 255 ? p : "?";
  std::string lower;
  // std::tolower is undefined for negative values, hence the cast through unsigned char.
  for (char c : p) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return names.count(lower) ? lower : "?";
}

fakes::Answer GroupNotFound(const std::string& id) {
  return NeutronFault(404, "SecurityGroupNotFound", "Security group " + id + " does not exist");
}

// What makes two rules of a group the same rule to the service.
Json Admits(const Json& rule) {
  // The id goes because a rule being checked has none yet, and the description because it does not
  // affect what is admitted. The group's id stays in, so equal rules in two different groups do
  // not clash.
  Json out = rule;
  out.erase("id");
  out.erase("description");
  return out;
}

}  // namespace

// Only the collection paths are known up front. The registered handlers keep a pointer to this
// store, so it must outlive any request the server still passes to them.
SecurityGroupStore::SecurityGroupStore(fakes::Server& api) : api_(api) {
  Route("POST", kSecurityGroups, &SecurityGroupStore::CreateGroup);
  Route("GET", kSecurityGroups, &SecurityGroupStore::ListGroups);
  Route("POST", kSecurityGroupRules, &SecurityGroupStore::CreateRule);
}

void SecurityGroupStore::Route(const std::string& method, const std::string& path, Handler h, const std::string& id) {
  // The lock is taken when a request arrives, not here, so handlers that already hold it can
  // register further routes. The mutex is not recursive: a handler must not call the public
  // methods that lock, such as Group or DropGroup.
  api_.On(method, path, [this, h, id](const fakes::Recorded& r) {
    std::lock_guard lock(mu_);
    // The id was bound at registration. Routes are not withdrawn on deletion, so a handler has to
    // look its id up again and answer 404 when it is gone.
    return (this->*h)(r, id);
  });
}

// Each kind counts from 1, and numbers are not reused after a deletion. The first group is sg-1
// and its default rules take sgr-1 and sgr-2, so the first rule added afterwards is sgr-3.
std::string SecurityGroupStore::NextID(const std::string& kind) {
  return kind + "-" + std::to_string(++created_[kind]);
}

// The caller must hold the mutex. Checks run in order and the first that fails gives the answer;
// nothing is stored and no id is used up until all have passed.
fakes::Answer SecurityGroupStore::PutRule(const std::string& group, const Json& in) {
  if (!groups_.count(group)) return GroupNotFound(group);
  static const std::set<std::string> directions = {"ingress", "egress"}, ethertypes = {"IPv4", "IPv6"};
  const std::string direction = in.value("direction", ""), ethertype = in.value("ethertype", "IPv4"),
                    protocol = StoredProtocol(in.value("protocol", ""));
  if (!directions.count(direction))
    return NeutronFault(400, "InvalidInput", "Invalid input for direction. Reason: '" + direction +
                                                 "' is not in ['ingress', 'egress'].");
  if (!ethertypes.count(ethertype))
    return NeutronFault(400, "InvalidInput", "Invalid input for ethertype. Reason: '" + ethertype +
                                                 "' is not in ['IPv4', 'IPv6'].");
  if (protocol == "?")
    return NeutronFault(400, "SecurityGroupRuleInvalidProtocol",
                        "Security group rule protocol " + in.value("protocol", "") +
                            " not supported. Only protocol values [ah, dccp, egp, esp, gre, icmp, icmpv6, igmp, "
                            "ipip, ipv6-encap, ipv6-frag, ipv6-icmp, ipv6-nonxt, ipv6-opts, ipv6-route, ospf, pgm, "
                            "rsvp, sctp, tcp, udp, udplite, vrrp] and integer representations [0 to 255] are "
                            "supported.");
  // Null and absent both mean unset. The integer test comes before get, so a text such as "22" is
  // refused rather than converted.
  for (const char* key : {"port_range_min", "port_range_max"}) {
    const Json port = in.value(key, Json());
    if (!port.is_null() && (!port.is_number_integer() || port.get<std::int64_t>() < 0 || port.get<std::int64_t>() > 65535))
      return NeutronFault(400, "InvalidInput", "Invalid input for operation: " + port.dump() + " is not a valid port number.");
  }
  // Ports are a range on these, an ICMP type and code on the others with ports, and refused on
  // every other protocol.
  static const std::set<std::string> ranged = {"tcp", "udp", "sctp", "dccp", "udplite", "6", "17", "132", "33", "136"},
                                     typed = {"icmp", "icmpv6", "ipv6-icmp", "1", "58"};
  // One bound is enough to count as having ports.
  const bool ports = !in.value("port_range_min", Json()).is_null() || !in.value("port_range_max", Json()).is_null();
  if (ports && (protocol.empty() || protocol == "any" || protocol == "0"))
    return NeutronFault(400, "SecurityGroupProtocolRequiredWithPorts", "Must also specify protocol if port range is given.");
  if (ports && !ranged.count(protocol) && !typed.count(protocol))
    return NeutronFault(400, "SecurityGroupInvalidProtocolForPortRange",
                        "Invalid protocol " + protocol + " for port range, only supported for TCP, UDP, UDPLITE, SCTP and DCCP.");
  // Order matters only for real ranges with both ends set: tcp 30..20 is refused, while icmp with
  // type 8 and code 0 passes although 8 is greater than 0.
  if (ranged.count(protocol) && in.value("port_range_min", Json()).is_number() &&
      in.value("port_range_max", Json()).is_number() && in["port_range_min"] > in["port_range_max"])
    return NeutronFault(400, "SecurityGroupInvalidPortRange",
                        "For TCP/UDP protocols, port_range_min must be <= port_range_max");
  Json remote = TextOrNull(in, "remote_ip_prefix");
  if (remote.is_string() && remote.get<std::string>().find('/') == std::string::npos)
    remote = remote.get<std::string>() + (remote.get<std::string>().find(':') != std::string::npos ? "/128" : "/32");
  // Every field is written, unset ones as null, so stored rules have the same keys and can be
  // compared whole.
  Json rule = {{"security_group_id", group},
               {"direction", direction},
               {"ethertype", ethertype},
               {"protocol", protocol.empty() ? Json() : Json(protocol)},
               {"port_range_min", in.value("port_range_min", Json())},
               {"port_range_max", in.value("port_range_max", Json())},
               {"remote_ip_prefix", remote},
               {"remote_group_id", TextOrNull(in, "remote_group_id")},
               {"description", in.value("description", "")}};
  // Tested on the built rule, where empty texts are already null: an empty prefix beside a remote
  // group is no conflict.
  if (!rule["remote_ip_prefix"].is_null() && !rule["remote_group_id"].is_null())
    return NeutronFault(400, "InvalidInput", "Only remote_ip_prefix or remote_group_id may be provided.");
  if (rule["remote_group_id"].is_string() && !groups_.count(rule["remote_group_id"].get<std::string>()))
    return GroupNotFound(rule["remote_group_id"].get<std::string>());
  // A rule that differs only in its description is caught here, so a client has to delete the old
  // one before creating the new one.
  for (const auto& [id, other] : rules_)
    if (Admits(other) == Admits(rule))
      return NeutronFault(409, "SecurityGroupRuleExists", "Security group rule already exists. Rule id is " + id + ".");
  const std::string id = NextID("sgr");
  rule["id"] = id;
  rules_[id] = rule;
  Route("DELETE", kSecurityGroupRules + "/" + id, &SecurityGroupStore::DeleteRule, id);
  return fakes::Answer(201, Json{{"security_group_rule", rule}}.dump());
}

// ---- groups ----

fakes::Answer SecurityGroupStore::CreateGroup(const fakes::Recorded& r, const std::string&) {
  const Json in = Unwrap(r, "security_group");
  if (in.is_null()) return NeutronFault(400, "HTTPBadRequest", "Resource body required");
  const std::string id = NextID("sg");
  groups_[id] = {{"id", id}, {"name", in.value("name", "")}, {"description", in.value("description", "")},
                 {"project_id", "p1"}};
  // The group must already be in groups_, or PutRule would answer 404. The answers can be dropped:
  // the inputs are valid and a new group holds no duplicates.
  for (const char* ethertype : {"IPv4", "IPv6"}) (void)PutRule(id, {{"direction", "egress"}, {"ethertype", ethertype}});
  const std::string path = kSecurityGroups + "/" + id;
  Route("GET", path, &SecurityGroupStore::GetGroup, id);
  Route("PUT", path, &SecurityGroupStore::UpdateGroup, id);
  Route("DELETE", path, &SecurityGroupStore::DeleteGroup, id);
  return fakes::Answer(201, Json{{"security_group", Shown(id)}}.dump());
}

// Rules are gathered on each read, so groups_ holds no second copy to keep in step. They come in
// the map's text order, which puts sgr-10 before sgr-2. The caller holds the mutex.
nlohmann::json SecurityGroupStore::Shown(const std::string& id) const {
  auto it = groups_.find(id);
  if (it == groups_.end()) return nullptr;
  Json g = it->second;
  g["security_group_rules"] = Json::array();
  for (const auto& [rid, rule] : rules_)
    if (rule["security_group_id"] == id) g["security_group_rules"].push_back(rule);
  return g;
}

// Filtered as the service filters: every key names a field whose text equals the filter's.
fakes::Answer SecurityGroupStore::ListGroups(const fakes::Recorded& r, const std::string&) {
  const auto filters = ListFilters(r.query);
  Json out = Json::array();
  for (const auto& [id, g] : groups_) {
    bool match = true;
    // A key the group does not have reads as null and so matches no text. Without filters every
    // group is listed.
    for (const auto& [key, value] : filters) match = match && g.value(key, Json()) == Json(value);
    if (match) out.push_back(Shown(id));
  }
  return fakes::Answer(200, Json{{"security_groups", out}}.dump());
}

fakes::Answer SecurityGroupStore::GetGroup(const fakes::Recorded&, const std::string& id) {
  if (!groups_.count(id)) return GroupNotFound(id);
  return fakes::Answer(200, Json{{"security_group", Shown(id)}}.dump());
}

fakes::Answer SecurityGroupStore::UpdateGroup(const fakes::Recorded& r, const std::string& id) {
  auto it = groups_.find(id);
  if (it == groups_.end()) return GroupNotFound(id);
  const Json in = Unwrap(r, "security_group");
  if (in.is_null()) return NeutronFault(400, "HTTPBadRequest", "Resource body required");
  // Only keys that were sent change; an empty description clears the old one, and other keys are
  // ignored.
  for (const char* key : {"name", "description"})
    if (in.contains(key)) it->second[key] = in.value(key, "");
  return GetGroup(r, id);
}

fakes::Answer SecurityGroupStore::DeleteGroup(const fakes::Recorded&, const std::string& id) {
  if (!groups_.count(id)) return GroupNotFound(id);
  EraseGroup(id);
  return fakes::Answer(204);
}

// ---- rules ----

fakes::Answer SecurityGroupStore::CreateRule(const fakes::Recorded& r, const std::string&) {
  const Json in = Unwrap(r, "security_group_rule");
  if (in.is_null()) return NeutronFault(400, "HTTPBadRequest", "Resource body required");
  // A body that names no group looks up the empty id and gets the 404 from PutRule.
  return PutRule(in.value("security_group_id", ""), in);
}

fakes::Answer SecurityGroupStore::DeleteRule(const fakes::Recorded&, const std::string& id) {
  if (!rules_.erase(id))
    return NeutronFault(404, "SecurityGroupRuleNotFound", "Security group rule " + id + " does not exist");
  return fakes::Answer(204);
}

// ---- what the tests look at and do ----

nlohmann::json SecurityGroupStore::Group(const std::string& id) const {
  std::lock_guard lock(mu_);
  return Shown(id);
}

// The rule meets the same checks as a posted one; a refusal comes back as an empty id, which the
// caller should test for.
std::string SecurityGroupStore::AddRule(const std::string& group, const nlohmann::json& rule) {
  std::lock_guard lock(mu_);
  const fakes::Answer made = PutRule(group, rule);
  return made.status == 201 ? Json::parse(made.body)["security_group_rule"].value("id", "") : "";
}

void SecurityGroupStore::DropRule(const std::string& id) {
  std::lock_guard lock(mu_);
  rules_.erase(id);
}

void SecurityGroupStore::ChangeGroup(const std::string& id, const std::string& key, Json value) {
  std::lock_guard lock(mu_);
  // at() throws for an unknown id, where operator[] would quietly create a group without an id.
  groups_.at(id)[key] = std::move(value);
}

void SecurityGroupStore::DropGroup(const std::string& id) {
  std::lock_guard lock(mu_);
  EraseGroup(id);
}

// Needs the mutex held. Rules belonging to the group go with it; a rule of another group that
// names it as its remote group stays.
void SecurityGroupStore::EraseGroup(const std::string& id) {
  groups_.erase(id);
  std::erase_if(rules_, [&](const auto& rule) { return rule.second["security_group_id"] == id; });
}

bool SecurityGroupStore::Empty() const {
  std::lock_guard lock(mu_);
  return groups_.empty() && rules_.empty();
}

}  // namespace ze5::e2e
