// ze5_router: a router with an optional external gateway, named by the external network's id
// or its unique name. Name and gateway change in place; nothing forces replacement.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/openstack.h"
#include "framework/plan_modifier.h"
#include "provider/provider.h"
#include "provider/resource_base.h"

namespace ze5::provider {
namespace {

struct routerModel {
  tf::String id, name, external_network, status, external_network_id;
  static constexpr auto Fields() {
    return tf::Fields(tf::Field("id", &routerModel::id), tf::Field("name", &routerModel::name),
                      tf::Field("external_network", &routerModel::external_network),
                      tf::Field("status", &routerModel::status),
                      tf::Field("external_network_id", &routerModel::external_network_id));
  }
};

bool isEmpty(const tf::String& s) { return !s.IsKnown() || s.Get().empty(); }

// `external_network` keeps the configured text (a name or an id); the platform's gateway id
// goes to `external_network_id`.
void applyRouter(routerModel& m, const client::Router& r) {
  m.name = tf::String(r.Name);
  m.status = tf::String(r.Status);
  const std::string& gw = r.ExternalGatewayInfo.NetworkID;
  m.external_network_id = gw.empty() ? tf::String::Null() : tf::String(gw);
}

// A read of a gateway that state names no network for (after an import, or one set elsewhere)
// takes its network's id into `external_network`: a generated configuration then holds it, and
// a configuration without one keeps it in the plan. A create or update keeps the planned value,
// which the host holds it to.
void readGateway(routerModel& m, const client::Router& r) {
  const std::string& gw = r.ExternalGatewayInfo.NetworkID;
  if (!gw.empty() && isEmpty(m.external_network)) m.external_network = tf::String(gw);
}

// Whether an update sends the gateway: when the configuration names one (a network, or "" for
// none) and the plan changes `external_network`, or it names a gateway the router does not have
// (restoring one lost elsewhere). Otherwise the body carries no gateway and the router keeps the
// one it has: always when the configuration leaves `external_network` out, and also when state
// knows it as null (a state of an import not refreshed since).
bool sendsGateway(const tf::Value* configured, const routerModel& plan, const routerModel& prior,
                  const std::string& resolved) {
  if (!configured || !configured->IsKnown() || configured->IsNull()) return false;
  if (isEmpty(plan.external_network) && isEmpty(prior.external_network)) return false;
  return plan.external_network != prior.external_network || resolved != prior.external_network_id.Get();
}

// The id of the external network that `value` names: an id match first, then a name that
// exactly one external network carries. Only networks flagged router:external count.
Result<std::string> resolveExternalNetwork(const Context& ctx, const client::Client& c, const std::string& value) {
  if (value.empty()) return std::string();
  auto nets = c.NetworkList(ctx, {{"router:external", {"true"}}});
  if (!nets) return std::unexpected(nets.error());
  for (const client::Network& n : *nets)
    if (n.ID == value) return n.ID;
  std::vector<std::string> named;
  for (const client::Network& n : *nets)
    if (n.Name == value) named.push_back(n.ID);
  if (named.size() == 1) return named.front();
  if (named.size() > 1)
    return std::unexpected(Err(std::to_string(named.size()) + " external networks named " + Quote(value) +
                               " — use the id"));
  return std::unexpected(Err("no external network named or identified " + Quote(value) + " (router:external=true)"));
}

// The gateway the configuration names but the platform no longer reports (a delete that cleared
// it and then failed, or a change made elsewhere): only the computed id shows that, so without
// this the plan would stay a no-op while the router has lost its way out. The plan makes the id
// unknown, an update in place, which sends the gateway again. An empty text names no gateway,
// as null does: a router without one has nothing to restore.
class restoreGateway final : public tf::PlanModifier {
 public:
  std::string Description() const override {
    return "Plans an update when the configured external network is not the router's gateway.";
  }
  void Modify(const tf::PlanModifyRequest& req, tf::PlanModifyResponse& resp) const override {
    if (req.creating || req.destroying || !req.prior_exists || !req.resource_config) return;
    const tf::Value* wanted = req.resource_config->Attribute("external_network");
    if (!wanted || !wanted->IsKnown() || wanted->AsString().empty() || !req.state.IsNull() || !req.plan.IsNull())
      return;
    resp.plan = tf::Value::Unknown(req.plan.type());
  }
};

// `external_network` left out of the configuration leaves the gateway as it is: the plan keeps
// what state holds (the gateway an import or a refresh read back, or null), never planning it
// away; a new router without one plans none.
class unsetKeepsGateway final : public tf::PlanModifier {
 public:
  std::string Description() const override {
    return "Left out of the configuration, keeps the gateway state holds.";
  }
  void Modify(const tf::PlanModifyRequest& req, tf::PlanModifyResponse& resp) const override {
    if (req.destroying || !req.config.IsNull()) return;
    resp.plan = req.prior_exists ? req.state : tf::Value::Null(req.plan.type());
  }
};

class routerResource final : public ModelResource<routerModel> {
 public:
  routerResource() : ModelResource("router") {}

