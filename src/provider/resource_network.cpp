// ze5_network: a tenant network with an optional inline IPv4 subnet that the resource owns.
// The name changes in place, and so does a CIDR given to a network without its subnet (the
// update makes it); a new CIDR in place of another replaces the network.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/openstack.h"
#include "framework/plan_modifier.h"
#include "framework/validator.h"
#include "provider/conflict_retry.h"
#include "provider/provider.h"
#include "provider/resource_base.h"

namespace ze5::provider {
namespace {

struct networkModel {
  tf::String id, name, cidr, status;
  tf::Bool external, shared;
  tf::Value subnet_ids;  // list of strings; unknown while planned
  tf::String project_id;
  static constexpr auto Fields() {
    return tf::Fields(tf::Field("id", &networkModel::id), tf::Field("name", &networkModel::name),
                      tf::Field("cidr", &networkModel::cidr), tf::Field("status", &networkModel::status),
                      tf::Field("external", &networkModel::external), tf::Field("shared", &networkModel::shared),
                      tf::Field("subnet_ids", &networkModel::subnet_ids),
                      tf::Field("project_id", &networkModel::project_id));
  }
};

bool hasCIDR(const networkModel& m) { return !m.cidr.IsNull() && !m.cidr.Get().empty(); }

// The read-back. `id` and `cidr` stay as they are (the refresh checks the subnet on its own).
void applyNetwork(networkModel& m, const client::Network& n) {
  m.name = tf::String(n.Name);
  m.status = tf::String(n.Status);
  m.external = tf::Bool(n.External);
  m.shared = tf::Bool(n.Shared);
  if (!n.ProjectID.empty()) m.project_id = tf::String(n.ProjectID);
  // A create or update that finds no project writes null rather than leave "known after apply".
  if (m.project_id.IsUnknown()) m.project_id = tf::String::Null();
  std::vector<tf::Value> ids;
  for (const std::string& s : n.SubnetIDs) ids.push_back(tf::Value::String(s));
  m.subnet_ids = tf::Value::List(tf::Type::String(), std::move(ids));
}

// The subnet among `ids` that carries `cidr` (the inline subnet, by the ownership rule the delete
// applies too); none when no listed subnet does.
Result<std::optional<std::string>> findInlineSubnet(const Context& ctx, const client::Client& c,
                                                    const std::vector<std::string>& ids, const std::string& cidr) {
  for (const std::string& id : ids) {
    auto sub = c.SubnetGet(ctx, id);
    if (!sub) {
      if (IsNotFound(sub.error())) continue;
      return Fail(sub.error());
    }
    if (sub->CIDR == cidr) return std::optional<std::string>(id);
  }
  return std::optional<std::string>();
}

// A CIDR that replaces the network only when it takes the place of another: given to a network
// that holds none (its subnet was deleted outside, or it was imported), the update makes the
// subnet on the network that is there.
class ReplaceOnNewCIDR final : public tf::PlanModifier {
 public:
  std::string Description() const override {
    return "If the CIDR changes from one to another, Terraform will destroy and recreate the network; a CIDR "
           "given to a network without its subnet makes the subnet in place.";
  }
  void Modify(const tf::PlanModifyRequest& req, tf::PlanModifyResponse& resp) const override {
    if (req.creating || req.destroying || resp.plan == req.state) return;
    if (req.state.IsNull() || (req.state.IsKnown() && req.state.AsString().empty())) return;
    resp.requires_replace = true;
  }
  bool ForcesReplacement() const override { return true; }
};

class networkResource final : public ModelResource<networkModel> {
 public:
  networkResource() : ModelResource("network") {}

