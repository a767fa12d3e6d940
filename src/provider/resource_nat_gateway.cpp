// ze5_nat_gateway: the tenant's NAT gateway for outbound internet access. Nothing about it is
// configurable; declaring it asks the platform for the tenant's gateway. Unlike the other
// resources its summaries put the verb first and its Delete fails on a 404.
#include "client/nat.h"
#include "framework/plan_modifier.h"
#include "provider/provider.h"
#include "provider/resource_base.h"

namespace ze5::provider {
namespace {

struct natGatewayModel {
  tf::String ID, RouterID, Status, CreatedAt;
  static constexpr auto Fields() {
    return tf::Fields(tf::Field("id", &natGatewayModel::ID), tf::Field("router_id", &natGatewayModel::RouterID),
                      tf::Field("status", &natGatewayModel::Status),
                      tf::Field("created_at", &natGatewayModel::CreatedAt));
  }
};

// Known values always, empty texts included; an answer without the id keeps `id`, the one asked for.
natGatewayModel FromRecord(const client::NatGateway& g, tf::String id = {}) {
  KeepIdentity(id, g.ID);
  return {id, tf::String(g.RouterID), tf::String(g.Status), tf::String(g.CreatedAt)};
}

class natGatewayResource final : public ModelResource<natGatewayModel> {
 public:
  natGatewayResource() : ModelResource("nat_gateway") {}

  void Schema(tf::SchemaResponse& resp) override {
    const tf::Type str = tf::Type::String();
    resp.schema.description =
        "Manages an ZE5 NAT gateway for tenant outbound internet access (phase 59). The platform "
        "already gives every tenant router source-NAT egress; this resource makes that egress "
        "visible and counted against the tenant's quota. There is one NAT gateway per tenant.";
    resp.schema.attributes = {
        {.name = "id", .type = str, .computed = true, .description = "The NAT gateway id.",
         .plan_modifiers = {tf::UseStateForUnknown()}},
        {.name = "router_id", .type = str, .computed = true,
         .description = "The Neutron router id this NAT gateway serves."},
        {.name = "status", .type = str, .computed = true,
         .description = "The NAT gateway status (ACTIVE, PENDING, ERROR)."},
        {.name = "created_at", .type = str, .computed = true, .description = "Creation timestamp (RFC3339)."},
    };
  }

  // No waiting: a gateway the platform reports as pending is stored as such.
  void OnCreate(const Context& ctx, const tf::CreateRequest&, natGatewayModel&, tf::CreateResponse& resp) override {
    auto made = client_->NatGatewayCreate(ctx);
    if (!made)
      return CreateAnswerLost(resp.diags, "Create NAT gateway", made.error(), TypeName(), "NAT gateway",
                              "GET /v1/nat-gateways lists the project's gateways");
    resp.state.Set(FromRecord(*made), resp.diags);
  }

  void OnRead(const Context& ctx, natGatewayModel& m, tf::ReadResponse& resp) override {
    auto got = client_->NatGatewayGet(ctx, m.ID.Get());
    if (!ReadFound(got, resp, "Read NAT gateway")) return;
    resp.state.Set(FromRecord(**got, m.ID), resp.diags);
  }

  // Nothing is configurable, so no configuration change can plan an update; store the plan.
  void OnUpdate(const Context&, const tf::UpdateRequest&, natGatewayModel& plan, natGatewayModel&,
                tf::UpdateResponse& resp) override {
    resp.state.Set(plan, resp.diags);
  }

  // A gateway already gone is an error here: the resource stays in state.
  void OnDelete(const Context& ctx, natGatewayModel& m, tf::DeleteResponse& resp) override {
    if (auto st = client_->NatGatewayDelete(ctx, m.ID.Get()); !st)
      AddCallError(resp.diags, "Delete NAT gateway", st.error());
  }

  // Fetches the gateway, so an unknown identifier fails here instead of importing nothing.
  void ImportState(const Context& ctx, const tf::ImportStateRequest& req, tf::ImportStateResponse& resp) override {
    if (!HasClient(resp.diags)) return;
    auto got = client_->NatGatewayGet(ctx, req.id);
    if (!got) return AddCallError(resp.diags, "Import NAT gateway", got.error());
    if (!*got) return resp.diags.AddError("Import NAT gateway", "NAT gateway " + req.id + " not found");
    resp.state.Set(FromRecord(**got, tf::String(req.id)), resp.diags);
  }
};

}  // namespace

std::unique_ptr<tf::Resource> NewNatGatewayResource() { return std::make_unique<natGatewayResource>(); }

}  // namespace ze5::provider
