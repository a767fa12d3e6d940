// ze5_loadbalancer: the schema and the framework operations. Create records state as soon as
// the balancer exists and again after each later step, so that a failure leaves it tracked and
// the next apply retries only what is missing. The optional steps (managed group, public face)
// warn when they fail on create; the read-back then finds them off and the next apply adds them.
#include "provider/loadbalancer.h"

#include <set>

#include "client/waits.h"
#include "framework/plan_modifier.h"
#include "framework/validator.h"
#include "provider/provider.h"

namespace ze5::provider {
namespace {

bool HasText(const tf::String& s) { return s.IsKnown() && !s.Get().empty(); }

const std::vector<loadBalancerListenerModel>& Listeners(const loadBalancerModel& m) {
  static const std::vector<loadBalancerListenerModel> none;
  return m.listeners ? *m.listeners : none;
}
const std::vector<loadBalancerMemberModel>& Members(const loadBalancerModel& m) {
  static const std::vector<loadBalancerMemberModel> none;
  return m.members ? *m.members : none;
}

// The three checks of a plan, before any call. False when one failed.
bool ValidPlan(const loadBalancerModel& m, bool creating, tf::Diagnostics& diags) {
  const std::string ending = creating ? ". Nothing was created." : ". Nothing was changed.";
  if (!Members(m).empty() && Listeners(m).empty()) {
    diags.AddError("members declared without a listener",
                   creating ? "A member is only reachable through a listener's pool, so this configuration would "
                              "build a load balancer that answers on no port at all. Add at least one listener. "
                              "Nothing was created."
                            : "Removing the last listener while keeping members would leave backends attached to "
                              "nothing. Nothing was changed.");
    return false;
  }
  if (std::string e = lbHealthError(m.health_monitor); !e.empty()) {
    diags.AddError("invalid health_monitor", e + ending);
    return false;
  }
  if (std::string e = lbInternetFacingError(m); !e.empty()) {
    diags.AddError("invalid internet_facing", e + ending);
    return false;
  }
  return true;
}

// The same three checks when the host validates the configuration, so that a plan the apply
// would refuse fails before any call. The configuration holds no schema defaults: an unset
// listener protocol is the default TCP, and an unset monitor or monitor field the default one.
// A value a check reads that is still unknown leaves that check to the apply.
std::string membersNeedAListener(const loadBalancerModel& config) {
  if (Members(config).empty() || !Listeners(config).empty()) return "";
  return "A member is only reachable through a listener's pool, so this configuration would build a load balancer "
         "that answers on no port at all. Add at least one listener.";
}

std::string healthInBounds(const loadBalancerModel& config) {
  if (const auto& hm = config.health_monitor;
      hm && (hm->enabled.IsUnknown() || hm->delay.IsUnknown() || hm->timeout.IsUnknown() || hm->max_retries.IsUnknown()))
    return "";
  const std::string e = lbHealthError(config.health_monitor);
  return e.empty() ? e : e + ".";
}

std::string publishable(const loadBalancerModel& config) {
  if (!lbWantsPublic(config) || config.name.IsUnknown()) return "";
  loadBalancerModel m = config;
  if (m.listeners)
    for (loadBalancerListenerModel& l : *m.listeners) {
      if (l.protocol.IsUnknown() || l.port.IsUnknown()) return "";
      if (l.protocol.IsNull()) l.protocol = tf::String("TCP");
    }
  const std::string e = lbInternetFacingError(m);
  return e.empty() ? e : e + ".";
}

// The listener protocols the driver balances (layer 4), in the service's capitals. A protocol
// the state already holds was taken by the service and stays.
std::shared_ptr<const tf::PlanModifier> layerFourProtocol() {
  static const auto m = tf::CheckNewValue(tf::OneOf({"TCP", "UDP", "SCTP"}));
  return m;
}

// security_group_id plans null whenever the configuration opts out of the managed group, so
// that a group a failed attach left tracked shows as a change and the update removes it.
class NoGroupWhenOptedOut final : public tf::PlanModifier {
 public:
  std::string Description() const override {
    return "Plans no security group when manage_security_group is configured false.";
  }
  void Modify(const tf::PlanModifyRequest& req, tf::PlanModifyResponse& resp) const override {
    if (req.destroying || !req.resource_config || req.resource_config->IsNull()) return;
    const tf::Value* wanted = req.resource_config->Attribute("manage_security_group");
    if (wanted && wanted->IsKnown() && !wanted->IsNull() && !wanted->AsBool()) resp.plan = tf::Value::Null(req.plan.type());
  }
};

// The public face's values in a plan that changes the balancer. While it publishes before and
// after, and none of `moves` changes, they are its own (its floating IP, its exposure) and only
// a change outside moves them, which the refresh shows: the plan keeps the state's value and the
// update gives it back. A null in state is left unknown, since the publish sets it (a state
// written before the value was kept). Not publishing, the floating IP on the VIP port and the
// exposure shown for it may be another resource's, which the same apply can remove or make:
// unknown, except with `nullWhileUnpublished`, a value only the balancer's own publish sets,
// which stays null.
class KeptWhilePublished final : public tf::PlanModifier {
 public:
  KeptWhilePublished(std::vector<std::string> moves, bool nullWhileUnpublished)
      : moves_(std::move(moves)), nullWhileUnpublished_(nullWhileUnpublished) {}
  std::string Description() const override {
    return "Keeps the public face's value while the load balancer stays published.";
  }
  void Modify(const tf::PlanModifyRequest& req, tf::PlanModifyResponse& resp) const override {
    if (!tf::PriorMayStandIn(req, resp) || !tf::NoneChanges(req, moves_)) return;
    const bool before = Publishes(req.resource_prior), after = Publishes(req.resource_plan);
    if (before && after && !req.state.IsNull()) resp.plan = req.state;
    if (!before && !after && nullWhileUnpublished_ && req.state.IsNull()) resp.plan = req.state;
  }

