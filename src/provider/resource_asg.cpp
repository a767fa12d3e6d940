// ze5_asg: an autoscaling group of plain compute instances on the cluster factory, addressed by
// its name. The factory's own reconcile loop keeps the fleet between min and max, heals drift,
// scales on alarms and drains members before deleting them; the provider owns the intent (min,
// max, desired and the create-time settings) and reports what the factory observes.
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/elasticity.h"
#include "framework/plan_modifier.h"
#include "framework/validator.h"
#include "provider/documented_forms.h"
#include "provider/provider.h"
#include "provider/resource_base.h"
#include "provider/teardown_wait.h"

namespace ze5::provider {
namespace {

// A delete waits for the drain-first teardown: the group disappears only once its last
// instance is gone.
constexpr std::chrono::seconds asgTeardownTimeout = std::chrono::minutes(15);
constexpr std::chrono::seconds asgTeardownPollInterval = std::chrono::seconds(5);

struct asgModel {
  tf::String id, name, flavor, image, network_id;
  tf::Int64 min, max, desired;
  tf::String user_data, health_check_type;
  tf::Int64 health_check_port;
  tf::String lb_pool_id;
  tf::Int64 lb_pool_member_port;
  tf::String scale_out_alarm, scale_in_alarm;
  tf::Int64 cooldown_seconds, current;
  tf::String status;
  tf::Value degraded;  // list of strings; unknown while planned
  tf::String project_id, created_at;
  static constexpr auto Fields() {
    using M = asgModel;
    return tf::Fields(
        tf::Field("id", &M::id), tf::Field("name", &M::name), tf::Field("flavor", &M::flavor),
        tf::Field("image", &M::image), tf::Field("network_id", &M::network_id), tf::Field("min", &M::min),
        tf::Field("max", &M::max), tf::Field("desired", &M::desired), tf::Field("user_data", &M::user_data),
        tf::Field("health_check_type", &M::health_check_type), tf::Field("health_check_port", &M::health_check_port),
        tf::Field("lb_pool_id", &M::lb_pool_id), tf::Field("lb_pool_member_port", &M::lb_pool_member_port),
        tf::Field("scale_out_alarm", &M::scale_out_alarm), tf::Field("scale_in_alarm", &M::scale_in_alarm),
        tf::Field("cooldown_seconds", &M::cooldown_seconds), tf::Field("current", &M::current),
        tf::Field("status", &M::status), tf::Field("degraded", &M::degraded),
        tf::Field("project_id", &M::project_id), tf::Field("created_at", &M::created_at));
  }
};

// The cross-attribute rules, each empty when the plan is acceptable, otherwise the refusal.
// Case matters here: "TCP" is not the factory's "tcp" (and the schema refuses it).
std::string tcpCheckNeedsPort(const asgModel& m) {
  if (m.health_check_type.IsKnown() && m.health_check_type.Get() == "tcp" && m.health_check_port.IsNull())
    return "health_check_type \"tcp\" needs health_check_port — without one there is nothing to probe; use type "
           "\"nova\" to rely on Nova's own instance status instead";
  return "";
}

// A value still unknown (a variable at validation) may turn out either way: judged at apply.
std::string poolAndPortTogether(const asgModel& m) {
  if (m.lb_pool_id.IsUnknown() || m.lb_pool_member_port.IsUnknown()) return "";
  if (m.lb_pool_id.IsNull() != m.lb_pool_member_port.IsNull())
    return "lb_pool_id and lb_pool_member_port come together: the pool names where members register, the port "
           "names what they register as — one without the other configures nothing";
  return "";
}

// The factory keeps the fleet between min and max: an empty range leaves it no size to keep.
std::string minNotAboveMax(const asgModel& m) {
  if (!m.min.IsKnown() || !m.max.IsKnown() || m.min.Get() <= m.max.Get()) return "";
  if (m.min.Get() > 60 || m.max.Get() < 1) return "";  // outside its own range: refused there
  return "min " + std::to_string(m.min.Get()) + " exceeds max " + std::to_string(m.max.Get()) +
         ": the factory keeps the group between min and max, and an empty range gives it no size to keep";
}

// The first refusal of the rules above, in their order.
std::string asgPreflight(const asgModel& m) {
  if (std::string refusal = tcpCheckNeedsPort(m); !refusal.empty()) return refusal;
  return poolAndPortTogether(m);
}

constexpr const char* kInvalidAsg = "Invalid autoscaling group configuration";

tf::String textOrNull(const std::optional<std::string>& v) { return v ? tf::String(*v) : tf::String::Null(); }
tf::Int64 countOrNull(const std::optional<std::int64_t>& v) { return v ? tf::Int64(*v) : tf::Int64::Null(); }

// The create-time settings as the factory reports it. The factory resolves a flavor,
// image or network given by name to its id and may write the health-check type in its own case;
// none of them can change in place, so a value the plan or state already holds stays as the
// user wrote it (the host would refuse the create's result, and every refresh would plan a
// replacement). Only an import learns the factory's form.
tf::String spec(const tf::String& model, const std::string& factory) {
  return model.IsKnown() ? model : tf::String(factory);
}

// Copies the factory's record into the model; user_data is never reported and keeps the
// plan's or state's value.
std::string asgCreated(const client::Asg& g) { return g.CreatedAt; }

void applyAsg(asgModel& m, const client::Asg& g) {
  // The name the state and the request hold: the client refuses an answer for another name.
  m.id = m.name;
  m.flavor = spec(m.flavor, g.Flavor);
  m.image = spec(m.image, g.Image);
  m.network_id = spec(m.network_id, g.NetworkID);
  m.health_check_type = spec(m.health_check_type, g.HealthCheck.Type);
  m.status = tf::String(g.Status);
  m.project_id = tf::String(g.ProjectID);
  m.created_at = tf::String(g.CreatedAt);
  m.min = tf::Int64(g.Min);
  m.max = tf::Int64(g.Max);
  m.desired = tf::Int64(g.Desired);
  m.cooldown_seconds = tf::Int64(g.CooldownSeconds);
  m.current = tf::Int64(g.Current);
  m.health_check_port = countOrNull(g.HealthCheck.Port);
  m.lb_pool_id = textOrNull(g.LbPoolID);
  m.lb_pool_member_port = countOrNull(g.LbPoolMemberPort);
  m.scale_out_alarm = textOrNull(g.ScaleOutAlarm);
  m.scale_in_alarm = textOrNull(g.ScaleInAlarm);
  std::vector<tf::Value> reasons;
  reasons.reserve(g.Degraded.size());
  for (const std::string& r : g.Degraded) reasons.push_back(tf::Value::String(r));
  m.degraded = tf::Value::List(tf::Type::String(), std::move(reasons));
}

// A count to send: the planned one when it differs from the state's (null counts as 0).
std::optional<std::int64_t> changed(const tf::Int64& planned, const tf::Int64& prior) {
  if (planned.Get() == prior.Get()) return std::nullopt;
  return planned.Get();
}

class asgResource final : public ModelResource<asgModel> {
 public:
  asgResource() : ModelResource("asg") {}

