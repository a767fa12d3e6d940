// ze5_volume_snapshot: a point-in-time snapshot of a volume, the volume resource's twin. Only
// name and description change in place; delete retries while the service says the snapshot is
// busy, then waits until it is gone.
#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>

#include "client/error.h"
#include "client/openstack.h"
#include "client/waits.h"
#include "framework/plan_modifier.h"
#include "provider/delete_retry.h"
#include "provider/provider.h"
#include "provider/resource_base.h"

namespace ze5::provider {
namespace {

// Runs a snapshot's life against the block-storage client. Create, update and a normal read end
// alike: SnapshotGet fetches the snapshot, applySnapshot copies the answer into the model and
// state.Set stores it, so the state holds what the service reports rather than what was planned.
// The id is outside that copy: create takes it from the service's answer and update carries it
// over from the prior state. In delete, isSnapshotBusy serves both the delete call's own closure
// and RetryDelete, so the two agree on which refusals may pass.
constexpr int kSnapshotDeleteAttempts = 6;
constexpr auto kSnapshotDeletePause = std::chrono::seconds(10);

struct volumeSnapshotModel {
  tf::String id, volume_id, name, description;
  tf::Bool force;
  tf::String status;
  tf::Int64 size_gb;
  tf::String created_at;
  // Ties each member to its schema attribute by name; a new attribute needs a member, an entry
  // here and one in Schema.
  static constexpr auto Fields() {
    return tf::Fields(tf::Field("id", &volumeSnapshotModel::id),
                      tf::Field("volume_id", &volumeSnapshotModel::volume_id),
                      tf::Field("name", &volumeSnapshotModel::name),
                      tf::Field("description", &volumeSnapshotModel::description),
                      tf::Field("force", &volumeSnapshotModel::force),
                      tf::Field("status", &volumeSnapshotModel::status),
                      tf::Field("size_gb", &volumeSnapshotModel::size_gb),
                      tf::Field("created_at", &volumeSnapshotModel::created_at));
  }
};

// The read-back; `id` stays as it is.
void applySnapshot(volumeSnapshotModel& m, const client::Snapshot& s) {
  m.name = tf::String(s.Name);
  m.status = tf::String(s.Status);
  m.size_gb = tf::Int64(s.SizeGB);
  // An answer without a volume id keeps the known one. Writing an empty id would look like a move
  // to another volume, and volume_id carries RequiresReplace.
  if (!s.VolumeID.empty()) m.volume_id = tf::String(s.VolumeID);
  // Null stays null while the service reports an empty description, so an unconfigured one shows
  // no difference. Once the model holds a value it follows the service: "nightly" cleared
  // elsewhere becomes "", and the next plan can show the change.
  if (!s.Description.empty() || !m.description.IsNull()) m.description = tf::String(s.Description);
  if (!s.CreatedAt.empty()) m.created_at = tf::String(s.CreatedAt);
  // The service does not report the flag; an imported snapshot gets the default.
  if (!m.force.IsKnown()) m.force = tf::Bool(false);
}

// Whether a refused delete may pass once the snapshot settles: a conflict, or a 400 whose
// message says the snapshot is still busy.
bool isSnapshotBusy(const Err& err) {
  const client::Error* e = client::AsError(err);
  // An error that is no service answer has no status to judge by, so it does not count as busy.
  if (e == nullptr) return false;
  if (e->Status == 409) return true;
  if (e->Status != 400) return false;
  // Lowered because the phrases below are in lower case and find is case-sensitive; a new phrase
  // must be lower case too. A 400 with "Snapshot status must be available" matches "status must
  // be", while one with "Name too long" matches nothing and is final.
  const std::string msg = ToLower(e->Message);
  constexpr std::array<std::string_view, 4> kBusy = {"status must be", "is busy", "creating", "invalid snapshot"};
  return std::ranges::any_of(kBusy, [&](std::string_view k) { return msg.find(k) != std::string::npos; });
}

class volumeSnapshotResource final : public ModelResource<volumeSnapshotModel> {
 public:
  volumeSnapshotResource() : ModelResource("volume_snapshot") {}

