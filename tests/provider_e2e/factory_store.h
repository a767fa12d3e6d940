// The cluster factory with memory, for the real-host tests: Kubernetes clusters and autoscaling
// groups, both addressed by name.
//
// Clusters converge at once (every desired worker is ready). A manual scale of an autoscaled
// cluster is refused with 409, and so is an autoscaling ceiling above the project's worker
// quota. Switching autoscaling off forgets the bounds. A delete starts the teardown: the cluster
// reports the phase "Deleting" for a number of lookups, then is gone; meanwhile a create of the
// same name is refused with 409 as already existing.
//
// Groups: flavor, image and network names are resolved to ids (unknown texts are taken as ids),
// the health-check type is stored in lower case, `desired` starts at `min` and follows the
// bounds while unpinned. A delete starts a drain: the group reports "deleting" for a number of
// lookups, then is gone.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/server.h"

namespace ze5::e2e {

inline const std::string kClusters = "/v1/clusters";
inline const std::string kAsgs = "/v1/asgs";

class FactoryStore {
 public:
  explicit FactoryStore(fakes::Server& factory);
  FactoryStore(const FactoryStore&) = delete;
  FactoryStore& operator=(const FactoryStore&) = delete;

  // The cluster or group as the factory holds it; null when there is none.
  nlohmann::json Cluster(const std::string& name) const;
  nlohmann::json Asg(const std::string& name) const;
  // Outside the host: the object is gone at once.
  void DropCluster(const std::string& name);
  void DropAsg(const std::string& name);
  // Deleted outside the host: the teardown starts and lasts `lookups` lookups (as after a delete).
  void DeleteClusterElsewhere(const std::string& name, int lookups);
  void DeleteAsgElsewhere(const std::string& name, int lookups);
  // Changed outside the host: the group's `key` now holds `value`, as the service answers it.
  void ChangeAsg(const std::string& name, const std::string& key, nlohmann::json value);

  // The most workers an autoscaler may be given (6 unless set).
  void SetWorkerQuota(std::int64_t n);
  // How many lookups a deleted group still answers while it drains (1 unless set).
  void SetDrainLookups(int n);
  // How many lookups a deleted cluster still answers while it is torn down (1 unless set).
  void SetTeardownLookups(int n);

  bool Empty() const;

 private:
  using Json = nlohmann::json;
  using Handler = fakes::Answer (FactoryStore::*)(const fakes::Recorded& r, const std::string& name);

  void Route(const std::string& method, const std::string& path, Handler h, const std::string& name = "");

  fakes::Answer CreateCluster(const fakes::Recorded& r, const std::string&);
  fakes::Answer GetCluster(const fakes::Recorded& r, const std::string& name);
  fakes::Answer ScaleCluster(const fakes::Recorded& r, const std::string& name);
  fakes::Answer SetAutoscaling(const fakes::Recorded& r, const std::string& name);
  fakes::Answer DeleteCluster(const fakes::Recorded& r, const std::string& name);
  fakes::Answer CreateAsg(const fakes::Recorded& r, const std::string&);
  fakes::Answer GetAsg(const fakes::Recorded& r, const std::string& name);
  fakes::Answer UpdateAsg(const fakes::Recorded& r, const std::string& name);
  fakes::Answer DeleteAsg(const fakes::Recorded& r, const std::string& name);

  fakes::Server& factory_;
  mutable std::mutex mu_;
  std::int64_t worker_quota_ = 6;
  int drain_lookups_ = 1;
  int teardown_lookups_ = 1;
  std::map<std::string, Json> clusters_;
  std::map<std::string, Json> asgs_;
  std::map<std::string, int> draining_;  // group name → lookups left before it is gone
  std::map<std::string, int> tearing_down_;  // cluster name → lookups left before it is gone
};

}  // namespace ze5::e2e