 private:
  static bool Publishes(const tf::Value* object) {
    const tf::Value* v = object->Attribute("internet_facing");
    return v && v->IsKnown() && !v->IsNull() && v->AsBool();
  }
  std::vector<std::string> moves_;
  bool nullWhileUnpublished_;
};

std::shared_ptr<const tf::PlanModifier> keptWhilePublished(std::vector<std::string> moves,
                                                           bool nullWhileUnpublished = false) {
  return std::make_shared<KeptWhilePublished>(std::move(moves), nullWhileUnpublished);
}

// Diagnostics of a read-back joined to the response's; true when they hold an error.
bool Failed(tf::Diagnostics& into, const tf::Diagnostics& from) {
  for (const tf::Diagnostic& d : from) into.Add(d);
  return from.HasError();
}

}  // namespace

void loadBalancerResource::Schema(tf::SchemaResponse& resp) {
  const tf::Type str = tf::Type::String();
  const tf::Type num = tf::Type::Number();
  const tf::Type boolean = tf::Type::Bool();
  const tf::Value healthDefault = tf::Value::ObjectFrom(
      tf::Type::Object(lbHealthMonitorAttrTypes),
      {{"enabled", tf::Value::Bool(true)},
       {"delay", tf::Value::Number(5)},
       {"timeout", tf::Value::Number(3)},
       {"max_retries", tf::Value::Number(3)}});
  resp.schema.description =
      "Manages an ZE5 load balancer (Octavia with the OVN provider driver).\n\n"
      "The OVN driver balances TCP and UDP only (layer 4, no TLS termination, no layer-7 rules). Each listener "
      "gets a pool of its own with a health monitor, and every member joins every listener's pool. Every change "
      "below the balancer waits for it to read `ACTIVE` again.\n\n"
      "Unless `manage_security_group` is false, the resource keeps a security group named `<name>-lb` on the VIP "
      "port, beside the port's other groups, with one inbound rule per listener port. Rules are added to that "
      "group but never removed: a rule narrowed or added by hand stays, and the rule of a removed listener "
      "outlives it. Destroying the load balancer deletes the group.\n\n"
      "With `internet_facing`, the VIP is published through a floating IP from the `provider-network` pool on "
      "the VIP port and an edge exposure named after the load balancer that targets it on one TCP listener port "
      "(443 when there is one, else the lowest). UDP listeners cannot be published. A floating IP already on the "
      "VIP port is adopted by the publish, and it is released with the load balancer or when `internet_facing` "
      "is switched off, also when another resource put it there, unless edge exposures of others still target "
      "it. While not published, what sits on the VIP port is whoever put it there's and is left alone.\n\n"
      "The group and the floating IP carry descriptions this resource writes, so that a load balancer deleted "
      "outside is made again with its own leftovers (one group, and the floating IP with the exposure on it), "
      "and a replacement made before the old one goes takes the face over.\n\n"
      "Import takes the load balancer's id.";
  resp.schema.attributes = {
      {.name = "id", .type = str, .computed = true, .description = "The platform's load-balancer id.",
       .plan_modifiers = {tf::UseStateForUnknown()}},
      {.name = "name", .type = str, .required = true,
       .description = "The balancer's name, changed in place. It is also the stem of the names of the listeners, "
                      "pools and monitors created afterwards, of the managed security group (`<name>-lb`) and of "
                      "the edge exposure (whose hostname carries it)."},
      {.name = "description", .type = str, .optional = true, .description = "Free text, changed in place."},
      {.name = "vip_subnet_id", .type = str, .required = true,
       .description = "The tenant subnet on which the VIP is allocated, also the subnet given to every member. "
                      "A change replaces the load balancer.",
       .plan_modifiers = {tf::RequiresReplace()}},
      {.name = "listeners",
       .nesting = tf::Nesting::Set,
       .attributes = {{.name = "protocol", .type = str, .optional = true, .computed = true,
                       .description = "`TCP` (the default), `UDP` or `SCTP`, in capitals as the load-balancing "
                                      "service takes them; another protocol is refused at plan for a new "
                                      "listener.",
                       // A changed protocol deletes the listener's tree before the new one is
                       // built, so a protocol the driver does not balance, or a spelling the
                       // service stores otherwise, is stopped before that delete.
                       .plan_modifiers = {layerFourProtocol()},
                       .default_value = tf::Value::String("TCP"),
                       .validators = {tf::Matches("[A-Za-z][A-Za-z0-9_-]*", "must be a protocol name")}},
                      {.name = "port", .type = num, .required = true,
                       .description = "The port on which the VIP listens, 1 to 65535.",
                       .validators = {tf::Between(1, 65535)}}},
       .optional = true,
       .description = "The protocol/port pairs on which the VIP answers. A change of a listener's protocol or "
                      "port deletes its tree and builds a new one."},
      {.name = "members",
       .nesting = tf::Nesting::Set,
       .attributes = {{.name = "address", .type = str, .required = true,
                       .description = "The backend's IP address (IPv4 or IPv6) on the VIP subnet.",
                       .validators = {tf::NotEmpty(), tf::IPAddress()}},
                      {.name = "port", .type = num, .required = true,
                       .description = "The port on which the backend listens, 1 to 65535.",
                       .validators = {tf::Between(1, 65535)}}},
       .optional = true,
       .description = "The backends of the whole load balancer; every member joins every listener's pool. "
                      "Members need at least one listener (checked at plan).",
       .validators = {PlanCheck("members declared without a listener", &membersNeedAListener)}},
      {.name = "health_monitor",
       .nesting = tf::Nesting::Single,
       .attributes = {{.name = "enabled", .type = boolean, .optional = true, .computed = true,
                       .description = "False removes the probe.", .default_value = tf::Value::Bool(true)},
                      {.name = "delay", .type = num, .optional = true, .computed = true,
                       .description = "Seconds between probes (at least 1).", .default_value = tf::Value::Number(5)},
                      {.name = "timeout", .type = num, .optional = true, .computed = true,
                       .description = "Seconds before one probe counts as failed (at least 1).",
                       .default_value = tf::Value::Number(3)},
                      {.name = "max_retries", .type = num, .optional = true, .computed = true,
                       .description = "Consecutive failures before a member leaves rotation, and successes "
                                      "before it rejoins (1 to 10).",
                       .default_value = tf::Value::Number(3)}},
       .optional = true,
       .computed = true,
       .description = "The probe every listener's pool runs against every member; its type follows the "
                      "listener's protocol. An enabled monitor outside its bounds is refused at plan.",
       .default_value = healthDefault,
       .validators = {PlanCheck("invalid health_monitor", &healthInBounds)}},
      {.name = "manage_security_group", .type = boolean, .optional = true, .computed = true,
       .description = "Whether the resource builds and keeps the `<name>-lb` security group that opens the "
                      "listener ports on the VIP port (default true). Without it the VIP refuses traffic until a "
                      "group of your own allows it.",
       .default_value = tf::Value::Bool(true)},
      {.name = "internet_facing", .type = boolean, .optional = true, .computed = true,
       .description = "Whether the VIP is published through a floating IP and an edge exposure (default false). "
                      "Needs a TCP listener and no UDP listener (checked at plan).",
       .default_value = tf::Value::Bool(false),
       .validators = {PlanCheck("invalid internet_facing", &publishable)}},
      {.name = "vip_address", .type = str, .computed = true, .description = "The VIP address on the tenant subnet.",
       .plan_modifiers = {tf::UseStateForUnknown()}},
      {.name = "vip_port_id", .type = str, .computed = true, .description = "The networking port that carries the VIP.",
       .plan_modifiers = {tf::UseStateForUnknown()}},
      {.name = "provisioning_status", .type = str, .computed = true,
       .description = "The platform's provisioning status (`ACTIVE`, `PENDING_UPDATE`, `ERROR`, ...)."},
      {.name = "operating_status", .type = str, .computed = true,
       .description = "The platform's operating status (`ONLINE`, `OFFLINE`, `DEGRADED`, ...)."},
      {.name = "security_group_id", .type = str, .computed = true,
       .description = "The managed security group on the VIP port; null when there is none. After an attach "
                      "that stopped half-way it keeps the id of the group built but not yet complete or on the "
                      "port, which the next apply completes, or removes when `manage_security_group` is false.",
       .plan_modifiers = {tf::UseStateUnlessChanged({"manage_security_group"}), std::make_shared<NoGroupWhenOptedOut>()}},
      // Listener and member changes leave the face as it is (a new public port replaces the
      // exposure under the same name, hence the same hostname); only the switch, and for the
      // hostname the name it carries, move these.
      {.name = "floating_ip_address", .type = str, .computed = true,
       .description = "The floating IP on the VIP port; null when there is none.",
       .plan_modifiers = {keptWhilePublished({})}},
      {.name = "public_hostname", .type = str, .computed = true,
       .description = "The hostname of the edge exposure shown for that floating IP; null when there is none.",
       .plan_modifiers = {keptWhilePublished({"name"})}},
      {.name = "public_status", .type = str, .computed = true,
       .description = "That exposure's status (`pending` until the edge has wired the hostname, `active` "
                      "afterwards); null when there is none."},
      {.name = "public_exposure_id", .type = str, .computed = true,
       .description = "The id of the edge exposure this load balancer published (made, or adopted under its "
                      "derived name while `internet_facing`); kept while that exposure exists, also after its "
                      "floating IP was released outside, so that the next publish or the destroy removes it, "
                      "and dropped once the exposure's address sits on another port. Null when there is none.",
       // A new public port (from the listeners) replaces the exposure, and with it the id.
       .plan_modifiers = {keptWhilePublished({"name", "listeners"}, true)}},
  };
}

tf::Diagnostics loadBalancerResource::applyTree(const Context& ctx, loadBalancerModel& m) const {
  tf::Diagnostics diags = applyOctaviaTree(ctx, m);
  if (!diags.HasError())
    for (const tf::Diagnostic& d : applyPublicFacet(ctx, m)) diags.Add(d);
  return diags;
}

void loadBalancerResource::OnCreate(const Context& ctx, const tf::CreateRequest&, loadBalancerModel& m,
                                    tf::CreateResponse& resp) {
  if (!ValidPlan(m, true, resp.diags)) return;
  const auto plannedListeners = m.listeners;
  const auto plannedMembers = m.members;
  const std::vector<loadBalancerListenerModel> listeners = sortedListeners(Listeners(m));
  const std::vector<loadBalancerMemberModel> members = sortedMembers(Members(m));
  const bool wantsPublic = lbWantsPublic(m);
  const bool managesGroup = lbManagesSecurityGroup(m);

  auto made = client_->LoadBalancerCreate(ctx, m.name.Get(), m.vip_subnet_id.Get(), m.description.Get());
  if (!made)
    return CreateAnswerLost(
        resp.diags, "Error creating load balancer", made.error(), TypeName(), "load balancer " + Quote(m.name.Get()),
        "GET /v1/openstack/load-balancer/v2/lbaas/loadbalancers?name=" + m.name.Get() + " shows it");

  // Tracked from here on. Nothing below the balancer exists yet, and no planned value may stay
  // unknown in a state the host keeps.
  m.id = tf::String(made->ID);
  m.listeners.reset();
  m.members.reset();
  m.manage_security_group = tf::Bool(false);
  m.internet_facing = tf::Bool(false);
  m.security_group_id = tf::String::Null();
  m.floating_ip_address = tf::String::Null();
  m.public_hostname = tf::String::Null();
  m.public_status = tf::String::Null();
  m.public_exposure_id = tf::String::Null();
  applyLoadBalancerObject(m, *made);
  resp.state.Set(m, resp.diags);

  if (auto st = waitActive(ctx, made->ID); !st)
    return AddCallError(resp.diags, "Error waiting for the load balancer to become ACTIVE", st.error());
  for (const loadBalancerListenerModel& l : listeners) {
    if (auto st = createListenerTree(ctx, made->ID, m.name.Get(), m.vip_subnet_id.Get(), l, members, m.health_monitor);
        !st)
      return AddCallError(resp.diags, "Error building the load-balancer listener", st.error());
  }
  // The read-back starts from the plan's sets, whose spelling it keeps.
  m.listeners = plannedListeners;
  m.members = plannedMembers;
  if (Failed(resp.diags, applyTree(ctx, m))) return;
  resp.state.Set(m, resp.diags);

  // A failed optional step is a warning, and the result carries the planned value for it: the
  // host refuses a successful create that differs from its plan and keeps a failed one tainted,
  // which would replace the whole balancer (and move the VIP) on the next apply. The next
  // refresh reads the facet back as off, so the next plan shows it switching on and the next
  // apply retries only that hop, in place.
  if (managesGroup) {
    auto st = attachSecurityGroup(ctx, m);
    m.manage_security_group = tf::Bool(true);
    resp.state.Set(m, resp.diags);
    if (!st)
      resp.diags.AddWarning("The load balancer was created but its listener ports were not opened",
                            lbSecurityGroupFailure(m, st.error()));
  } else {
    resp.diags.AddWarning("The load balancer's listener ports are not open", lbSecurityGroupOptOut(m));
  }

  if (wantsPublic) {
    auto st = attachPublicFacet(ctx, m, nullptr);
    m.internet_facing = tf::Bool(true);
    resp.state.Set(m, resp.diags);
    if (!st) resp.diags.AddWarning("The load balancer was created but not published", lbPublishFailure(m, st.error()));
  }
}

void loadBalancerResource::OnRead(const Context& ctx, loadBalancerModel& m, tf::ReadResponse& resp) {
  auto got = client_->LoadBalancerGet(ctx, m.id.Get());
  if (!ReadFound(got, resp, "Error reading load balancer")) return;
  // On its way out (deleted elsewhere, or an interrupted destroy): gone, so the next plan makes
  // it again rather than keep what the platform is removing.
  if (client::IsLoadBalancerGoing(got->ProvisioningStatus)) {
    if (HasText(m.security_group_id))
      resp.diags.AddWarning("The load balancer's security group may remain",
                            "The load balancer " + m.id.Get() + " is being deleted (" + got->ProvisioningStatus +
                                "), so it leaves the state; the security group " + m.security_group_id.Get() +
                                " that opened its listener ports is not deleted with it. Remove it with `ze5 "
                                "network sg delete " +
                                m.security_group_id.Get() + "` once the load balancer is gone.");
    return resp.state.RemoveResource();
  }
  if (Failed(resp.diags, applyTree(ctx, m))) return;
  if (Failed(resp.diags, applySecurityGroupFacet(ctx, m))) return;
  resp.state.Set(m, resp.diags);
}

void loadBalancerResource::OnUpdate(const Context& ctx, const tf::UpdateRequest&, loadBalancerModel& m,
                                    loadBalancerModel& prior, tf::UpdateResponse& resp) {
  if (!ValidPlan(m, false, resp.diags)) return;
  const loadBalancerModel planned = m;
  const std::string id = prior.id.Get();
  m.id = prior.id;
  m.vip_port_id = prior.vip_port_id;
  m.security_group_id = prior.security_group_id;
  m.public_exposure_id = prior.public_exposure_id;  // until the face's steps say otherwise

  // A change still under way (an earlier apply's, or one made elsewhere) makes the service
  // refuse every write: let it finish first.
  auto settled = client_->WaitLoadBalancerSettled(ctx, id);
  if (!settled)
    return AddCallError(resp.diags, "Error waiting for the load balancer to finish its change in progress",
                        settled.error());
  if (client::IsLoadBalancerGoing(settled->ProvisioningStatus))
    return resp.diags.AddError("Error updating load balancer",
                               "The load balancer " + id + " is being deleted (" + settled->ProvisioningStatus +
                                   "); nothing was changed. The next plan creates it anew.");

  if (m.name != prior.name || m.description != prior.description) {
    // The description is always sent, so that removing it clears it on the platform too.
    if (auto st = client_->LoadBalancerSet(ctx, id, m.name.Get(), m.description.Get()); !st)
      return AddCallError(resp.diags, "Error updating load balancer", st.error());
    if (auto st = waitActive(ctx, id); !st)
      return AddCallError(resp.diags, "Error waiting for the load-balancer update", st.error());
  }

  auto current = listenerTree(ctx, id);
  if (!current) return AddCallError(resp.diags, "Error reading the load balancer for the listener diff", current.error());
  std::map<std::string, loadBalancerListenerModel> wanted;
  for (const loadBalancerListenerModel& l : Listeners(m)) wanted[lbListenerKey(l.protocol.Get(), l.port.Get())] = l;
  // Make before break: a new listener is built whole (pool, monitor, members) before the
  // listeners that go are removed, unless it takes the port of one that goes, which the service
  // refuses to share: that one is built after the removal.
  std::set<std::int64_t> goingPorts;
  for (const auto& [key, l] : *current)
    if (!wanted.contains(key)) goingPorts.insert(l.ProtocolPort);
  auto build = [&](const loadBalancerListenerModel& l) {
    return createListenerTree(ctx, id, m.name.Get(), m.vip_subnet_id.Get(), l, Members(m), m.health_monitor);
  };
  for (const auto& [key, l] : wanted)
    if (!current->contains(key) && !goingPorts.contains(l.port.Get()))
      if (auto st = build(l); !st) return AddCallError(resp.diags, "Error adding a load-balancer listener", st.error());
  for (const auto& [key, l] : *current)
    if (!wanted.contains(key))
      if (auto st = deleteListenerTree(ctx, id, l); !st)
        return AddCallError(resp.diags, "Error removing a load-balancer listener", st.error());
  for (const auto& [key, l] : wanted)
    if (!current->contains(key) && goingPorts.contains(l.port.Get()))
      if (auto st = build(l); !st) return AddCallError(resp.diags, "Error adding a load-balancer listener", st.error());
  for (auto& [key, l] : *current) {
    if (!wanted.contains(key)) continue;
    if (auto st = completeListenerPool(ctx, id, l); !st)
      return AddCallError(resp.diags, "Error adding a load-balancer listener", st.error());
    if (auto st = syncMembers(ctx, id, l, m.vip_subnet_id.Get(), Members(m)); !st)
      return AddCallError(resp.diags, "Error updating the load-balancer members", st.error());
    if (auto st = syncHealthMonitor(ctx, id, l, m.health_monitor); !st)
      return AddCallError(resp.diags, "Error updating the load-balancer health monitor", st.error());
  }

  // The managed group. A failed attach or detach is an error rather than a warning: the plan
  // promised the new value, and state keeps the one that holds.
  if (lbManagesSecurityGroup(m)) {
    auto st = attachSecurityGroup(ctx, m);
    m.manage_security_group = tf::Bool(st.has_value());
    if (!st)
      resp.diags.AddError("The load balancer's listener ports were not opened", lbSecurityGroupFailure(m, st.error()));
  } else if (lbManagesSecurityGroup(prior) || HasText(prior.security_group_id)) {
    // Also a group that an earlier attach left half-done (state false with its id).
    auto st = detachSecurityGroup(ctx, prior.vip_port_id.Get(), prior.security_group_id.Get(),
                                  {prior.name.Get() + "-lb", m.name.Get() + "-lb"});
    if (!st) {
      m.manage_security_group = tf::Bool(true);
      m.security_group_id = prior.security_group_id;
      resp.diags.AddError("The load balancer's security group was not removed",
                          lbSecurityGroupDetachFailure(prior, st.error()));
    } else {
      m.manage_security_group = tf::Bool(false);
      m.security_group_id = tf::String::Null();
      resp.diags.AddWarning("The load balancer's listener ports are no longer open", lbSecurityGroupOptOut(m));
    }
  } else {
    m.manage_security_group = tf::Bool(false);
    m.security_group_id = tf::String::Null();
  }

  // The public face. A failed publish or unpublish is the update's error; the read-back after
  // it records what holds, and when that read-back fails too, its error follows the step's and
  // state keeps the prior values with what the facet steps made.
  const bool wantsPublic = lbWantsPublic(m);
  using Detail = std::string (*)(const loadBalancerModel&, const Err&);
  auto faceFailed = [&](bool internetFacing, const char* summary, Detail detail, const Err& err) {
    const tf::Diagnostics readBack = applyTree(ctx, m);
    resp.diags.AddError(summary, detail(m, err));
    if (Failed(resp.diags, readBack)) return keepFacets(prior, m, internetFacing, resp);
    m.internet_facing = tf::Bool(internetFacing);  // after the read-back, which judges only what it finds
    resp.state.Set(m, resp.diags);
  };
  if (wantsPublic) {
    if (auto st = attachPublicFacet(ctx, m, &prior); !st)
      return faceFailed(false, "Error publishing the load balancer", lbPublishFailure, st.error());
  } else if (lbWantsPublic(prior)) {
    auto kept = detachPublicFacet(ctx, prior.vip_port_id.Get(),
                                  {lbExposureName(prior.name.Get()), lbExposureName(m.name.Get())},
                                  prior.public_exposure_id.Get(), true);
    if (!kept) return faceFailed(true, "Error unpublishing the load balancer", lbDetachFailure, kept.error());
    if (!kept->empty()) resp.diags.AddWarning("The load balancer's floating IP was kept", *kept);
  }

  if (wantsPublic) {
    if (Failed(resp.diags, applyOctaviaTree(ctx, m))) return keepFacets(prior, m, true, resp);
    m.internet_facing = tf::Bool(true);
  } else if (Failed(resp.diags, applyTree(ctx, m))) {
    return keepFacets(prior, m, false, resp);  // not wished, or the unpublish took effect
  }
  // The facets' values the plan kept are the balancer's own, which only a change outside moves
  // (a floating IP released, a group deleted, seen by a plan without a refresh and repaired
  // here): the plan's value is given back, and the next refresh reads the platform's. After an
  // error, state keeps what holds (a group whose removal failed stays tracked).
  if (!resp.diags.HasError())
    for (tf::String loadBalancerModel::* kept :
         {&loadBalancerModel::security_group_id, &loadBalancerModel::floating_ip_address,
          &loadBalancerModel::public_hostname, &loadBalancerModel::public_exposure_id})
      if ((planned.*kept).IsKnown()) m.*kept = planned.*kept;
  resp.state.Set(m, resp.diags);
}

void loadBalancerResource::keepFacets(const loadBalancerModel& prior, const loadBalancerModel& m,
                                      bool internetFacing, tf::UpdateResponse& resp) const {
  // The read-back failed after the group step: the tree stays as state last knew it (the next
  // refresh reads it), but the group this update made or kept stays tracked.
  loadBalancerModel kept = prior;
  kept.manage_security_group = m.manage_security_group;
  kept.security_group_id = m.security_group_id;
  kept.internet_facing = tf::Bool(internetFacing);
  if (m.public_exposure_id.IsKnown()) kept.public_exposure_id = m.public_exposure_id;
  resp.state.Set(kept, resp.diags);
}

void loadBalancerResource::OnDelete(const Context& ctx, loadBalancerModel& m, tf::DeleteResponse& resp) {
  const std::string id = m.id.Get();
  if (lbWantsPublic(m) || HasText(m.floating_ip_address) || HasText(m.public_exposure_id)) {
    auto kept =
        detachPublicFacet(ctx, m.vip_port_id.Get(), {lbExposureName(m.name.Get())}, m.public_exposure_id.Get(),
                          lbWantsPublic(m));
    if (!kept) {
      resp.diags.AddWarning(
          "The load balancer's public facet may remain",
          "Cleaning up the edge exposure and floating IP behind " + id + " failed: " + kept.error().text() +
              ". The load balancer is deleted anyway; the exposure (public_hostname " + m.public_hostname.Get() +
              ") and the floating IP (" + m.floating_ip_address.Get() +
              ") may still exist and are billed \u2014 check `ze5 edge list` and `ze5 network fip list` and remove "
              "them by hand.");
    } else if (!kept->empty()) {
      resp.diags.AddWarning("The load balancer's floating IP was kept", *kept + " The load balancer itself is deleted.");
    }
  }

  const std::string groupID = m.security_group_id.Get();
  const std::string groupName = m.name.Get() + "-lb";
  bool ours = false;
  // Also when not managed: a group a failed attach left tracked, before or on the port.
  if (HasText(m.security_group_id)) {
    auto owned = securityGroupIsOurs(ctx, m);
    if (!owned) {
      resp.diags.AddWarning(
          "The load balancer's security group may remain",
          "Checking whether the security group " + groupID + " belongs to " + id + " failed: " + owned.error().text() +
              ". It was left alone rather than deleted on a guess \u2014 deleting a group the platform did not "
              "create takes the ingress rules off whatever else uses it. The load balancer is deleted anyway; check "
              "`ze5 network sg list` and remove " +
              groupID + " by hand if it is the " + Quote(groupName) + " group this load balancer made.");
    } else {
      ours = *owned;
    }
  }

  // A balancer already on its way out is only waited for; one busy with a change is deleted once
  // the change is done (the service refuses a delete while it runs).
  auto settled = client_->WaitLoadBalancerSettled(ctx, id);
  if (!settled && !IsNotFound(settled.error()))
    return AddCallError(resp.diags, "Error waiting for the load balancer to finish its change in progress",
                        settled.error());
  const bool going = !settled || client::IsLoadBalancerGoing(settled->ProvisioningStatus);
  if (!going && !DeleteGone(client_->LoadBalancerDelete(ctx, id), resp.diags, "Error deleting load balancer"))
    return;
  if (auto st = client_->WaitLoadBalancerDeleted(ctx, id); !st)
    return AddCallError(resp.diags, "Error waiting for the load-balancer deletion", st.error());

  if (!ours || resp.diags.HasError()) return;
  if (auto st = client_->SecurityGroupDelete(ctx, groupID); !st && !IsNotFound(st.error()))
    resp.diags.AddWarning("The load balancer's security group may remain",
                          "Deleting the security group " + groupID + " (" + groupName +
                              "), which this load balancer created to open its listener ports, failed: " +
                              st.error().text() +
                              ". The load balancer is deleted; the group may still exist. It costs nothing, but it "
                              "is litter \u2014 remove it with `ze5 network sg delete " +
                              groupID + "`.");
}

std::unique_ptr<tf::Resource> NewLoadBalancerResource() { return std::make_unique<loadBalancerResource>(); }

}  // namespace ze5::provider
