// Workload identities: the token issuer a cluster's workloads use to act as platform users.
#pragma once

#include <string>

#include "client/json.h"

namespace ze5::client {

struct WorkloadIdentity {
  std::string ID;         // "id"
  std::string ProjectID;  // "project_id"
  std::string ClusterID;  // "cluster_id"
  std::string IssuerURL;  // "issuer_url"
  std::string Status;     // "status"
  std::string CreatedAt;  // "created_at"
};

void from_json(const Json& j, WorkloadIdentity& v);

}  // namespace ze5::client