  void Schema(tf::SchemaResponse& resp) override {
    const tf::Type str = tf::Type::String();
    resp.schema.description =
        "Manages a point-in-time snapshot of an ZE5 volume (Cinder via /v1/openstack/volume). Uses "
        "`POST`, `GET`, `PUT` and `DELETE` on `/v1/openstack/volume/v3/snapshots`. Create waits until "
        "the snapshot is `available`; only `name` and `description` update in place, any other change "
        "replaces the snapshot.\n\n"
        "A snapshot is no off-site backup: it is a copy-on-write clone on the same storage cluster as "
        "its volume. It protects against accidental deletion, a bad migration or corruption inside the "
        "guest, not against the loss of the cluster, rack or site.";
    // UseStateForUnknown sits on the computed values a rename cannot change; status lacks it, as
    // it may differ after an update. RequiresReplace keeps changes of volume_id and force away
    // from OnUpdate, which could not send them. The default of force matches the false that
    // applySnapshot gives an imported snapshot, so importing one without force configured does not
    // by itself plan a replacement.
    resp.schema.attributes = {
        {.name = "id", .type = str, .computed = true, .description = "The block-storage snapshot id.",
         .plan_modifiers = {tf::UseStateForUnknown()}},
        {.name = "volume_id", .type = str, .required = true,
         .description = "The source volume. A snapshot cannot move to another volume, so a change replaces it.",
         .plan_modifiers = {tf::RequiresReplace()}},
        {.name = "name", .type = str, .required = true, .description = "The snapshot name; updatable in place."},
        {.name = "description", .type = str, .optional = true,
         .description = "A free-form description; updatable in place."},
        {.name = "force", .type = tf::Type::Bool(), .optional = true, .computed = true,
         .description = "Snapshot the volume even while it is attached to a server (the service refuses "
                        "an `in-use` volume otherwise). The snapshot is then crash-consistent, not "
                        "application-consistent: quiesce the workload first. A change replaces the snapshot.",
         .plan_modifiers = {tf::RequiresReplace()},
         .default_value = tf::Value::Bool(false)},
        {.name = "status", .type = str, .computed = true,
         .description = "The service's status of the snapshot (`available`, `creating`, `error`, ...)."},
        // Fixed when the snapshot is taken; a rename leaves it.
        {.name = "size_gb", .type = tf::Type::Number(), .computed = true,
         .description = "The size in GiB, taken from the source volume.",
         .plan_modifiers = {tf::UseStateForUnknown()}},
        {.name = "created_at", .type = str, .computed = true,
         .description = "The creation timestamp given by the service.",
         .plan_modifiers = {tf::UseStateForUnknown()}},
    };
  }

  void OnCreate(const Context& ctx, const tf::CreateRequest&, volumeSnapshotModel& m,
                tf::CreateResponse& resp) override {
    // A failure here leaves no id to record, so the error names the snapshot and the GET that can
    // find it, in case the service made it after all.
    auto made = client_->SnapshotCreate(ctx, m.volume_id.Get(), m.name.Get(), m.description.Get(), m.force.Get());
    if (!made)
      return CreateAnswerLost(resp.diags, "Error creating volume snapshot", made.error(), TypeName(),
                              "volume snapshot " + Quote(m.name.Get()),
                              "GET /v1/openstack/volume/v3/snapshots?name=" + m.name.Get() + " shows it");
    // Set before the wait: the snapshot exists from here on, and the failure paths below hand this
    // model, with its id, to CreateFailed.
    m.id = tf::String(made->ID);
    if (auto st = client_->WaitSnapshotStatus(ctx, made->ID, {"available"}); !st)
      return CreateFailed(m, resp, "Error waiting for the snapshot to become available", st.error());
    // Read again after the wait, since the create answer predates it and could still carry an
    // earlier status.
    auto got = client_->SnapshotGet(ctx, made->ID);
    if (!got) return CreateFailed(m, resp, "Error reading volume snapshot after create", got.error());
    applySnapshot(m, *got);
    resp.state.Set(m, resp.diags);
  }

