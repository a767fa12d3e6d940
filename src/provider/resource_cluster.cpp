// ze5_cluster: a Kubernetes cluster of the cluster factory (a hosted control plane and one worker
// pool), addressed by its name. Only the worker count and the autoscaler's switch and bounds
// change in place; the worker count has one writer at a time: the user while autoscaling is off,
// the cluster autoscaler while it is on.
#include <chrono>
#include <optional>
#include <string_view>
#include <utility>

#include "client/elasticity.h"
#include "framework/plan_modifier.h"
#include "framework/validator.h"
#include "provider/documented_forms.h"
#include "provider/provider.h"
#include "provider/resource_base.h"
#include "provider/teardown_wait.h"

namespace ze5::provider {
namespace {

// A delete waits for the teardown, so that a replacement's create of the same name does not meet
// the old cluster still there (the factory refuses it as existing). The worker pool is drained
// and its machines deleted before the hosted control plane goes, which takes longer than one
// autoscaling group's drain.
constexpr std::chrono::seconds clusterTeardownTimeout = std::chrono::minutes(20);
constexpr std::chrono::seconds clusterTeardownPollInterval = std::chrono::seconds(5);
constexpr std::chrono::seconds clusterTeardownPollCap = std::chrono::seconds(20);

struct clusterModel {
  tf::String id, name, version, flavor, image;
  tf::Int64 cp_replicas, worker_count;
  tf::Bool autoscaling_enabled;
  tf::Int64 autoscaling_min, autoscaling_max;
  tf::String namespace_, endpoint, phase;
  tf::Int64 workers_ready;
  static constexpr auto Fields() {
    using M = clusterModel;
    return tf::Fields(tf::Field("id", &M::id), tf::Field("name", &M::name), tf::Field("version", &M::version),
                      tf::Field("flavor", &M::flavor), tf::Field("image", &M::image),
                      tf::Field("cp_replicas", &M::cp_replicas), tf::Field("worker_count", &M::worker_count),
                      tf::Field("autoscaling_enabled", &M::autoscaling_enabled),
                      tf::Field("autoscaling_min", &M::autoscaling_min),
                      tf::Field("autoscaling_max", &M::autoscaling_max), tf::Field("namespace", &M::namespace_),
                      tf::Field("endpoint", &M::endpoint), tf::Field("phase", &M::phase),
                      tf::Field("workers_ready", &M::workers_ready));
  }
};

// The switch as planned; null or unknown is off.
bool autoscalingOn(const clusterModel& m) { return m.autoscaling_enabled.IsKnown() && m.autoscaling_enabled.Get(); }

std::optional<std::int64_t> optionalCount(const tf::Int64& v) {
  return v.IsKnown() ? std::optional<std::int64_t>(v.Get()) : std::nullopt;
}

// The autoscaler's bounds as the factory takes them: absent when not set.
std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>> autoscalingRange(const clusterModel& m) {
  return {optionalCount(m.autoscaling_min), optionalCount(m.autoscaling_max)};
}

tf::Int64 countOrNull(const std::optional<std::int64_t>& v) { return v ? tf::Int64(*v) : tf::Int64::Null(); }

// Empty when the plan's autoscaling settings are acceptable, otherwise the refusal. Only an
// enabling plan is checked; equal bounds are a legal range.
std::string clusterAutoscalingPreflight(const clusterModel& m) {
  if (!autoscalingOn(m)) return "";
  if (m.autoscaling_max.IsNull())
    return "enabling autoscaling requires autoscaling_max: the ceiling is the number quota admission charges, so "
           "it cannot default.";
  // A bound still unknown at plan is judged at apply.
  if (m.autoscaling_min.IsKnown() && m.autoscaling_max.IsKnown() && m.autoscaling_max.Get() < m.autoscaling_min.Get())
    return "autoscaling_min exceeds autoscaling_max: an empty range gives the autoscaler no legal size to converge "
           "to.";
  return "";
}

// The factory may write a version with or without its "v" ("1.31.2" for "v1.31.2"): the same
// version either way. A refresh keeps the form state holds, or every plan would replace the
// cluster for a difference in spelling.
bool sameVersion(std::string_view a, std::string_view b) {
  auto bare = [](std::string_view v) { return !v.empty() && (v[0] == 'v' || v[0] == 'V') ? v.substr(1) : v; };
  return bare(a) == bare(b);
}

// A respelling of the state's version that is the same version (with or without its "v", as the
// factory may report it) plans no replacement.
std::shared_ptr<const tf::PlanModifier> sameVersionAsState() {
  static const auto m = tf::KeepStateWhenSame(
      "The same version with or without its \"v\" is no change.",
      [](const tf::Value& plan, const tf::Value& state) { return sameVersion(plan.AsString(), state.AsString()); });
  return m;
}

constexpr const char* kInvalidAutoscaling = "Invalid cluster autoscaling configuration";

// Copies the factory's record into the model. flavor, image and cp_replicas are never reported
// and keep the plan's or state's values.
// The identity is the name the state and the request hold: the client refuses an answer for
// another name.
void applyCluster(clusterModel& m, const client::Cluster& c) {
  m.id = m.name;
  if (c.Version && !c.Version->empty() && !(m.version.IsKnown() && sameVersion(m.version.Get(), *c.Version)))
    m.version = tf::String(*c.Version);
  // Neither the configuration nor the factory gives a version: the state holds none.
  if (m.version.IsUnknown()) m.version = tf::String::Null();
  m.worker_count = tf::Int64(c.Workers.Desired);
  m.workers_ready = tf::Int64(c.Workers.Ready);
  m.autoscaling_enabled = tf::Bool(c.Autoscaling.Enabled);
  // The bounds only mean something while the autoscaler runs. While it is off, the factory is
  // never sent them (a disable carries none), so the configured ones stay: taking the factory's
  // would refuse the result or plan the same disable at every run.
  if (c.Autoscaling.Enabled) {
    m.autoscaling_min = countOrNull(c.Autoscaling.Min);
    m.autoscaling_max = countOrNull(c.Autoscaling.Max);
  } else if (m.autoscaling_min.IsUnknown()) {
    // A floor left to the factory, planned unknown for a switch that this apply turned off.
    m.autoscaling_min = countOrNull(c.Autoscaling.Min);
  }
  m.namespace_ = tf::String(c.Namespace);
  m.phase = tf::String(c.Phase);
  m.endpoint = c.Endpoint ? tf::String(*c.Endpoint) : tf::String::Null();
}

// The host refuses a create or update whose result differs from a version the plan already
// knew, and the factory may write it in another form ("1.31.2" for "v1.31.2"): the planned one
// stays. A refresh shows the factory's.
void keepPlannedVersion(clusterModel& m, const clusterModel& planned) {
  if (planned.version.IsKnown()) m.version = planned.version;
}

std::string clusterCreated(const client::Cluster& c) { return c.Created.value_or(""); }

// A cluster the factory is tearing down: as good as gone.
bool clusterGoing(const client::Cluster& c) { return EqualFold(c.Phase, "Deleting"); }

constexpr const char* kEnableAfterCreate =
    "The cluster was created but autoscaling could not be enabled — fix the reason and re-apply (the next apply "
    "only retries the autoscaling call): ";

class clusterResource final : public ModelResource<clusterModel> {
 public:
  clusterResource() : ModelResource("cluster") {}

