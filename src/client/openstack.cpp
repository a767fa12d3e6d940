#include "client/openstack.h"

#include "client/url.h"

namespace ze5::client {

namespace {

// The record under an answer's envelope key; an answer without the key gives an empty record.
template <class T>
Decoder IntoEnvelope(const char* key, T& out) {
  return [key, &out](std::string_view body) -> Status {
    try {
      Json j = Json::parse(body);
      RequireObject(j, key);
      T v{};
      Field(j, key, v);
      out = std::move(v);
      return {};
    } catch (const nlohmann::json::exception& e) {
      return Fail(DecodeErrorText(e));
    }
  };
}

}  // namespace

std::string idFromRef(const Json* raw) {
  if (!raw || raw->is_null()) return "";
  if (raw->is_string()) return raw->get<std::string>();
  if (raw->is_object()) {
    auto id = raw->find("id");
    if (id == raw->end() || id->is_null()) return "";
    if (id->is_string()) return id->get<std::string>();
  }
  return "";
}

void from_json(const Json& j, ServerAddress& v) {
  RequireObject(j, "ServerAddress");
  Field(j, "addr", v.Address);
  Field(j, "OS-EXT-IPS:type", v.Type);
  Field(j, "version", v.Version);
}

void from_json(const Json& j, Server& v) {
  RequireObject(j, "Server");
  v = Server{};
  Field(j, "id", v.ID);
  Field(j, "name", v.Name);
  Field(j, "status", v.Status);
  Field(j, "key_name", v.KeyName);
  Field(j, "tags", v.Tags);
  Field(j, "created", v.Created);
  Field(j, "updated", v.Updated);
  Field(j, "addresses", v.Addresses);
  const Json* image = nullptr;
  const Json* flavor = nullptr;
  if (auto it = j.find("image"); it != j.end()) image = &*it;
  if (auto it = j.find("flavor"); it != j.end()) flavor = &*it;
  v.ImageID = idFromRef(image);
  v.FlavorID = idFromRef(flavor);
  if (v.FlavorID.empty() && flavor && flavor->is_object()) {
    auto name = flavor->find("original_name");
    if (name != flavor->end() && name->is_string()) v.FlavorName = name->get<std::string>();
  }
}

void from_json(const Json& j, Flavor& v) {
  RequireObject(j, "Flavor");
  Field(j, "id", v.ID);
  Field(j, "name", v.Name);
  Field(j, "vcpus", v.VCPUs);
  Field(j, "ram", v.RAMMB);
  Field(j, "disk", v.DiskGB);
}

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
  Field(j, "size", v.SizeGB);
  Field(j, "volume_type", v.VolumeType);
  Field(j, "availability_zone", v.AvailabilityZone);
  Field(j, "description", v.Description);
  Field(j, "bootable", v.Bootable);
  Field(j, "created_at", v.CreatedAt);
  Field(j, "attachments", v.Attachments);
}

void from_json(const Json& j, Snapshot& v) {
  RequireObject(j, "Snapshot");
  Field(j, "id", v.ID);
  Field(j, "name", v.Name);
  Field(j, "description", v.Description);
  Field(j, "volume_id", v.VolumeID);
  Field(j, "status", v.Status);
  Field(j, "size", v.SizeGB);
  Field(j, "created_at", v.CreatedAt);
}

void from_json(const Json& j, IDRef& v) {
  RequireObject(j, "IDRef");
  Field(j, "id", v.ID);
}

void from_json(const Json& j, LoadBalancer& v) {
  RequireObject(j, "LoadBalancer");
  Field(j, "id", v.ID);
  Field(j, "name", v.Name);
  Field(j, "description", v.Description);
  Field(j, "vip_subnet_id", v.VIPSubnetID);
  Field(j, "vip_address", v.VIPAddress);
  Field(j, "vip_port_id", v.VIPPortID);
  Field(j, "provider", v.Provider);
  Field(j, "provisioning_status", v.ProvisioningStatus);
  Field(j, "operating_status", v.OperatingStatus);
  Field(j, "listeners", v.Listeners);
  Field(j, "pools", v.Pools);
}

Result<Server> Client::ServerGet(const Context& ctx, std::string_view id) const {
  Server s;
  if (auto st = openstackMV(ctx, "GET", "compute/v2.1/servers/" + PathEscape(id), nullptr, IntoEnvelope("server", s), true);
      !st) {
    return Fail(st.error());
  }
  if (s.FlavorID.empty() && !s.FlavorName.empty()) {
    // A server that names its flavor only: take the id of the first flavor of exactly that
    // name. The lookup is a courtesy; its failure leaves the id empty.
    if (auto flavors = FlavorList(ctx)) {
      for (const auto& f : *flavors) {
        if (f.Name == s.FlavorName) {
          s.FlavorID = f.ID;
          break;
        }
      }
    }
  }
  return s;
}

Result<std::vector<Flavor>> Client::FlavorList(const Context& ctx) const {
  std::vector<Flavor> out;
  if (auto st = openstackMV(ctx, "GET", "compute/v2.1/flavors/detail", nullptr, IntoEnvelope("flavors", out), false);
      !st) {
    return Fail(st.error());
  }
  return out;
}

Result<Volume> Client::VolumeGet(const Context& ctx, std::string_view id) const {
  Volume v;
  if (auto st = OpenStack(ctx, "GET", "volume/v3/volumes/" + PathEscape(id), nullptr, IntoEnvelope("volume", v)); !st) {
    return Fail(st.error());
  }
  return v;
}

Result<Snapshot> Client::SnapshotGet(const Context& ctx, std::string_view id) const {
  Snapshot v;
  if (auto st = OpenStack(ctx, "GET", "volume/v3/snapshots/" + PathEscape(id), nullptr, IntoEnvelope("snapshot", v));
      !st) {
    return Fail(st.error());
  }
  return v;
}

Result<LoadBalancer> Client::LoadBalancerGet(const Context& ctx, std::string_view id) const {
  LoadBalancer v;
  if (auto st = OpenStack(ctx, "GET", "load-balancer/v2/lbaas/loadbalancers/" + PathEscape(id), nullptr,
                          IntoEnvelope("loadbalancer", v));
      !st) {
    return Fail(st.error());
  }
  return v;
}

}  // namespace ze5::client
