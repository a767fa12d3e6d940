// Block storage operations: volumes, snapshots, and a server's volume attachments (served by
// the compute service, without its microversion header), with their records.
#include "client/openstack.h"
#include "client/openstack_request.h"

namespace ze5::client {

using openstack::IntField;
using openstack::Seg;

namespace {

// What the volume, snapshot and attachment resources and the status waits act on.
constexpr Need kVolumeNeeds[] = {{"id", Kind::Text}, {"size", Kind::Number}, {"status", Kind::Text}};
constexpr Shape kVolumeShape{"volume", "id", kVolumeNeeds};
// The volume id is a need because the snapshot belongs to that volume; the size is not, so its
// absence passes this check.
constexpr Need kSnapshotNeeds[] = {{"id", Kind::Text}, {"status", Kind::Text}, {"volume_id", Kind::Text}};
constexpr Shape kSnapshotShape{"snapshot", "id", kSnapshotNeeds};
// The compute service spells its keys in camel case, "volumeId", where the block storage service
// writes "volume_id". The needs must follow the spelling of the service that answers.
constexpr Need kAttachmentNeeds[] = {{"id", Kind::Text}, {"volumeId", Kind::Text}};
constexpr Shape kAttachmentShape{"volume attachment", "id", kAttachmentNeeds};

constexpr const char* kVolumes = "volume/v3/volumes";
constexpr const char* kSnapshots = "volume/v3/snapshots";

// Server "s1" gives "compute/v2.1/servers/s1/os-volume_attachments". The server id is escaped
// here, so callers pass it raw, after RequireID.
std::string AttachmentsPath(std::string_view serverID) {
  return Seg("compute/v2.1/servers", serverID) + "/os-volume_attachments";
}

}  // namespace

// An attachment as listed inside a volume, with snake case keys. VolumeAttachment below is the
// compute service's view with other keys, so the two records cannot share a decoder.
void from_json(const Json& j, VolumeAttachRef& v) {
  RequireObject(j, "VolumeAttachRef");
  Field(j, "server_id", v.ServerID);
  Field(j, "attachment_id", v.AttachmentID);
  Field(j, "device", v.Device);
}

void from_json(const Json& j, Volume& v) {
  RequireObject(j, "Volume");
  Field(j, "id", v.ID);
  Field(j, "name", v.Name);
  Field(j, "status", v.Status);
  // The service counts volume sizes in whole GiB, and IntField turns a fraction into an error
  // instead of rounding it.
  IntField(j, "size", v.SizeGB);
  Field(j, "volume_type", v.VolumeType);
  Field(j, "availability_zone", v.AvailabilityZone);
  Field(j, "description", v.Description);
  Field(j, "bootable", v.Bootable);  // a text ("true"/"false"); a JSON boolean fails here
  Field(j, "created_at", v.CreatedAt);
  Field(j, "attachments", v.Attachments);
}

void from_json(const Json& j, VolumeAttachment& v) {
  RequireObject(j, "VolumeAttachment");
  Field(j, "id", v.ID);
  Field(j, "volumeId", v.VolumeID);
  Field(j, "serverId", v.ServerID);
  Field(j, "device", v.Device);
}

void from_json(const Json& j, Snapshot& v) {
  RequireObject(j, "Snapshot");
  Field(j, "id", v.ID);
  Field(j, "name", v.Name);
  Field(j, "description", v.Description);
  Field(j, "volume_id", v.VolumeID);
  Field(j, "status", v.Status);
  IntField(j, "size", v.SizeGB);
  Field(j, "created_at", v.CreatedAt);
}

// Name and size are sent as given. An empty type, zone or description is left out so that the
// service applies its own default; an empty text would be taken as a value.
Result<Volume> Client::VolumeCreate(const Context& ctx, std::string_view name, std::int64_t sizeGB,
                                    std::string_view volumeType, std::string_view availabilityZone,
                                    std::string_view description) const {
  Json volume = Json::object();
  volume["name"] = name;
  volume["size"] = sizeGB;
  if (!volumeType.empty()) volume["volume_type"] = volumeType;
  if (!availabilityZone.empty()) volume["availability_zone"] = availabilityZone;
  if (!description.empty()) volume["description"] = description;
  const Json body = {{"volume", std::move(volume)}};
  return openstackCreate<Volume>(ctx, kVolumes, body, "volume", "volume");
}

// The status is a need of kVolumeShape, so a wait that polls this method does not go on with a
// volume whose status was missing from the answer.
Result<Volume> Client::VolumeGet(const Context& ctx, std::string_view id) const {
  return openstackGet<Volume>(ctx, kVolumes, id, "volume", kVolumeShape);
}

Status Client::VolumeUpdate(const Context& ctx, std::string_view id, std::string_view name,
                            std::string_view description) const {
  if (auto st = RequireID("volume id", id); !st) return st;
  // The description is always sent, so an empty one clears it.
  const Json body = {{"volume", {{"name", name}, {"description", description}}}};
  return OpenStack(ctx, "PUT", Seg(kVolumes, id), &body);
}

// The size is the new total, not the growth: to take a volume from 10 to 15, pass 15.
Status Client::VolumeExtend(const Context& ctx, std::string_view id, std::int64_t newSizeGB) const {
  if (auto st = RequireID("volume id", id); !st) return st;
  const Json body = {{"os-extend", {{"new_size", newSizeGB}}}};
  // Actions share one path, and the key in the body, "os-extend", selects which one runs. Success
  // means that the request was accepted; the size and status are to be read again with VolumeGet.
  return OpenStack(ctx, "POST", Seg(kVolumes, id) + "/action", &body);
}

Status Client::VolumeDelete(const Context& ctx, std::string_view id) const {
  return openstackDelete(ctx, kVolumes, id, "volume");
}

Result<Snapshot> Client::SnapshotCreate(const Context& ctx, std::string_view volumeID, std::string_view name,
                                        std::string_view description, bool force) const {
  // The volume is named in the body, so a snapshot is later read, updated and deleted by its own
  // id alone.
  Json snapshot = Json::object();
  snapshot["volume_id"] = volumeID;
  snapshot["name"] = name;
  if (!description.empty()) snapshot["description"] = description;
  // Force asks for a snapshot even while the volume is attached to a server.
  if (force) snapshot["force"] = true;  // never sent as false
  const Json body = {{"snapshot", std::move(snapshot)}};
  return openstackCreate<Snapshot>(ctx, kSnapshots, body, "snapshot", "snapshot");
}

Result<Snapshot> Client::SnapshotGet(const Context& ctx, std::string_view id) const {
  return openstackGet<Snapshot>(ctx, kSnapshots, id, "snapshot", kSnapshotShape);
}

// Both fields are sent on every call, so an empty description clears the stored one, as in
// VolumeUpdate. SnapshotCreate, by contrast, leaves an empty description out.
Status Client::SnapshotUpdate(const Context& ctx, std::string_view id, std::string_view name,
                              std::string_view description) const {
  if (auto st = RequireID("snapshot id", id); !st) return st;
  const Json body = {{"snapshot", {{"name", name}, {"description", description}}}};
  return OpenStack(ctx, "PUT", Seg(kSnapshots, id), &body);
}

Status Client::SnapshotDelete(const Context& ctx, std::string_view id) const {
  return openstackDelete(ctx, kSnapshots, id, "snapshot");
}

Result<VolumeAttachment> Client::VolumeAttachmentCreate(const Context& ctx, std::string_view serverID,
                                                        std::string_view volumeID, std::string_view device) const {
  // The server id ends up inside the collection path, which openstackCreate does not check, so a
  // bad one has to be stopped here.
  if (auto st = RequireID("server id", serverID); !st) return Fail(st.error());
  Json attachment = Json::object();
  attachment["volumeId"] = volumeID;
  // Without a device name the choice is left to the compute service; the name it picked is in the
  // Device field if the answer carries one.
  if (!device.empty()) attachment["device"] = device;
  const Json body = {{"volumeAttachment", std::move(attachment)}};
  return openstackCreate<VolumeAttachment>(ctx, AttachmentsPath(serverID), body, "volumeAttachment", "volume attachment");
}

// Follows the steps of openstackGet but checks two ids, and names the second one "attachment id"
// where the shape's noun would give "volume attachment id".
Result<VolumeAttachment> Client::VolumeAttachmentGet(const Context& ctx, std::string_view serverID,
                                                     std::string_view attachmentID) const {
  if (auto st = RequireID("server id", serverID); !st) return Fail(st.error());
  if (auto st = RequireID("attachment id", attachmentID); !st) return Fail(st.error());
  VolumeAttachment out;
  // The attachment id is passed on as well as the shape, as openstackGet does for resources with a
  // path of one id.
  if (auto st = OpenStack(ctx, "GET", Seg(AttachmentsPath(serverID), attachmentID), nullptr,
                          IntoShaped("volumeAttachment", out, kAttachmentShape, std::string(attachmentID)));
      !st) {
    return Fail(st.error());
  }
  return out;
}

// Detaches the volume from the server and leaves the volume itself in place. It does not wait for
// the detach to finish; the volume's status from VolumeGet shows that.
Status Client::VolumeAttachmentDelete(const Context& ctx, std::string_view serverID,
                                      std::string_view attachmentID) const {
  if (auto st = RequireID("server id", serverID); !st) return st;
  if (auto st = RequireID("attachment id", attachmentID); !st) return st;
  return OpenStack(ctx, "DELETE", Seg(AttachmentsPath(serverID), attachmentID));
}

}  // namespace ze5::client
