// ze5_volume_attachment: a volume attached to a server through the compute service. There is
// no update path: every change replaces the attachment. Neither create nor delete waits for
// the volume's status.
#include "client/error.h"
#include "client/openstack.h"
#include "framework/plan_modifier.h"
#include "framework/validator.h"
#include "provider/provider.h"
#include "provider/resource_base.h"

namespace ze5::provider {
namespace {

struct volumeAttachmentModel {
  tf::String id, server_id, volume_id, device;
  static constexpr auto Fields() {
    return tf::Fields(tf::Field("id", &volumeAttachmentModel::id),
                      tf::Field("server_id", &volumeAttachmentModel::server_id),
                      tf::Field("volume_id", &volumeAttachmentModel::volume_id),
                      tf::Field("device", &volumeAttachmentModel::device));
  }
};

class volumeAttachmentResource final : public ModelResource<volumeAttachmentModel> {
 public:
  volumeAttachmentResource() : ModelResource("volume_attachment") {}

  void Schema(tf::SchemaResponse& resp) override {
    const tf::Type str = tf::Type::String();
    resp.schema.description =
        "Attaches an ZE5 volume to a server (Nova os-volume_attachments). Uses `POST`, `GET` and "
        "`DELETE` on `/v1/openstack/compute/v2.1/servers/{server_id}/os-volume_attachments`. The "
        "compute service has no update path for an attachment, so every change replaces it. Import "
        "takes `<server_id>/<attachment_id>`.";
    resp.schema.attributes = {
        {.name = "id", .type = str, .computed = true, .description = "The compute service's attachment id.",
         .plan_modifiers = {tf::UseStateForUnknown()}},
        {.name = "server_id", .type = str, .required = true, .description = "The server to attach to.",
         .plan_modifiers = {tf::RequiresReplace()}},
        {.name = "volume_id", .type = str, .required = true, .description = "The volume to attach.",
         .plan_modifiers = {tf::RequiresReplace()}},
        // Keeps the device the service chose while unconfigured, instead of planning it unknown
        // and so replacing the attachment on an unrelated plan. An empty one is not sent and the
        // service picks one: refused, as the state could not hold it.
        {.name = "device", .type = str, .optional = true, .computed = true,
         .description = "The device node inside the server (for example `/dev/vdb`); the service "
                        "assigns one when it is omitted (`\"\"` is refused). A change replaces the attachment.",
         .plan_modifiers = {tf::UseStateForUnknown(), tf::RequiresReplace()},
         .validators = {tf::NotEmpty()}},
    };
  }

  void OnCreate(const Context& ctx, const tf::CreateRequest&, volumeAttachmentModel& m,
                tf::CreateResponse& resp) override {
    auto made = client_->VolumeAttachmentCreate(ctx, m.server_id.Get(), m.volume_id.Get(), m.device.Get());
    if (!made)
      return CreateAnswerLost(
          resp.diags, "Error attaching volume", made.error(), TypeName(),
          "attachment of the volume " + Quote(m.volume_id.Get()) + " to the server " + Quote(m.server_id.Get()),
          "GET /v1/openstack/compute/v2.1/servers/" + m.server_id.Get() + "/os-volume_attachments lists them",
          "<server_id>/<attachment_id>");
    m.id = tf::String(made->ID);
    auto got = client_->VolumeAttachmentGet(ctx, m.server_id.Get(), made->ID);
    if (!got) return CreateFailed(m, resp, "Error reading volume attachment after create", got.error());
    m.device = tf::String(got->Device);
    resp.state.Set(m, resp.diags);
  }

  void OnRead(const Context& ctx, volumeAttachmentModel& m, tf::ReadResponse& resp) override {
    auto got = client_->VolumeAttachmentGet(ctx, m.server_id.Get(), m.id.Get());
    if (!ReadFound(got, resp, "Error reading volume attachment")) return;
    m.volume_id = tf::String(got->VolumeID);
    m.device = tf::String(got->Device);
    resp.state.Set(m, resp.diags);
  }

  void OnUpdate(const Context&, const tf::UpdateRequest&, volumeAttachmentModel&, volumeAttachmentModel&, tf::UpdateResponse& resp) override {
    UnexpectedUpdate(resp.diags, false);
  }

  // A volume that is already detached is as good as detached now.
  void OnDelete(const Context& ctx, volumeAttachmentModel& m, tf::DeleteResponse& resp) override {
    auto st = client_->VolumeAttachmentDelete(ctx, m.server_id.Get(), m.id.Get());
    if (!st && !IsNotFound(st.error()) && !client::IsAlreadyDetached(st.error()))
      AddCallError(resp.diags, "Error detaching volume", st.error());
  }

  // "<server_id>/<attachment_id>", cut at the first "/"; the attachment id keeps any further
  // slashes. The following Read fills volume_id and device.
  void ImportState(const Context&, const tf::ImportStateRequest& req, tf::ImportStateResponse& resp) override {
    const std::string& id = req.id;
    const auto slash = id.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == id.size()) {
      return resp.diags.AddError("Invalid import id",
                                 TypeName() + " import wants <server_id>/<attachment_id>, got " + Quote(id));
    }
    resp.state.SetAttribute(tf::Path::Root("server_id"), tf::String(id.substr(0, slash)), resp.diags);
    resp.state.SetAttribute(tf::Path::Root("id"), tf::String(id.substr(slash + 1)), resp.diags);
  }
};

}  // namespace

std::unique_ptr<tf::Resource> NewVolumeAttachmentResource() { return std::make_unique<volumeAttachmentResource>(); }

}  // namespace ze5::provider