  void Schema(tf::SchemaResponse& resp) override {
    const tf::Type str = tf::Type::String(), num = tf::Type::Number();
    resp.schema.description =
        "A Kubernetes cluster built by the ZE5 cluster factory: a hosted control plane and one worker pool, "
        "owned by the project of the provider's credential. The factory answers the create once the "
        "control-plane endpoint is assigned and converges the rest in the background (`phase`, "
        "`workers_ready`). The worker count has one writer at a time: with autoscaling off it is "
        "`worker_count`, with autoscaling on it is the cluster autoscaler within `autoscaling_min` and "
        "`autoscaling_max` (the factory then refuses manual scales). Both change in place; every other "
        "argument replaces the cluster. Destroy waits (up to 20 minutes) until the factory reports the "
        "cluster gone, so a replacement that keeps the name completes in one apply. Import takes the cluster's "
        "name; `flavor`, `image` and `cp_replicas` are never reported back, so they stay null after an "
        "import and a configuration that sets them plans a replacement.";
    resp.schema.attributes = {
        {.name = "id", .type = str, .computed = true,
         .description = "The cluster's identity on the factory, always equal to `name`.",
         .plan_modifiers = {tf::UseStateForUnknown()}},
        {.name = "name", .type = str, .required = true,
         .description = "The cluster name, 3 to 32 characters of DNS-label shape; another form is refused at plan. "
                        "A change replaces the cluster.",
         .plan_modifiers = {tf::RequiresReplace()},
         .validators = DnsLabel(3, 32)},
        {.name = "version", .type = str, .optional = true, .computed = true,
         .description = "Kubernetes version in the form `vX.Y.Z`; another form (`\"1.31.2\"`, `\"\"`) is "
                        "refused at plan. Unset, the factory's pinned version is used (null in state when the "
                        "factory reports none). Kept as written when the factory reports the same version with "
                        "or without its `v`, and a state that holds it without the `v` is not replaced for that. "
                        "A change replaces the cluster.",
         .plan_modifiers = {tf::UseStateForUnknown(), sameVersionAsState(), tf::RequiresReplace()},
         .validators = {tf::Matches("v[0-9]+\\.[0-9]+\\.[0-9]+", "must be a Kubernetes version in the form vX.Y.Z")}},
        {.name = "flavor", .type = str, .optional = true,
         .description = "Worker flavor; unset means the factory's (`\"\"` is refused). Sent at create only. A "
                        "change replaces the cluster.",
         .plan_modifiers = {tf::RequiresReplace()},
         .validators = {tf::NotEmpty()}},
        {.name = "image", .type = str, .optional = true,
         .description = "Worker image; unset means the factory's (`\"\"` is refused). Sent at create only. A "
                        "change replaces the cluster.",
         .plan_modifiers = {tf::RequiresReplace()},
         .validators = {tf::NotEmpty()}},
        {.name = "cp_replicas", .type = num, .optional = true,
         .description = "Control-plane replicas, 1 to 3 (the factory's default is 1; another number is refused "
                        "at plan). Sent at create only. A change replaces the cluster.",
         .plan_modifiers = {tf::RequiresReplace()},
         .validators = {tf::Between(1, 3)}},
        {.name = "worker_count", .type = num, .optional = true, .computed = true,
         .description = "Desired worker count, 0 to 10. Changed in place while autoscaling is off; leave it "
                        "unset while autoscaling is on (the autoscaler owns the number, and the state shows it).",
         .validators = {tf::Between(0, 10)}},
        {.name = "autoscaling_enabled", .type = tf::Type::Bool(), .optional = true, .computed = true,
         .description = "Hands the worker count to the cluster autoscaler. Changed in place. Defaults to `false`.",
         .default_value = tf::Value::Bool(false)},
        // Computed as well: the factory reports its own floor when none was given, and a
        // read-back the plan held null would fail the apply. Only the switch and the ceiling
        // make the factory choose that floor anew.
        {.name = "autoscaling_min", .type = num, .optional = true, .computed = true,
         .description = "Floor of the autoscaler, 0 to 10 (0 parks the pool while nothing is scheduled). "
                        "Changed in place. Unset, the state shows the factory's floor (0) once autoscaling is "
                        "on; to change a floor set earlier, write the new one.",
         .plan_modifiers = {tf::UseStateUnlessChanged({"autoscaling_enabled", "autoscaling_max"})},
         .validators = {tf::Between(0, 10)}},
        {.name = "autoscaling_max", .type = num, .optional = true,
         .description = "Ceiling of the autoscaler, 0 to 10; required when enabling autoscaling (it is the "
                        "number quota admission charges), and at least `autoscaling_min` (both checked at plan). "
                        "Changed in place.",
         .validators = {tf::Between(0, 10), PlanCheck(kInvalidAutoscaling, &clusterAutoscalingPreflight)}},
        // Chosen at create; scaling and the autoscaler's settings keep it.
        {.name = "namespace", .type = str, .computed = true,
         .description = "Namespace on the management cluster that holds the cluster's objects.",
         .plan_modifiers = {tf::UseStateForUnknown()}},
        {.name = "endpoint", .type = str, .computed = true,
         .description = "The control-plane endpoint, `host:port`."},
        {.name = "phase", .type = str, .computed = true,
         .description = "Lifecycle phase, such as `Provisioning`, `Scaling` or `Ready`."},
        {.name = "workers_ready", .type = num, .computed = true, .description = "Workers actually ready."},
    };
  }

