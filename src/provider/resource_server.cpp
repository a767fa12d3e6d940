// ze5_server: a compute instance. Create waits for ACTIVE; the name, the flavor (a resize the
// provider confirms itself) and the tags change in place; everything else replaces the server.
// Delete waits until the server is gone.
#include <string>
#include <utility>
#include <vector>

#include "client/openstack.h"
#include "client/waits.h"
#include "common/text.h"
#include "framework/plan_modifier.h"
#include "provider/provider.h"
#include "provider/resource_base.h"

namespace ze5::provider {
namespace {

struct serverModel {
  tf::String id, name, image_id, flavor_id, key_pair, user_data;
  tf::Value networks, security_groups, tags;
  tf::String status;
  tf::Value addresses;
  tf::String created, updated;
  static constexpr auto Fields() {
    using M = serverModel;
    return tf::Fields(tf::Field("id", &M::id), tf::Field("name", &M::name), tf::Field("image_id", &M::image_id),
                      tf::Field("flavor_id", &M::flavor_id), tf::Field("key_pair", &M::key_pair),
                      tf::Field("user_data", &M::user_data), tf::Field("networks", &M::networks),
                      tf::Field("security_groups", &M::security_groups), tf::Field("tags", &M::tags),
                      tf::Field("status", &M::status), tf::Field("addresses", &M::addresses),
                      tf::Field("created", &M::created), tf::Field("updated", &M::updated));
  }
};

// The texts of a list or set of strings; empty while it is null or unknown.
std::vector<std::string> Strings(const tf::Value& v, const char* attr, tf::Diagnostics& diags) {
  std::vector<std::string> out;
  if (!v.IsKnown()) return out;
  for (const tf::Value& e : v.Elements()) {
    if (!e.IsKnown()) {
      diags.AddAttributeError(tf::Path::Root(attr), "Value Conversion Error",
                              "An element of the list is null or not known yet; only known strings can be sent.");
      return {};
    }
    out.push_back(e.AsString());
  }
  return out;
}

tf::Value StringSet(const std::vector<std::string>& items) {
  std::vector<tf::Value> elems;
  for (const std::string& s : items) elems.push_back(tf::Value::String(s));
  return tf::Value::Set(tf::Type::String(), std::move(elems));
}

bool IsVerifyResize(const std::string& status) { return EqualFold(status, "VERIFY_RESIZE"); }

// The compute service lists the floating addresses that sit on a server's ports among its
// addresses. They belong to their floating IPs, which come and go in the same apply as a change
// of the server, so `addresses` holds only what the server's own ports carry: a value no other
// resource moves.
bool IsFloating(const client::ServerAddress& a) { return EqualFold(a.Type, "floating"); }

// The read-back. user_data, networks and security_groups are never reported: state keeps what
// was configured. The answer's tag list replaces the set (the client reads servers with the
// microversion that reports tags, so an empty list means no tags). A server waiting in
// VERIFY_RESIZE keeps the flavor the model holds: the resize is not done until it is confirmed,
// so one whose confirmation failed shows in the next plan again.
void applyServer(serverModel& m, const client::Server& s) {
  m.name = tf::String(s.Name);
  m.status = tf::String(s.Status);
  const bool unconfirmed = IsVerifyResize(s.Status) && m.flavor_id.IsKnown();
  if (!s.FlavorID.empty() && !unconfirmed) m.flavor_id = tf::String(s.FlavorID);
  if (!s.ImageID.empty()) m.image_id = tf::String(s.ImageID);
  if (!s.KeyName.empty()) m.key_pair = tf::String(s.KeyName);
  m.tags = StringSet(s.Tags);
  std::vector<std::pair<std::string, tf::Value>> nets;
  for (const auto& [network, addrs] : s.Addresses) {
    std::vector<tf::Value> list;
    for (const client::ServerAddress& a : addrs)
      if (!IsFloating(a)) list.push_back(tf::Value::String(a.Address));
    nets.emplace_back(network, tf::Value::List(tf::Type::String(), std::move(list)));
  }
  m.addresses = tf::Value::Map(tf::Type::List(tf::Type::String()), std::move(nets));
  // An answer without timestamps leaves them null rather than unknown.
  if (!s.Created.empty()) m.created = tf::String(s.Created);
  else if (m.created.IsUnknown()) m.created = tf::String::Null();
  if (!s.Updated.empty()) m.updated = tf::String(s.Updated);
  else if (m.updated.IsUnknown()) m.updated = tf::String::Null();
}

class serverResource final : public ModelResource<serverModel> {
 public:
  serverResource() : ModelResource("server") {}

