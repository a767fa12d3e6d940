// The platform's edge exposures and workload identities with memory, for the real-host tests.
// Exposures: one DNS label as name, unique in the tenant; only the project's addresses
// (203.0.113.0/24) and ports 1 to 65535 are taken; the hostname is the name under the tenant's
// edge domain. A custom domain is claimed at create or later (the first claim wins; wildcards and
// the platform's own suffix are refused) and proved by looking up its challenge TXT record through
// the resolver the test gives. A new or changed exposure is `pending` until it is read once.
// Workload identities: one per known cluster.
//
// Ids are "exp-N" (tokens "tok-N") and "wi-N", in order of creation.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "edge_paths.h"
#include "fakes/server.h"

namespace ze5::e2e {

inline const std::string kWorkloadIdentities = "/v1/workload-identity";

class EdgeStore {
 public:
  // The TXT values published under a name; none until the test sets a resolver.
  using Resolver = std::function<std::vector<std::string>(const std::string& name)>;

  explicit EdgeStore(fakes::Server& api);
  EdgeStore(const EdgeStore&) = delete;
  EdgeStore& operator=(const EdgeStore&) = delete;

  void SetResolver(Resolver r);
  // Addresses under `prefix` are the project's too, so an exposure may target them (those under
  // "203.0.113." always are).
  void OwnAddresses(std::string prefix);
  // A cluster a workload identity may be configured for.
  void AddCluster(const std::string& id);

  // The exposure or identity as the platform holds it; null when there is none.
  nlohmann::json Exposure(const std::string& id) const;
  nlohmann::json Identity(const std::string& id) const;
  // Outside the host: the exposure (with its domain claim) or the identity is deleted.
  void DropExposure(const std::string& id);
  void DropIdentity(const std::string& id);
  bool Empty() const;

 private:
  using Json = nlohmann::json;
  using Handler = fakes::Answer (EdgeStore::*)(const fakes::Recorded& r, const std::string& id);

  // Registers `h` for (method, path), run under the store's lock.
  void Route(const std::string& method, const std::string& path, Handler h, const std::string& id = "");
  // The platform's answer for an exposure: its records while it has a domain.
  static Json Shown(const Json& e);
  // Claims `domain` for `e`; the refusal when the platform would not.
  std::optional<fakes::Answer> Claim(Json& e, const std::string& domain);

  fakes::Answer CreateExposure(const fakes::Recorded& r, const std::string&);
  fakes::Answer GetExposure(const fakes::Recorded& r, const std::string& id);
  fakes::Answer DeleteExposure(const fakes::Recorded& r, const std::string& id);
  fakes::Answer ClaimDomain(const fakes::Recorded& r, const std::string& id);
  fakes::Answer ReleaseDomain(const fakes::Recorded& r, const std::string& id);
  fakes::Answer VerifyDomain(const fakes::Recorded& r, const std::string& id);
  fakes::Answer CreateIdentity(const fakes::Recorded& r, const std::string&);
  fakes::Answer GetIdentity(const fakes::Recorded& r, const std::string& id);
  fakes::Answer DeleteIdentity(const fakes::Recorded& r, const std::string& id);

  fakes::Server& api_;
  mutable std::mutex mu_;
  std::vector<std::string> owned_ = {"203.0.113."};
  Resolver resolver_;
  int exposures_made_ = 0;
  int tokens_made_ = 0;
  int identities_made_ = 0;
  std::set<std::string> clusters_;
  std::map<std::string, Json> exposures_;
  std::map<std::string, Json> identities_;
};

}  // namespace ze5::e2e