  void OnCreate(const Context& ctx, const tf::CreateRequest&, clusterModel& m, tf::CreateResponse& resp) override {
    if (!preflight(m, resp.diags)) return;
    client::ClusterCreateRequest req;
    req.Name = m.name.Get();
    if (m.version.IsKnown()) req.Version = m.version.Get();
    if (m.worker_count.IsKnown()) req.WorkerCount = m.worker_count.Get();
    if (!m.flavor.IsNull()) req.Flavor = m.flavor.Get();
    if (!m.image.IsNull()) req.Image = m.image.Get();
    if (!m.cp_replicas.IsNull()) req.CPReplicas = m.cp_replicas.Get();
    auto made = client_->ClusterCreate(ctx, req);
    // The factory refuses the name while a deleted cluster of that name is still torn down:
    // wait for it to go, then ask once more.
    if (!made) {
      auto going = [&](const Context& c) -> Result<std::optional<std::string>> {
        auto got = client_->ClusterGet(c, req.Name);
        if (!got) return Fail(got.error());
        return clusterGoing(*got) ? std::optional<std::string>(clusterCreated(*got)) : std::nullopt;
      };
      switch (WaitForNameFreed(ctx, client_->timing(), made.error(), going, teardownWait(req.Name, true),
                               resp.diags)) {
        case NameFreed::kWaitFailed: return;
        case NameFreed::kFreed: made = client_->ClusterCreate(ctx, req); break;
        case NameFreed::kNotGoing: break;
      }
    }
    if (!made) return CreateCallFailed(m, resp, "Error creating cluster", made.error(), TypeName(), m.name);

    // From here on the cluster exists: whatever fails, the state keeps it.
    const clusterModel planned = m;
    bool enable_failed = false;
    if (autoscalingOn(m)) {
      const auto [min, max] = autoscalingRange(m);
      if (auto on = client_->ClusterSetAutoscaling(ctx, m.name.Get(), true, min, max); !on) {
        // A create that ends in an error is tainted and replaced by the next apply, which is
        // exactly what must not happen to a running cluster. The cluster is kept as planned;
        // the next refresh reads autoscaling off and the next apply sends only this call.
        resp.diags.AddWarning("Error enabling cluster autoscaling", kEnableAfterCreate + on.error().text());
        enable_failed = true;
      }
    }
    auto got = client_->ClusterGet(ctx, m.name.Get());
    if (!got) {
      AddCallError(resp.diags, "Error reading the created cluster", got.error());
      m.id = m.name;
    } else {
      applyCluster(m, *got);
      keepPlannedVersion(m, planned);
    }
    if (enable_failed) {
      m.autoscaling_enabled = planned.autoscaling_enabled;
      m.autoscaling_min = planned.autoscaling_min;
      m.autoscaling_max = planned.autoscaling_max;
    }
    resp.state.Set(m, resp.diags);
  }