  void Schema(tf::SchemaResponse& resp) override {
    const tf::Type str = tf::Type::String();
    const auto replace = tf::RequiresReplace();
    resp.schema.description =
        "Manages an ZE5 compute instance (W1, Nova via the /v1/openstack/compute proxy): `POST`, `GET`, "
        "`PUT` and `DELETE` on `/v1/openstack/compute/v2.1/servers`. Create waits for the `ACTIVE` "
        "status and delete waits for the server to disappear. `image_id` and `flavor_id` take API ids, "
        "which the `ze5_images` and `ze5_flavors` lookups resolve from names. Tag calls use compute "
        "microversion 2.52, whose header the API proxy forwards.";
    resp.schema.attributes = {
        {.name = "id", .type = str, .computed = true, .description = "The Nova server id.",
         .plan_modifiers = {tf::UseStateForUnknown()}},
        {.name = "name", .type = str, .required = true, .description = "The instance name (updatable in place)."},
        {.name = "image_id", .type = str, .required = true,
         .description = "The Glance image id to boot from. Changing it replaces the server (rebuild is not "
                        "part of the v1 API surface).",
         .plan_modifiers = {replace}},
        {.name = "flavor_id", .type = str, .required = true,
         .description = "The flavor id. A change resizes the server in place: the provider issues the resize, "
                        "waits for `VERIFY_RESIZE` and confirms it, because an unconfirmed resize blocks every "
                        "later action on the server. Resizes made outside the provider keep the console's "
                        "manual confirm or revert, unless the configured flavor is the one they wait on: the "
                        "next apply that changes the flavor to it confirms them."},
        {.name = "key_pair", .type = str, .optional = true,
         .description = "The SSH keypair name to inject. Changing it replaces the server (Nova has no keypair "
                        "update path).",
         .plan_modifiers = {replace}},
        {.name = "user_data", .type = str, .optional = true,
         .description = "cloud-init user data. Changing it replaces the server (Nova never returns it; state "
                        "keeps the configured value).",
         .plan_modifiers = {replace}},
        {.name = "networks", .type = tf::Type::List(str), .optional = true,
         .description = "Ordered Neutron network ids to attach (empty = the cloud's default networking). "
                        "Changing the list replaces the server.",
         .plan_modifiers = {replace}},
        {.name = "security_groups", .type = tf::Type::List(str), .optional = true,
         .description = "Security-group names, not ids (the create body takes names; reference one as "
                        "`ze5_security_group.web.name`). Left out, the server joins the platform's `default` "
                        "group, which denies all ingress. A change replaces the server: the API offers no "
                        "way to add or remove groups, and a silent no-op would be worse. The platform does "
                        "not report the launch groups back, so state keeps the configured list.",
         .plan_modifiers = {replace}},
        // Kept while unknown: an unconfigured set would otherwise plan unknown on every change and
        // the update would clear tags set elsewhere.
        {.name = "tags", .type = tf::Type::Set(str), .optional = true, .computed = true,
         .description = "Server tags (Nova microversion 2.26+; updated in place via `PUT servers/{id}/tags`).",
         .plan_modifiers = {tf::UseStateForUnknown()}},
        {.name = "status", .type = str, .computed = true,
         .description = "The Nova task status (ACTIVE, SHUTOFF, ERROR, …)."},
        // Kept through the in-place changes (rename, resize, tags), which keep the ports: a
        // resize must not churn the balancer members or records fed an address. Only the
        // replacement (a new `networks`) gives new ports; an interface attached outside shows at
        // the next refresh.
        {.name = "addresses", .type = tf::Type::Map(tf::Type::List(str)), .computed = true,
         .description = "Network name → the fixed addresses of the server's ports on it (Nova's addresses "
                        "map without the floating addresses, which each `ze5_floating_ip` reports as its "
                        "`address`).",
         .plan_modifiers = {tf::UseStateForUnknown()}},
        {.name = "created", .type = str, .computed = true, .description = "Creation timestamp (Nova).",
         .plan_modifiers = {tf::UseStateForUnknown()}},
        {.name = "updated", .type = str, .computed = true, .description = "Last-update timestamp (Nova)."},
    };
  }

  void OnCreate(const Context& ctx, const tf::CreateRequest&, serverModel& m, tf::CreateResponse& resp) override {
    const auto networks = Strings(m.networks, "networks", resp.diags);
    const auto groups = Strings(m.security_groups, "security_groups", resp.diags);
    const auto tags = Strings(m.tags, "tags", resp.diags);
    if (resp.diags.HasError()) return;
    auto made = client_->ServerCreate(ctx, m.name.Get(), m.image_id.Get(), m.flavor_id.Get(), m.key_pair.Get(),
                                      m.user_data.Get(), networks, tags, groups);
    if (!made)
      return CreateAnswerLost(
          resp.diags, "Error creating server", made.error(), TypeName(), "server " + Quote(m.name.Get()),
          "the ze5_server lookup by name shows it, GET /v1/openstack/compute/v2.1/servers?name=" + m.name.Get() +
              " too");
    m.id = tf::String(made->ID);
    if (auto st = client_->WaitServerStatus(ctx, made->ID, {"ACTIVE"}); !st)
      return CreateFailed(m, resp, "Error waiting for server to become ACTIVE", st.error());
    auto got = client_->ServerGet(ctx, made->ID);
    if (!got) return CreateFailed(m, resp, "Error reading server after create", got.error());
    applyServer(m, *got);
    resp.state.Set(m, resp.diags);
  }