  void Schema(tf::SchemaResponse& resp) override {
    const tf::Type str = tf::Type::String(), num = tf::Type::Number();
    auto replaces = [] { return std::vector<std::shared_ptr<const tf::PlanModifier>>{tf::RequiresReplace()}; };
    resp.schema.description =
        "An autoscaling group of plain compute instances on the ZE5 cluster factory. The factory keeps the "
        "fleet between `min` and `max`, heals drift, optionally scales on alarm transitions, and drains members "
        "from a load-balancer pool before deleting them. Only `min`, `max` and `desired` change in place; every "
        "other argument replaces the group. Destroy waits (up to 15 minutes) until the factory reports the group "
        "gone. Import takes the group's name; `user_data` is never reported back, so it stays null after an "
        "import and a configuration that sets it plans a replacement.";
    resp.schema.attributes = {
        {.name = "id", .type = str, .computed = true,
         .description = "The group's identity on the factory, always equal to `name`.",
         .plan_modifiers = {tf::UseStateForUnknown()}},
        {.name = "name", .type = str, .required = true,
         .description = "Group name, 3 to 24 characters of DNS-label shape (instances are named after the group "
                        "plus a dash and five characters), unique in the project; another form is refused at plan. A "
                        "change replaces the group.",
         .plan_modifiers = replaces(), .validators = DnsLabel(3, 24)},
        {.name = "flavor", .type = str, .required = true,
         .description = "Instance flavor, id or name; kept as written. A change replaces the group.",
         .plan_modifiers = replaces()},
        {.name = "image", .type = str, .required = true,
         .description = "Instance image, id or an unambiguous name; kept as written. A change replaces the group.",
         .plan_modifiers = replaces()},
        {.name = "network_id", .type = str, .optional = true, .computed = true,
         .description = "Network the instances boot on; unset means the project network (and the state shows "
                        "its id). `\"\"` is refused: the factory would take it as unset. A change replaces the "
                        "group.",
         .plan_modifiers = {tf::UseStateForUnknown(), tf::RequiresReplace()},
         .validators = {tf::NotEmpty()}},
        {.name = "min", .type = num, .required = true,
         .description = "Minimum instance count, 0 to 60. Changed in place.",
         .validators = {tf::Between(0, 60)}},
        {.name = "max", .type = num, .required = true,
         .description = "Maximum instance count, 1 to 60, not below `min` (checked at plan). Changed in place.",
         .validators = {tf::Between(1, 60), PlanCheck(kInvalidAsg, &minNotAboveMax)}},
        {.name = "desired", .type = num, .optional = true, .computed = true,
         .description = "Target instance count. Unset, the factory starts at `min` and its engine owns the number; "
                        "set, the count is pinned and every alarm-driven move shows as drift. Changed in place; "
                        "a count above the project's quota is refused.",
         .validators = {tf::AtLeast(0)}},
        {.name = "user_data", .type = str, .optional = true,
         .description = "Cloud-init user data for every instance. Sent at create only. A change replaces the group.",
         .plan_modifiers = replaces()},
        {.name = "health_check_type", .type = str, .optional = true, .computed = true,
         .description = "`nova` (the default) trusts the compute service's instance status; `tcp` also probes "
                        "`health_check_port` and replaces a member only after several consecutive failures. Any "
                        "other value (`\"TCP\"` included) is refused at plan; a state that holds the type in other "
                        "letters keeps it, and is not replaced for the letter case. A change replaces the group.",
         .plan_modifiers = {SameInAnyCase(), tf::RequiresReplace()}, .default_value = tf::Value::String("nova"),
         .validators = {tf::OneOf({"nova", "tcp"})}},
        {.name = "health_check_port", .type = num, .optional = true,
         .description = "TCP port to probe, 1 to 65535; required with `health_check_type = \"tcp\"` (checked "
                        "at plan). A change replaces the group.",
         .plan_modifiers = replaces(),
         .validators = {tf::Between(1, 65535), PlanCheck(kInvalidAsg, &tcpCheckNeedsPort)}},
        {.name = "lb_pool_id", .type = str, .optional = true,
         .description = "Load-balancer pool that members register in; set together with `lb_pool_member_port` "
                        "(checked at plan). Members are drained from it before they are deleted. `\"\"` is "
                        "refused. A change replaces the group.",
         .plan_modifiers = replaces(), .validators = {tf::NotEmpty(), PlanCheck(kInvalidAsg, &poolAndPortTogether)}},
        {.name = "lb_pool_member_port", .type = num, .optional = true,
         .description = "Port the members register as in `lb_pool_id`, 1 to 65535. A change replaces the group.",
         .plan_modifiers = replaces(), .validators = {tf::Between(1, 65535)}},
        {.name = "scale_out_alarm", .type = str, .optional = true,
         .description = "Your alarm (id, or a name unique in the project) whose transition from ok to alarm adds "
                        "one instance. `\"\"` is refused. A change replaces the group.",
         .plan_modifiers = replaces(), .validators = {tf::NotEmpty()}},
        {.name = "scale_in_alarm", .type = str, .optional = true,
         .description = "Your alarm whose transition from ok to alarm removes one instance (scale-out wins when "
                        "both fire in one pass). `\"\"` is refused. A change replaces the group.",
         .plan_modifiers = replaces(), .validators = {tf::NotEmpty()}},
        {.name = "cooldown_seconds", .type = num, .optional = true, .computed = true,
         .description = "Seconds after any scaling action during which alarms are not observed, 0 or more. "
                        "Defaults to 300. A change replaces the group.",
         .plan_modifiers = replaces(), .default_value = tf::Value::Number(300), .validators = {tf::AtLeast(0)}},
        {.name = "current", .type = num, .computed = true,
         .description = "Instances serving or building right now, draining ones excluded."},
        // Only a teardown moves the status, and only the create stamps the owner and the time:
        // a change of the counts keeps all three.
        {.name = "status", .type = str, .computed = true,
         .description = "`active`, or `deleting` while a teardown drains.",
         .plan_modifiers = {tf::UseStateForUnknown()}},
        {.name = "degraded", .type = tf::Type::List(str), .computed = true,
         .description = "Every reason why the factory's engine failed to act on its last pass; empty when healthy."},
        {.name = "project_id", .type = str, .computed = true,
         .description = "Owning project, stamped by the factory from the credential.",
         .plan_modifiers = {tf::UseStateForUnknown()}},
        {.name = "created_at", .type = str, .computed = true, .description = "Creation timestamp (UTC).",
         .plan_modifiers = {tf::UseStateForUnknown()}},
    };
  }

