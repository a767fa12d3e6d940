// ze5_volume: a block-storage volume. Create waits for it to become available; name and
// description change in place, the size grows in place and is never shrunk; delete retries
// while the service still holds the volume busy, then waits until it is gone.
#include <chrono>

#include "client/openstack.h"
#include "framework/plan_modifier.h"
#include "framework/validator.h"
#include "provider/delete_retry.h"
#include "provider/documented_forms.h"
#include "provider/provider.h"
#include "provider/resource_base.h"

namespace ze5::provider {
namespace {

// The service refuses to delete a volume that is attached, detaching or otherwise busy with a
// 400 saying what its status "must" be; that passes once the volume settles.
constexpr int kVolumeDeleteAttempts = 6;
constexpr auto kVolumeDeletePause = std::chrono::seconds(10);

struct volumeModel {
  tf::String id, name, description;
  tf::Int64 size_gb;
  tf::String volume_type, availability_zone, status;
  tf::Bool bootable;
  tf::String created_at;
  static constexpr auto Fields() {
    return tf::Fields(tf::Field("id", &volumeModel::id), tf::Field("name", &volumeModel::name),
                      tf::Field("description", &volumeModel::description),
                      tf::Field("size_gb", &volumeModel::size_gb),
                      tf::Field("volume_type", &volumeModel::volume_type),
                      tf::Field("availability_zone", &volumeModel::availability_zone),
                      tf::Field("status", &volumeModel::status), tf::Field("bootable", &volumeModel::bootable),
                      tf::Field("created_at", &volumeModel::created_at));
  }
};

// The read-back; `id` stays as it is.
void applyVolume(volumeModel& m, const client::Volume& v) {
  m.name = tf::String(v.Name);
  m.status = tf::String(v.Status);
  m.size_gb = tf::Int64(v.SizeGB);
  if (!v.VolumeType.empty()) m.volume_type = tf::String(v.VolumeType);
  if (!v.AvailabilityZone.empty()) m.availability_zone = tf::String(v.AvailabilityZone);
  // A description never configured stays null while the service reports none.
  m.description = OptionalText(m.description, v.Description);
  m.bootable = tf::Bool(v.Bootable == "true" || v.Bootable == "True");
  if (!v.CreatedAt.empty()) m.created_at = tf::String(v.CreatedAt);
}

bool mustBeOtherStatus(const Err& err) {
  const std::string& text = err.text();
  return text.find("must") != std::string::npos && text.find("400") != std::string::npos;
}

class volumeResource final : public ModelResource<volumeModel> {
 public:
  volumeResource() : ModelResource("volume") {}

  void Schema(tf::SchemaResponse& resp) override {
    const tf::Type str = tf::Type::String();
    resp.schema.description =
        "Manages an ZE5 block-storage volume (Cinder via /v1/openstack/volume). Uses `POST`, `GET`, "
        "`PUT` and `DELETE` on `/v1/openstack/volume/v3/volumes`. Create waits until the volume is "
        "`available`, delete until it is gone. `size_gb` grows in place and is never shrunk. Attach "
        "a volume to a server with `ze5_volume_attachment`.";
    // volume_type and availability_zone keep the prior value while unknown: an unconfigured one
    // would otherwise plan unknown on every rename or resize, and so replace the volume. An empty
    // one is not sent, so the service fills in its own: refused, as the state could not hold it.
    resp.schema.attributes = {
        {.name = "id", .type = str, .computed = true, .description = "The block-storage volume id.",
         .plan_modifiers = {tf::UseStateForUnknown()}},
        {.name = "name", .type = str, .required = true, .description = "The volume name; updatable in place."},
        {.name = "description", .type = str, .optional = true,
         .description = "A free-form description; updatable in place."},
        {.name = "size_gb", .type = tf::Type::Number(), .required = true,
         .description = "Size in GiB. An increase extends the volume in place (the `os-extend` action); "
                        "a decrease is a plan warning, and the apply refuses it before sending anything "
                        "(`-replace` or `terraform taint` makes a new, smaller volume).",
         .plan_modifiers = {NoShrink("Cannot shrink a volume",
                                     "Cinder only extends volumes; shrinking is refused by the API. Recreate the "
                                     "volume to shrink it.")}},
        {.name = "volume_type", .type = str, .optional = true, .computed = true,
         .description = "The volume type; the cloud's default type when unset (`\"\"` is refused). A change "
                        "replaces the volume.",
         .plan_modifiers = {tf::UseStateForUnknown(), tf::RequiresReplace()},
         .validators = {tf::NotEmpty()}},
        {.name = "availability_zone", .type = str, .optional = true, .computed = true,
         .description = "The availability zone; the service's own when unset (`\"\"` is refused). A change "
                        "replaces the volume.",
         .plan_modifiers = {tf::UseStateForUnknown(), tf::RequiresReplace()},
         .validators = {tf::NotEmpty()}},
        {.name = "status", .type = str, .computed = true,
         .description = "The service's status of the volume (`available`, `in-use`, `error`, ...)."},
        // A rename or an extend leaves it as it is.
        {.name = "bootable", .type = tf::Type::Bool(), .computed = true,
         .description = "Whether the volume carries a bootable image.",
         .plan_modifiers = {tf::UseStateForUnknown()}},
        {.name = "created_at", .type = str, .computed = true,
         .description = "The creation timestamp given by the service.",
         .plan_modifiers = {tf::UseStateForUnknown()}},
    };
  }