  void OnRead(const Context& ctx, serverModel& m, tf::ReadResponse& resp) override {
    auto got = client_->ServerGet(ctx, m.id.Get());
    if (!ReadFound(got, resp, "Error reading server")) return;
    if (client::IsServerGoing(got->Status)) return resp.state.RemoveResource();  // deleted, or soon
    applyServer(m, *got);
    resp.state.Set(m, resp.diags);
  }

  // Rename, then resize with its confirmation, then tags; the first failure ends the update and
  // the steps already done stay done.
  void OnUpdate(const Context& ctx, const tf::UpdateRequest&, serverModel& plan, serverModel& prior,
                tf::UpdateResponse& resp) override {
    const std::string& id = prior.id.Get();
    if (plan.name != prior.name) {
      if (auto st = client_->ServerRename(ctx, id, plan.name.Get()); !st)
        return AddCallError(resp.diags, "Error renaming server", st.error());
    }
    if (plan.flavor_id != prior.flavor_id) {
      // A resize to the planned flavor that waits unconfirmed (an earlier apply's, or one made
      // elsewhere) is confirmed now; the platform refuses a second resize while one waits. Read
      // every time: state's status may be older than the server's.
      auto got = client_->ServerGet(ctx, id);
      if (!got) return AddCallError(resp.diags, "Error reading server before resize", got.error());
      // Compute refuses a resize while an earlier change (a build, a resize, a reboot; an
      // interrupted apply's or one made elsewhere) still runs: wait for it, then look again.
      if (client::IsServerBusy(got->Status)) {
        if (auto settled = client_->WaitServerSettled(ctx, id); !settled)
          return AddCallError(resp.diags, "Error waiting for the server to finish its change in progress",
                              settled.error());
        got = client_->ServerGet(ctx, id);
        if (!got) return AddCallError(resp.diags, "Error reading server before resize", got.error());
      }
      const bool waiting = IsVerifyResize(got->Status) && got->FlavorID == plan.flavor_id.Get();
      if (!waiting) {
        if (auto st = client_->ServerResize(ctx, id, plan.flavor_id.Get()); !st)
          return AddCallError(resp.diags, "Error resizing server", st.error());
        if (auto st = client_->WaitServerStatus(ctx, id, {"VERIFY_RESIZE"}); !st)
          return AddCallError(resp.diags, "Server did not reach VERIFY_RESIZE", st.error());
      }
      if (auto st = client_->ServerConfirmResize(ctx, id); !st)
        return AddCallError(resp.diags, "Error confirming resize", st.error());
      if (auto st = client_->WaitServerStatus(ctx, id, {"ACTIVE"}); !st)
        return AddCallError(resp.diags, "Server did not return to ACTIVE after resize", st.error());
    }
    // Planned tags that are not known say nothing about the wanted tags: leave the server's alone.
    if (!plan.tags.IsUnknown() && plan.tags != prior.tags) {
      const auto tags = Strings(plan.tags, "tags", resp.diags);
      if (resp.diags.HasError()) return;
      auto st = client_->ServerSetTags(ctx, id, tags);
      // Refused while a change made elsewhere still runs: once it is done, sent again (the
      // refusal changed nothing).
      if (!st && client::IsConflict(st.error())) {
        if (auto settled = client_->WaitServerSettled(ctx, id); !settled)
          return AddCallError(resp.diags, "Error waiting for the server to finish its change in progress",
                              settled.error());
        st = client_->ServerSetTags(ctx, id, tags);
      }
      if (!st) return AddCallError(resp.diags, "Error updating server tags", st.error());
    }
    plan.id = prior.id;
    auto got = client_->ServerGet(ctx, id);
    if (!got) return AddCallError(resp.diags, "Error reading server after update", got.error());
    applyServer(plan, *got);
    resp.state.Set(plan, resp.diags);
  }

  void OnDelete(const Context& ctx, serverModel& m, tf::DeleteResponse& resp) override {
    if (!DeleteGone(client_->ServerDelete(ctx, m.id.Get()), resp.diags, "Error deleting server")) return;
    if (auto st = client_->WaitServerDeleted(ctx, m.id.Get()); !st)
      AddCallError(resp.diags, "Error waiting for server deletion", st.error());
  }
};

}  // namespace

std::unique_ptr<tf::Resource> NewServerResource() { return std::make_unique<serverResource>(); }

}  // namespace ze5::provider