  void OnCreate(const Context& ctx, const tf::CreateRequest&, asgModel& m, tf::CreateResponse& resp) override {
    if (!preflight(m, resp.diags)) return;
    client::AsgCreateRequest req;
    req.Name = m.name.Get();
    req.Flavor = m.flavor.Get();
    req.Image = m.image.Get();
    req.Min = m.min.Get();
    req.Max = m.max.Get();
    if (m.network_id.IsKnown()) req.Network = m.network_id.Get();
    if (m.desired.IsKnown()) req.Desired = m.desired.Get();
    if (m.cooldown_seconds.IsKnown()) req.CooldownSeconds = m.cooldown_seconds.Get();
    if (!m.user_data.IsNull()) req.UserData = m.user_data.Get();
    if (!m.scale_out_alarm.IsNull()) req.ScaleOutAlarm = m.scale_out_alarm.Get();
    if (!m.scale_in_alarm.IsNull()) req.ScaleInAlarm = m.scale_in_alarm.Get();
    if (!m.lb_pool_id.IsNull()) {
      req.LbPoolID = m.lb_pool_id.Get();
      req.LbPoolMemberPort = m.lb_pool_member_port.Get();
    }
    client::AsgHealthCheck& check = req.HealthCheck.emplace();
    check.Type = m.health_check_type.Get();
    if (!m.health_check_port.IsNull()) check.Port = m.health_check_port.Get();

    auto made = client_->AsgCreate(ctx, req);
    // An answer without the name says nothing about the group the factory made under it.
    if (made && made->Name.empty()) made = Fail(AnsweredWithout("autoscaling group", "name"));
    if (!made) return CreateCallFailed(m, resp, "Error creating autoscaling group", made.error(), TypeName(), m.name);
    applyAsg(m, *made);
    resp.state.Set(m, resp.diags);
  }

