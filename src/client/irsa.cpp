/*
 * Creates, reads and deletes workload identities through the platform's HTTP API, addressing an
 * existing one by its id. Create and get let Do fill a WorkloadIdentity, with from_json mapping
 * the keys. Create insists only on an id in the answer, while get reads it against kIdentityShape.
 */
#include "client/irsa.h"

#include "client/answer_shape.h"
#include "client/client.h"
#include "client/opsupport.h"
#include "client/url.h"

namespace ze5::client {

namespace {

// The cluster is what the identity was made for: one missing from the answer would plan a
// replacement.
constexpr Need kIdentityNeeds[] = {{"id", Kind::Text}, {"cluster_id", Kind::Text}, {"status", Kind::Text}};
constexpr Shape kIdentityShape{"workload identity", "id", kIdentityNeeds};

}  // namespace

void from_json(const Json& j, WorkloadIdentity& v) {
  RequireObject(j, "WorkloadIdentity");
  Field(j, "id", v.ID);
  Field(j, "project_id", v.ProjectID);
  Field(j, "cluster_id", v.ClusterID);
  Field(j, "issuer_url", v.IssuerURL);
  Field(j, "status", v.Status);
  Field(j, "created_at", v.CreatedAt);
}

Result<WorkloadIdentity> Client::WorkloadIdentityCreate(const Context& ctx, std::string_view clusterID) const {
  const Json body = {{"cluster_id", clusterID}};
  WorkloadIdentity w;
  if (auto s = Do(ctx, "POST", "/v1/workload-identity", &body, Into(w)); !s) return Fail(s.error());
  // An identity without an id could not be read or deleted later, so such an answer is a failure
  // even though the request succeeded.
  if (w.ID.empty()) return Fail(NoIDError("workload identity"));
  return w;
}

Result<std::optional<WorkloadIdentity>> Client::WorkloadIdentityGet(const Context& ctx, std::string_view id) const {
  if (auto s = RequireID("workload identity id", id); !s) return Fail(s.error());
  WorkloadIdentity w;
  if (auto s = Do(ctx, "GET", "/v1/workload-identity/" + PathEscape(id), nullptr,
                  IntoShaped(nullptr, w, kIdentityShape, std::string(id)));
      !s) {
    // A 404 is a normal result here: callers get an empty optional, and an error only for other
    // failures.
    if (IsNotFound(s.error())) return std::nullopt;
    return Fail(s.error());
  }
  return w;
}

Status Client::WorkloadIdentityDelete(const Context& ctx, std::string_view id) const {
  if (auto s = RequireID("workload identity id", id); !s) return s;
  return Do(ctx, "DELETE", "/v1/workload-identity/" + PathEscape(id));
}

}  // namespace ze5::client
