// ze5_workload_identity: registers a Kubernetes cluster's OIDC issuer with the platform's
// identity plane, so that the cluster's service-account tokens can be exchanged for short-lived
// platform credentials. One configuration per cluster. Like the NAT gateway, its summaries put
// the verb first, its Delete fails on a 404 and its import fetches the configuration.
#include "client/irsa.h"
#include "framework/plan_modifier.h"
#include "framework/validator.h"
#include "provider/provider.h"
#include "provider/resource_base.h"

namespace ze5::provider {
namespace {

struct workloadIdentityModel {
  tf::String id, cluster_id, issuer_url, status, created_at;
  static constexpr auto Fields() {
    return tf::Fields(tf::Field("id", &workloadIdentityModel::id),
                      tf::Field("cluster_id", &workloadIdentityModel::cluster_id),
                      tf::Field("issuer_url", &workloadIdentityModel::issuer_url),
                      tf::Field("status", &workloadIdentityModel::status),
                      tf::Field("created_at", &workloadIdentityModel::created_at));
  }
};

// Known values always, empty texts included; the cluster id is the one the platform reports.
// An answer without the id keeps `id`, the one asked for.
workloadIdentityModel FromRecord(const client::WorkloadIdentity& w, tf::String id = {}) {
  KeepIdentity(id, w.ID);
  return {id, tf::String(w.ClusterID), tf::String(w.IssuerURL), tf::String(w.Status), tf::String(w.CreatedAt)};
}

// A value the plan left unknown keeps what the prior state holds.
void KeepKnown(tf::String& planned, const tf::String& prior) {
  if (planned.IsUnknown()) planned = prior;
}

class workloadIdentityResource final : public ModelResource<workloadIdentityModel> {
 public:
  workloadIdentityResource() : ModelResource("workload_identity") {}

  void Schema(tf::SchemaResponse& resp) override {
    const tf::Type str = tf::Type::String();
    resp.schema.description =
        "Configures workload identity for one ZE5 Kubernetes cluster: the platform registers the "
        "cluster's OIDC issuer with its identity plane, so that pods can exchange their "
        "service-account tokens for short-lived platform credentials. There is one configuration "
        "per cluster. Import takes the configuration's id.";
    resp.schema.attributes = {
        {.name = "id", .type = str, .computed = true, .description = "The workload identity configuration's id.",
         .plan_modifiers = {tf::UseStateForUnknown()}},
        {.name = "cluster_id", .type = str, .required = true,
         .description = "The cluster to configure. A change replaces the configuration.",
         .plan_modifiers = {tf::RequiresReplace()},
         .validators = {tf::NotEmpty()}},
        {.name = "issuer_url", .type = str, .computed = true,
         .description = "The cluster's OIDC issuer URL, discovered by the platform from the cluster."},
        {.name = "status", .type = str, .computed = true,
         .description = "The configuration's status as the platform reports it (such as `ACTIVE`, `PENDING` "
                        "or `ERROR`). Nothing waits for it."},
        {.name = "created_at", .type = str, .computed = true, .description = "Creation time (RFC 3339)."},
    };
  }

  // No waiting: a configuration the platform reports as pending is stored as such.
  void OnCreate(const Context& ctx, const tf::CreateRequest&, workloadIdentityModel& m,
                tf::CreateResponse& resp) override {
    auto made = client_->WorkloadIdentityCreate(ctx, m.cluster_id.Get());
    if (!made)
      return CreateAnswerLost(resp.diags, "Create workload identity", made.error(), TypeName(),
                              "workload identity of the cluster " + Quote(m.cluster_id.Get()),
                              "GET /v1/workload-identity lists the configurations with their clusters");
    resp.state.Set(FromRecord(*made), resp.diags);
  }

  void OnRead(const Context& ctx, workloadIdentityModel& m, tf::ReadResponse& resp) override {
    auto got = client_->WorkloadIdentityGet(ctx, m.id.Get());
    if (!ReadFound(got, resp, "Read workload identity")) return;
    resp.state.Set(FromRecord(**got, m.id), resp.diags);
  }

  // The only argument forces replacement, so there is nothing to send: the plan is stored. A
  // value the plan could not know stays as the prior state has it, so no unknown reaches state.
  void OnUpdate(const Context&, const tf::UpdateRequest&, workloadIdentityModel& plan, workloadIdentityModel& prior,
                tf::UpdateResponse& resp) override {
    KeepKnown(plan.id, prior.id);
    KeepKnown(plan.issuer_url, prior.issuer_url);
    KeepKnown(plan.status, prior.status);
    KeepKnown(plan.created_at, prior.created_at);
    resp.state.Set(plan, resp.diags);
  }

  // A configuration already gone is an error here: the resource stays in state until a read
  // finds it gone.
  void OnDelete(const Context& ctx, workloadIdentityModel& m, tf::DeleteResponse& resp) override {
    if (auto st = client_->WorkloadIdentityDelete(ctx, m.id.Get()); !st)
      AddCallError(resp.diags, "Delete workload identity", st.error());
  }

  // Fetches the configuration, so an unknown identifier fails here instead of importing nothing.
  void ImportState(const Context& ctx, const tf::ImportStateRequest& req, tf::ImportStateResponse& resp) override {
    if (!HasClient(resp.diags)) return;
    auto got = client_->WorkloadIdentityGet(ctx, req.id);
    if (!got) return AddCallError(resp.diags, "Import workload identity", got.error());
    if (!*got) return resp.diags.AddError("Import workload identity", "workload identity " + req.id + " not found");
    resp.state.Set(FromRecord(**got, tf::String(req.id)), resp.diags);
  }
};

}  // namespace

std::unique_ptr<tf::Resource> NewWorkloadIdentityResource() { return std::make_unique<workloadIdentityResource>(); }

}  // namespace ze5::provider