  void OnRead(const Context& ctx, asgModel& m, tf::ReadResponse& resp) override {
    auto got = client_->AsgGet(ctx, m.name.Get());
    if (!ReadFound(got, resp, "Error reading autoscaling group")) return;
    applyAsg(m, *got);
    resp.state.Set(m, resp.diags);
  }

  // Only the counts that differ are sent; when none does, the group is only read back.
  void OnUpdate(const Context& ctx, const tf::UpdateRequest&, asgModel& m, asgModel& prior,
                tf::UpdateResponse& resp) override {
    if (!preflight(m, resp.diags)) return;
    const std::string& name = prior.name.Get();
    const auto min = changed(m.min, prior.min);
    const auto max = changed(m.max, prior.max);
    const auto desired = m.desired.IsKnown() ? changed(m.desired, prior.desired) : std::nullopt;
    Result<client::Asg> got = (min || max || desired) ? client_->AsgUpdate(ctx, name, min, max, desired)
                                                      : client_->AsgGet(ctx, name);
    if (!got)
      return AddCallError(resp.diags,
                          (min || max || desired) ? "Error updating autoscaling group" : "Error reading autoscaling group",
                          got.error());
    applyAsg(m, *got);
    resp.state.Set(m, resp.diags);
  }

  void OnDelete(const Context& ctx, asgModel& m, tf::DeleteResponse& resp) override {
    const std::string& name = m.name.Get();
    if (!DeleteGone(client_->AsgDelete(ctx, name), resp.diags, "Error deleting autoscaling group")) return;
    waitTeardown(ctx, name, m.created_at.Get(), resp.diags);
  }

  void ImportState(const Context&, const tf::ImportStateRequest& req, tf::ImportStateResponse& resp) override {
    if (HasClient(resp.diags)) ImportByName(req, resp);
  }

 private:
  static bool preflight(const asgModel& m, tf::Diagnostics& diags) {
    return Preflight(asgPreflight(m), kInvalidAsg, diags);
  }

  // Waits until the factory answers 404, or until the name answers a group made at another time
  // than the one state records. A failure leaves the group in state, so a repeated destroy
  // deletes and waits anew.
  void waitTeardown(const Context& ctx, const std::string& name, const std::string& createdAt,
                    tf::Diagnostics& diags) const {
    const TeardownWait wait{
        .timeout = asgTeardownTimeout,
        .interval = asgTeardownPollInterval,
        .lookup = [&](const Context& c) { return Looked(client_->AsgGet(c, name), &asgCreated); },
        .identity = createdAt,
        .lookup_failed = "Error waiting for autoscaling group teardown",
        .timed_out = "Autoscaling group teardown did not finish",
        .timed_out_detail =
            [&](const std::string& timeout) {
              return "group " + Quote(name) + " is still draining after " + timeout +
                     " — the factory keeps tearing it down (every drain deadline is persisted); re-run the destroy "
                     "to keep waiting, or check `ze5 asg get " +
                     name + "` for a degraded reason (e.g. a blocked pool drain).";
            },
        .interrupted = "Autoscaling group teardown interrupted",
    };
    WaitForTeardown(ctx, client_->timing(), wait, diags);
  }
};

}  // namespace

std::unique_ptr<tf::Resource> NewAsgResource() { return std::make_unique<asgResource>(); }

}  // namespace ze5::provider