  void OnCreate(const Context& ctx, const tf::CreateRequest&, volumeModel& m, tf::CreateResponse& resp) override {
    auto made = client_->VolumeCreate(ctx, m.name.Get(), m.size_gb.Get(), m.volume_type.Get(),
                                      m.availability_zone.Get(), m.description.Get());
    if (!made)
      return CreateAnswerLost(resp.diags, "Error creating volume", made.error(), TypeName(),
                              "volume " + Quote(m.name.Get()),
                              "GET /v1/openstack/volume/v3/volumes?name=" + m.name.Get() + " shows it");
    m.id = tf::String(made->ID);
    if (auto st = client_->WaitVolumeStatus(ctx, made->ID, {"available"}); !st)
      return CreateFailed(m, resp, "Error waiting for volume to become available", st.error());
    auto got = client_->VolumeGet(ctx, made->ID);
    if (!got) return CreateFailed(m, resp, "Error reading volume after create", got.error());
    applyVolume(m, *got);
    resp.state.Set(m, resp.diags);
  }

  void OnRead(const Context& ctx, volumeModel& m, tf::ReadResponse& resp) override {
    auto got = client_->VolumeGet(ctx, m.id.Get());
    if (!ReadFound(got, resp, "Error reading volume")) return;
    applyVolume(m, *got);
    resp.state.Set(m, resp.diags);
  }

  // Rename first, then the size. The apply refuses a shrink before it asks the update (the size's
  // modifier); the check here keeps one from being sent whoever calls.
  void OnUpdate(const Context& ctx, const tf::UpdateRequest&, volumeModel& plan, volumeModel& prior,
                tf::UpdateResponse& resp) override {
    const std::string& id = prior.id.Get();
    if (plan.name != prior.name || plan.description != prior.description) {
      if (auto st = client_->VolumeUpdate(ctx, id, plan.name.Get(), plan.description.Get()); !st)
        return AddCallError(resp.diags, "Error updating volume", st.error());
    }
    if (plan.size_gb.Get() < prior.size_gb.Get()) {
      return resp.diags.AddError("Cannot shrink a volume",
                                 "Cinder only extends volumes; shrinking is refused by the API. Recreate the "
                                 "volume to shrink it.");
    }
    if (plan.size_gb.Get() > prior.size_gb.Get()) {
      if (auto st = client_->VolumeExtend(ctx, id, plan.size_gb.Get()); !st)
        return AddCallError(resp.diags, "Error extending volume", st.error());
      // An attached volume settles back to in-use rather than available.
      if (auto st = client_->WaitVolumeStatus(ctx, id, {"available", "in-use"}); !st)
        return AddCallError(resp.diags, "Error waiting for volume extension", st.error());
    }
    plan.id = prior.id;
    auto got = client_->VolumeGet(ctx, id);
    if (!got) return AddCallError(resp.diags, "Error reading volume after update", got.error());
    applyVolume(plan, *got);
    resp.state.Set(plan, resp.diags);
  }

  void OnDelete(const Context& ctx, volumeModel& m, tf::DeleteResponse& resp) override {
    const std::string& id = m.id.Get();
    auto st = RetryDelete(
        ctx, kVolumeDeleteAttempts, kVolumeDeletePause, [&] { return client_->VolumeDelete(ctx, id); },
        mustBeOtherStatus);
    if (!DeleteGone(st, resp.diags, "Error deleting volume")) return;
    if (auto gone = client_->WaitVolumeDeleted(ctx, id); !gone)
      AddCallError(resp.diags, "Error waiting for volume deletion", gone.error());
  }
};

}  // namespace

std::unique_ptr<tf::Resource> NewVolumeResource() { return std::make_unique<volumeResource>(); }

}  // namespace ze5::provider