  void OnRead(const Context& ctx, clusterModel& m, tf::ReadResponse& resp) override {
    auto got = client_->ClusterGet(ctx, m.name.Get());
    if (!ReadFound(got, resp, "Error reading cluster")) return;
    // Torn down (deleted elsewhere, or by an interrupted destroy): gone, so that the next plan
    // makes it again.
    if (clusterGoing(*got)) return resp.state.RemoveResource();
    applyCluster(m, *got);
    resp.state.Set(m, resp.diags);
  }

  void OnUpdate(const Context& ctx, const tf::UpdateRequest&, clusterModel& m, clusterModel& prior,
                tf::UpdateResponse& resp) override {
    if (!preflight(m, resp.diags)) return;
    const std::string& name = prior.name.Get();
    const bool on = autoscalingOn(m);
    // A floor not known at plan is one left to the factory: no change of its own.
    const bool floor_changed = !m.autoscaling_min.IsUnknown() && m.autoscaling_min != prior.autoscaling_min;
    const bool autoscaling_changed =
        on != autoscalingOn(prior) || floor_changed || m.autoscaling_max != prior.autoscaling_max;
    const bool scale = m.worker_count.IsKnown() && m.worker_count != prior.worker_count;

    // Off before the scale (the factory refuses manual scales while the autoscaler owns the
    // count), on after it (a pinned count is then handed over).
    if (autoscaling_changed && !on)
      if (auto off = client_->ClusterSetAutoscaling(ctx, name, false, std::nullopt, std::nullopt); !off)
        return AddCallError(resp.diags, "Error disabling cluster autoscaling", off.error());
    if (scale)
      if (auto scaled = client_->ClusterScale(ctx, name, m.worker_count.Get()); !scaled)
        return AddCallError(resp.diags, "Error scaling cluster workers", scaled.error());
    if (autoscaling_changed && on) {
      const auto [min, max] = autoscalingRange(m);
      if (auto enabled = client_->ClusterSetAutoscaling(ctx, name, true, min, max); !enabled)
        return AddCallError(resp.diags, "Error enabling cluster autoscaling", enabled.error());
    }
    auto got = client_->ClusterGet(ctx, name);
    if (!got) return AddCallError(resp.diags, "Error reading the updated cluster", got.error());
    const clusterModel planned = m;
    applyCluster(m, *got);
    keepPlannedVersion(m, planned);
    resp.state.Set(m, resp.diags);
  }