  void Schema(tf::SchemaResponse& resp) override {
    const tf::Type str = tf::Type::String();
    resp.schema.description =
        "Manages an ZE5 Neutron router with an optional external gateway, W2, through "
        "`POST/GET/PUT/DELETE /v1/openstack/network/v2.0/routers`.\n\n"
        "`external_network` takes an external network's name or id (resolved among the networks with "
        "`router:external=true`, the pattern of `ze5 fip allocate`) and sets the router's external "
        "gateway in place; `\"\"` clears the gateway, and leaving it out leaves the gateway as it is. "
        "Attach tenant subnets with `ze5_router_interface`.";
    resp.schema.attributes = {
        {.name = "id", .type = str, .computed = true, .description = "The Neutron router id.",
         .plan_modifiers = {tf::UseStateForUnknown()}},
        {.name = "name", .type = str, .required = true, .description = "The router name (updatable in place)."},
        {.name = "external_network", .type = str, .optional = true, .computed = true,
         .description = "External network name or id for the router's gateway (enables outbound SNAT). "
                        "Updatable in place; an update that leaves it as it is leaves the gateway alone. `\"\"` "
                        "means no gateway and stays `\"\"` in state. Left out, the router's gateway stays as "
                        "it is: nothing is planned or sent for it, and state keeps what it read. A gateway that "
                        "state names no network for (after an import, or one set outside) is read back as its "
                        "network's id, so a generated configuration holds it.",
         .plan_modifiers = {std::make_shared<unsetKeepsGateway>()}},
        {.name = "status", .type = str, .computed = true, .description = "The Neutron status (ACTIVE, …)."},
        {.name = "external_network_id", .type = str, .computed = true,
         .description = "The resolved id of the gateway's network as the API reports it; empty when the "
                        "router has no gateway. The configured `external_network` name or id is kept "
                        "unchanged; when the router has lost the gateway it names, the plan shows an "
                        "update in place that sets it again.",
         .plan_modifiers = {std::make_shared<restoreGateway>()}},
    };
  }

  void OnCreate(const Context& ctx, const tf::CreateRequest&, routerModel& m, tf::CreateResponse& resp) override {
    auto gw = resolveExternalNetwork(ctx, *client_, m.external_network.Get());
    if (!gw) return AddCallError(resp.diags, "Error resolving the external network", gw.error());
    auto made = client_->RouterCreate(ctx, m.name.Get(), *gw);
    if (!made)
      return CreateAnswerLost(resp.diags, "Error creating router", made.error(), TypeName(),
                              "router " + Quote(m.name.Get()),
                              "GET /v1/openstack/network/v2.0/routers?name=" + m.name.Get() + " shows it");
    m.id = tf::String(made->ID);
    auto got = client_->RouterGet(ctx, made->ID);
    if (!got) return CreateFailed(m, resp, "Error reading router after create", got.error());
    applyRouter(m, *got);
    resp.state.Set(m, resp.diags);
  }

  void OnRead(const Context& ctx, routerModel& m, tf::ReadResponse& resp) override {
    auto got = client_->RouterGet(ctx, m.id.Get());
    if (!ReadFound(got, resp, "Error reading router")) return;
    applyRouter(m, *got);
    readGateway(m, *got);
    resp.state.Set(m, resp.diags);
  }

  // The name is sent on every update, the gateway only when the configuration names one that
  // the plan changes or the router lacks.
  void OnUpdate(const Context& ctx, const tf::UpdateRequest& req, routerModel& plan, routerModel& prior,
                tf::UpdateResponse& resp) override {
    const tf::Value* configured = req.config.Raw().Attribute("external_network");
    std::string gw;
    if (configured && configured->IsKnown() && !configured->IsNull()) {
      auto resolved = resolveExternalNetwork(ctx, *client_, plan.external_network.Get());
      if (!resolved) return AddCallError(resp.diags, "Error resolving the external network", resolved.error());
      gw = *resolved;
    }
    const std::optional<std::string_view> gateway =
        sendsGateway(configured, plan, prior, gw) ? std::optional<std::string_view>(gw) : std::nullopt;
    if (auto st = client_->RouterUpdate(ctx, prior.id.Get(), plan.name.Get(), gateway); !st)
      return AddCallError(resp.diags, "Error updating router", st.error());
    plan.id = prior.id;
    auto got = client_->RouterGet(ctx, prior.id.Get());
    if (!got) return AddCallError(resp.diags, "Error reading router after update", got.error());
    applyRouter(plan, *got);
    resp.state.Set(plan, resp.diags);
  }

  void OnDelete(const Context& ctx, routerModel& m, tf::DeleteResponse& resp) override {
    DeleteGone(client_->RouterDelete(ctx, m.id.Get()), resp.diags, "Error deleting router");
  }
};

}  // namespace

std::unique_ptr<tf::Resource> NewRouterResource() { return std::make_unique<routerResource>(); }

}  // namespace ze5::provider
