// The stack the upgrade check runs: every resource type and every lookup in one configuration,
// against the stateful fakes of the real-host tests. Two fake platforms: the load balancer's
// store answers the networking paths it needs itself (ports, floating IPs, exposures), so it gets
// a platform of its own, reached through a second provider configuration (alias "lb").
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "compute_store.h"
#include "credential_store.h"
#include "data_store.h"
#include "dns_store.h"
#include "edge_store.h"
#include "factory_store.h"
#include "fakes/platform.h"
#include "floating_ip_store.h"
#include "keypair_store.h"
#include "lb_side.h"
#include "network_store.h"
#include "secret_store.h"
#include "security_group_store.h"
#include "w7_store.h"

namespace ze5::upgrade {

// The tenant's NAT gateways with memory; the platform picks the router.
class NatStore {
 public:
  explicit NatStore(fakes::Server& api);
  bool Empty() const;

 private:
  fakes::Server& api_;
  mutable std::mutex mu_;
  int made_ = 0;
  std::map<std::string, nlohmann::json> gateways_;
};

// One platform request that changed something, with the resource type its path belongs to.
struct Write {
  std::string type;  // "ze5_router"; "" when no type owns the path
  std::string line;  // "PUT /v1/openstack/network/v2.0/routers/router-1 {body}"
};

class Stack {
 public:
  Stack();
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;

  // The configuration: the provider blocks (with the CA files of the two platforms), every
  // resource and lookup. `imported` writes what a user writes for imported objects (the
  // router's gateway left to the platform).
  std::string Config(const std::string& ca, const std::string& lb_ca, bool imported) const;
  // The import blocks that take every resource of `state` (a terraform.tfstate) but those at
  // the addresses in `skip` back in by its documented import id.
  static std::string ImportBlocks(const nlohmann::json& state, const std::set<std::string>& skip);

  // What other hands change after the previous release applied the stack; answers what was
  // changed, one line each. `state` is the current terraform.tfstate.
  std::vector<std::string> ChangeOutside(const nlohmann::json& state);

  // Requests counted so far on every fake, to mark a step's start.
  struct Marks {
    std::size_t api = 0, factory = 0, lb = 0;
  };
  Marks Mark() const;
  // The requests after `mark` that were not GETs.
  std::vector<Write> WritesSince(const Marks& mark) const;
  // What each type left on the platform after a destroy: type → what is left. `before` is the
  // state the destroy started from.
  std::map<std::string, std::string> Leftovers(const nlohmann::json& before) const;

  // Every resource type and lookup the stack declares.
  static const std::vector<std::string>& ResourceTypes();
  static const std::vector<std::string>& LookupTypes();

  fakes::Platform main;
  fakes::Platform lb;

 private:
  e2e::ComputeStore compute_{main.api};
  e2e::NetworkStore network_{main.api};
  e2e::FloatingIPStore fips_{main.api, network_};
  e2e::SecurityGroupStore groups_{main.api};
  e2e::EdgeStore edge_{main.api};
  e2e::DNSStore dns_{main.api};
  e2e::DataStore data_{main.api};
  e2e::W7Store w7_{main.api};
  e2e::CredentialStore creds_{main.api};
  e2e::SecretStore secrets_{main.api};
  e2e::KeypairStore keys_{main.api};
  NatStore nat_{main.api};
  e2e::FactoryStore factory_{main.factory};
  LoadBalancerSide lbs_{lb.api};
  std::string other_external_id_;  // "public-network", beside "public"
};

}  // namespace ze5::upgrade