  // The factory tears the cluster down in the background; the delete waits until it answers
  // 404, or until the name answers a cluster made after ours (its creation time is the only
  // identity the factory reports, and state holds none: the first lookup's is ours). A failure
  // leaves the cluster in state, so a repeated destroy deletes and waits anew.
  void OnDelete(const Context& ctx, clusterModel& m, tf::DeleteResponse& resp) override {
    const std::string& name = m.name.Get();
    if (!DeleteGone(client_->ClusterDelete(ctx, name), resp.diags, "Error deleting cluster")) return;
    WaitForTeardown(ctx, client_->timing(), teardownWait(name, false), resp.diags);
  }

  void ImportState(const Context&, const tf::ImportStateRequest& req, tf::ImportStateResponse& resp) override {
    if (HasClient(resp.diags)) ImportByName(req, resp);
  }

 private:
  static bool preflight(const clusterModel& m, tf::Diagnostics& diags) {
    return Preflight(clusterAutoscalingPreflight(m), kInvalidAutoscaling, diags);
  }

  // The wait for a cluster's teardown: the delete's own, or a create's for an older cluster of
  // its name (`creating`).
  TeardownWait teardownWait(const std::string& name, bool creating) const {
    TeardownWait wait{
        .timeout = clusterTeardownTimeout,
        .interval = clusterTeardownPollInterval,
        .interval_cap = clusterTeardownPollCap,
        .lookup = [this, name](const Context& c) { return Looked(client_->ClusterGet(c, name), &clusterCreated); },
        .identity = {},  // state holds none: the first lookup's
        .lookup_failed = "Error waiting for cluster teardown",
        .timed_out = "Cluster teardown did not finish",
        .timed_out_detail =
            [name](const std::string& timeout) {
              return "cluster " + Quote(name) + " is still being torn down after " + timeout +
                     " — the factory keeps tearing it down, and the cluster stays in state; re-run the destroy to "
                     "keep waiting.";
            },
        .interrupted = "Cluster teardown interrupted",
    };
    if (creating) {
      wait.lookup_failed = wait.timed_out = wait.interrupted = "Error creating cluster";
      wait.timed_out_detail = [name](const std::string& timeout) {
        return "the name " + Quote(name) + " is still held by a deleted cluster of that name, which the factory "
               "was still tearing down after " + timeout + "; nothing was created. Apply again once the factory "
               "reports it gone.";
      };
    }
    return wait;
  }
};

}  // namespace

std::unique_ptr<tf::Resource> NewClusterResource() { return std::make_unique<clusterResource>(); }

}  // namespace ze5::provider