  void Schema(tf::SchemaResponse& resp) override {
    const tf::Type str = tf::Type::String();
    const tf::Type flag = tf::Type::Bool();
    resp.schema.description =
        "Manages an ZE5 tenant network with an optional inline subnet (Neutron), W2: the pattern of "
        "`ze5 network create --cidr`, through `POST/GET/PUT/DELETE /v1/openstack/network/v2.0/networks` "
        "and `/subnets`.\n\n"
        "When `cidr` is set the provider creates one IPv4 subnet named `<name>-subnet` and owns it: "
        "changing `cidr` replaces the network, and deleting the network deletes that subnet first, "
        "because the platform refuses to delete a network that still has ports or subnets. Deletions "
        "refused with 409 are retried for about a minute; when something attached outside the "
        "provider holds the network, the platform's 409 answer then reaches you unchanged.";
    // A rename changes none of the computed values but the status, so those keep their prior
    // values in the plan; otherwise everything built on `subnet_ids` would be replaced.
    resp.schema.attributes = {
        {.name = "id", .type = str, .computed = true, .description = "The Neutron network id.",
         .plan_modifiers = {tf::UseStateForUnknown()}},
        {.name = "name", .type = str, .required = true, .description = "The network name (updatable in place)."},
        {.name = "cidr", .type = str, .optional = true,
         .description = "IPv4 CIDR of the inline subnet, e.g. `10.0.1.0/24`. Changing it replaces the network; "
                        "a text that is not an IPv4 CIDR, or one with host bits set (`10.0.2.5/24`), is refused "
                        "at plan, before anything is deleted. A refresh that finds no subnet of this CIDR on the "
                        "network (deleted outside) reads it as unset, and the next apply makes the subnet "
                        "again in place; so does an apply that sets it on an imported network, which takes "
                        "a subnet of that CIDR already on the network as its own.",
         // The subnet is always created as IPv4, after a replacement has deleted the old network,
         // and the service takes only a network address as a subnet.
         .plan_modifiers = {std::make_shared<ReplaceOnNewCIDR>()}, .validators = {tf::CIDR(true), tf::NoHostBits()}},
        {.name = "status", .type = str, .computed = true, .description = "The Neutron status (ACTIVE, …)."},
        {.name = "external", .type = flag, .computed = true,
         .description = "Whether this is an external (router:external) network.",
         .plan_modifiers = {tf::UseStateForUnknown()}},
        {.name = "shared", .type = flag, .computed = true,
         .description = "Whether the network is shared across projects.",
         .plan_modifiers = {tf::UseStateForUnknown()}},
        {.name = "subnet_ids", .type = tf::Type::List(str), .computed = true,
         .description = "Subnet ids on this network (the inline subnet first).",
         .plan_modifiers = {tf::UseStateUnlessChanged({"cidr"})}},
        {.name = "project_id", .type = str, .computed = true,
         .description = "The owning Keystone project (server-side resolved tenant).",
         .plan_modifiers = {tf::UseStateForUnknown()}},
    };
  }

  void OnCreate(const Context& ctx, const tf::CreateRequest&, networkModel& m, tf::CreateResponse& resp) override {
    auto made = client_->NetworkCreate(ctx, m.name.Get());
    if (!made)
      return CreateAnswerLost(
          resp.diags, "Error creating network", made.error(), TypeName(), "network " + Quote(m.name.Get()),
          "the ze5_network lookup by name shows it, GET /v1/openstack/network/v2.0/networks?name=" + m.name.Get() +
              " too");
    m.id = tf::String(made->ID);
    if (hasCIDR(m)) {
      auto sub = client_->SubnetCreate(ctx, m.name.Get() + "-subnet", made->ID, m.cidr.Get());
      if (!sub) {
        // One plain attempt: the network is brand new, nothing else can hold it yet. A network
        // that could not be deleted stays in state.
        if (client_->NetworkDelete(ctx, made->ID))
          return AddCallError(resp.diags, "Error creating the inline subnet", sub.error());
        // A subnet the platform made although its answer was lost is read back with the network,
        // so that the delete which replaces the network finds it and removes it first.
        if (client::IsUndecodedAnswer(sub.error()) || NoAnswer(sub.error()))
          if (auto got = client_->NetworkGet(ctx, made->ID)) applyNetwork(m, *got);
        return CreateFailed(m, resp, "Error creating the inline subnet", sub.error());
      }
    }
    auto got = client_->NetworkGet(ctx, made->ID);
    if (!got) return CreateFailed(m, resp, "Error reading network after create", got.error());
    applyNetwork(m, *got);
    resp.state.Set(m, resp.diags);
  }

