// Security groups and their rules with memory, for the real-host tests. A new group starts, as
// the networking service makes it, with the two default egress rules (IPv4 and IPv6, any
// protocol). The service's checks on a new rule are kept: direction and ethertype from their
// fixed sets, a protocol name of the service's list or a number from 0 to 255, ports from 0 to
// 65535 in order for the protocols with a range, ports only on a protocol that takes them, an
// address range and a remote group never both, a remote group that exists (404 otherwise), and
// no second rule that admits the same as one already in the group (409). Rules are stored as sent, except as
// the service stores them otherwise: a protocol name in lower case, a single remote address as
// its one-address range (/32, /128); unset fields are answered as null, an unset description as "".
//
// Only the security-group paths are served, so the store shares one fakes::Server with the
// other networking fakes. Ids are "sg-N" and "sgr-N" in order of creation.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/server.h"

namespace ze5::e2e {

inline const std::string kSecurityGroups = "/v1/openstack/network/v2.0/security-groups";
inline const std::string kSecurityGroupRules = "/v1/openstack/network/v2.0/security-group-rules";

class SecurityGroupStore {
 public:
  explicit SecurityGroupStore(fakes::Server& api);
  SecurityGroupStore(const SecurityGroupStore&) = delete;
  SecurityGroupStore& operator=(const SecurityGroupStore&) = delete;

  // The group as the service answers it, its rules included; null when there is none.
  nlohmann::json Group(const std::string& id) const;

  // Behind the host's back: a rule added to a group (the rule's fields as a create body holds
  // them; answers its id), a rule deleted, and a group deleted with its rules.
  std::string AddRule(const std::string& group, const nlohmann::json& rule);
  void DropRule(const std::string& id);
  void DropGroup(const std::string& id);
  // Changed outside the host: the group's `key` now holds `value`, as the service answers it.
  void ChangeGroup(const std::string& id, const std::string& key, nlohmann::json value);

  bool Empty() const;

 private:
  using Json = nlohmann::json;
  using Handler = fakes::Answer (SecurityGroupStore::*)(const fakes::Recorded& r, const std::string& id);

  void Route(const std::string& method, const std::string& path, Handler h, const std::string& id = "");
  std::string NextID(const std::string& kind);
  // The group with its rules; null when there is none.
  Json Shown(const std::string& id) const;
  void EraseGroup(const std::string& id);  // with its rules
  // Stores a checked rule and serves its path; the service's refusal otherwise.
  fakes::Answer PutRule(const std::string& group, const Json& in);

  fakes::Answer CreateGroup(const fakes::Recorded& r, const std::string&);
  fakes::Answer ListGroups(const fakes::Recorded& r, const std::string&);
  fakes::Answer GetGroup(const fakes::Recorded& r, const std::string& id);
  fakes::Answer UpdateGroup(const fakes::Recorded& r, const std::string& id);
  fakes::Answer DeleteGroup(const fakes::Recorded& r, const std::string& id);
  fakes::Answer CreateRule(const fakes::Recorded& r, const std::string&);
  fakes::Answer DeleteRule(const fakes::Recorded& r, const std::string& id);

  fakes::Server& api_;
  mutable std::mutex mu_;
  std::map<std::string, int> created_;
  std::map<std::string, Json> groups_;  // without their rules
  std::map<std::string, Json> rules_;   // each names its group in "security_group_id"
};

}  // namespace ze5::e2e
