// What the real-host tests of ze5_security_group share: the networking fixture with security
// groups in memory, and configuration pieces.
#pragma once

#include <string>

#include "network_fixture.h"
#include "security_group_store.h"

namespace ze5::e2e {

// A group block; `rules` is the HCL of the rule objects ("" leaves `rules` unset) and
// `description` is left out when empty.
inline std::string SecurityGroupBlock(const std::string& label, const std::string& name, const std::string& rules,
                                      const std::string& description = "") {
  return "resource \"ze5_security_group\" \"" + label + "\" {\n  name = \"" + name + "\"\n" +
         (description.empty() ? "" : "  description = \"" + description + "\"\n") +
         (rules.empty() ? "" : "  rules = [\n" + rules + "  ]\n") + "}\n";
}

// Rule objects of SecurityGroupBlock; `fields` as HCL ("direction = \"ingress\", ...").
inline std::string RuleObject(const std::string& fields) { return "    { " + fields + " },\n"; }

class SecurityGroupHost : public NetworkHost {
 protected:
  // The group's rules on the platform, as "direction ethertype protocol min..max remote
  // description" texts in the service's order.
  std::vector<std::string> PlatformRules(const std::string& id) const {
    std::vector<std::string> out;
    const nlohmann::json g = groups.Group(id);
    if (!g.is_object()) return out;
    auto text = [](const nlohmann::json& v) { return v.is_null() ? std::string("-") : v.is_string() ? v.get<std::string>() : v.dump(); };
    for (const auto& r : g["security_group_rules"]) {
      const nlohmann::json& remote = r["remote_group_id"].is_null() ? r["remote_ip_prefix"] : r["remote_group_id"];
      out.push_back(text(r["direction"]) + " " + text(r["ethertype"]) + " " + text(r["protocol"]) + " " +
                    text(r["port_range_min"]) + ".." + text(r["port_range_max"]) + " " + text(remote) + " " +
                    (r.value("description", "").empty() ? "-" : r.value("description", "")));
    }
    return out;
  }

  SecurityGroupStore groups{fake.api};
};

}  // namespace ze5::e2e