  // The inline subnet is the resource's own part: one that is gone reads as no `cidr`, so that the
  // plan shows it made again.
  void OnRead(const Context& ctx, networkModel& m, tf::ReadResponse& resp) override {
    auto got = client_->NetworkGet(ctx, m.id.Get());
    if (!ReadFound(got, resp, "Error reading network")) return;
    applyNetwork(m, *got);
    if (m.cidr.IsKnown() && hasCIDR(m)) {
      auto inline_subnet = findInlineSubnet(ctx, *client_, got->SubnetIDs, m.cidr.Get());
      if (!inline_subnet) return AddCallError(resp.diags, "Error reading the inline subnet", inline_subnet.error());
      if (!inline_subnet->has_value()) m.cidr = tf::String::Null();
    }
    resp.state.Set(m, resp.diags);
  }

  void OnUpdate(const Context& ctx, const tf::UpdateRequest&, networkModel& plan, networkModel& prior,
                tf::UpdateResponse& resp) override {
    if (plan.name.Get() != prior.name.Get()) {
      if (auto st = client_->NetworkRename(ctx, prior.id.Get(), plan.name.Get()); !st)
        return AddCallError(resp.diags, "Error renaming network", st.error());
    }
    // A CIDR for a network without its subnet (a CIDR that replaces another replaces the
    // network): a subnet of that CIDR already there is the inline one, otherwise it is made.
    if (hasCIDR(plan) && !hasCIDR(prior)) {
      auto current = client_->NetworkGet(ctx, prior.id.Get());
      if (!current) return AddCallError(resp.diags, "Error reading network before making the inline subnet", current.error());
      auto held = findInlineSubnet(ctx, *client_, current->SubnetIDs, plan.cidr.Get());
      if (!held) return AddCallError(resp.diags, "Error reading the inline subnet", held.error());
      if (!held->has_value()) {
        if (auto sub = client_->SubnetCreate(ctx, plan.name.Get() + "-subnet", prior.id.Get(), plan.cidr.Get()); !sub)
          return AddCallError(resp.diags, "Error creating the inline subnet", sub.error());
      }
    }
    plan.id = prior.id;
    auto got = client_->NetworkGet(ctx, prior.id.Get());
    if (!got) return AddCallError(resp.diags, "Error reading network after update", got.error());
    applyNetwork(plan, *got);
    resp.state.Set(plan, resp.diags);
  }

  // The inline subnet goes first (every listed subnet that carries the configured CIDR), then
  // the network; both deletions wait out 409s while ports are still being torn down.
  void OnDelete(const Context& ctx, networkModel& m, tf::DeleteResponse& resp) override {
    const auto timing = ConflictTiming();
    if (hasCIDR(m) && !m.subnet_ids.IsNull()) {
      std::vector<std::string> ids;
      tf::ReadValue(m.subnet_ids, ids, tf::Path::Root("subnet_ids"), resp.diags);
      if (resp.diags.HasError()) return;
      for (const std::string& id : ids) {
        auto sub = client_->SubnetGet(ctx, id);
        if (!sub) {
          if (IsNotFound(sub.error())) continue;
          return AddCallError(resp.diags, "Error reading the inline subnet", sub.error());
        }
        if (sub->CIDR != m.cidr.Get()) continue;  // not ours: created outside the provider
        auto st = deleteWithConflictRetry(ctx, [&] { return client_->SubnetDelete(ctx, id); }, *timing);
        if (!DeleteGone(st, resp.diags, "Error deleting the inline subnet")) return;
      }
    }
    const std::string id = m.id.Get();
    auto st = deleteWithConflictRetry(ctx, [&] { return client_->NetworkDelete(ctx, id); }, *timing);
    DeleteGone(st, resp.diags, "Error deleting network");
  }
};

}  // namespace

std::unique_ptr<tf::Resource> NewNetworkResource() { return std::make_unique<networkResource>(); }

}  // namespace ze5::provider