  void OnRead(const Context& ctx, volumeSnapshotModel& m, tf::ReadResponse& resp) override {
    auto got = client_->SnapshotGet(ctx, m.id.Get());
    // Must come before any use of got, which holds a snapshot to look at only when this returns
    // true.
    if (!ReadFound(got, resp, "Error reading volume snapshot")) return;
    // Checked before the copy: a snapshot on its way out can still be found, and keeping it in the
    // state would hide from the next plan that a new one is needed.
    if (client::IsStorageGoing(got->Status)) return resp.state.RemoveResource();  // being deleted
    applySnapshot(m, *got);
    resp.state.Set(m, resp.diags);
  }

  void OnUpdate(const Context& ctx, const tf::UpdateRequest&, volumeSnapshotModel& plan, volumeSnapshotModel& prior,
                tf::UpdateResponse& resp) override {
    // Both texts go out together even if one changed: renaming "a" to "b" sends the unchanged
    // description along. With neither changed, the update is just a read-back.
    if (plan.name != prior.name || plan.description != prior.description) {
      if (auto st = client_->SnapshotUpdate(ctx, prior.id.Get(), plan.name.Get(), plan.description.Get()); !st)
        return AddCallError(resp.diags, "Error updating volume snapshot", st.error());
    }
    // Needed before the read, which uses it, and because applySnapshot leaves the id alone.
    plan.id = prior.id;
    auto got = client_->SnapshotGet(ctx, plan.id.Get());
    if (!got) return AddCallError(resp.diags, "Error reading volume snapshot after update", got.error());
    applySnapshot(plan, *got);
    resp.state.Set(plan, resp.diags);
  }

  void OnDelete(const Context& ctx, volumeSnapshotModel& m, tf::DeleteResponse& resp) override {
    const std::string& id = m.id.Get();
    // A refusal for a snapshot already being deleted (elsewhere, or by an interrupted destroy)
    // means only its end is left to wait for.
    auto st = RetryDelete(
        ctx, kSnapshotDeleteAttempts, kSnapshotDeletePause,
        [&]() -> Status {
          auto refused = client_->SnapshotDelete(ctx, id);
          // Success and refusals that waiting cannot cure go back as they are; only a busy refusal
          // costs the extra read below.
          if (refused || !isSnapshotBusy(refused.error())) return refused;
          auto current = client_->SnapshotGet(ctx, id);
          // An empty Status is success, so the retries end and control passes to the wait for the
          // snapshot's end. Take a 409 on the first attempt: if the read shows the snapshot
          // already going, no second delete is sent.
          if (current && client::IsStorageGoing(current->Status)) return {};
          // Also reached when the read itself fails. The first refusal is returned rather than the
          // read's error, so RetryDelete still sees a busy snapshot and may try again.
          return refused;
        },
        isSnapshotBusy);
    // An error that DeleteGone does not accept as gone stops here, since waiting for a snapshot
    // that stays would be pointless.
    if (!DeleteGone(st, resp.diags, "Error deleting volume snapshot")) return;
    // An accepted delete is not yet a finished one; returning earlier would report the snapshot
    // destroyed while the service may still hold it and its source volume.
    if (auto gone = client_->WaitSnapshotDeleted(ctx, id); !gone)
      AddCallError(resp.diags, "Error waiting for snapshot deletion", gone.error());
  }
};

}  // namespace

std::unique_ptr<tf::Resource> NewVolumeSnapshotResource() { return std::make_unique<volumeSnapshotResource>(); }

}  // namespace ze5::provider
