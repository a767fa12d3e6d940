// Records of the OpenStack proxy that the status waits read (compute servers, volumes,
// snapshots, load balancers), with their JSON keys.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/json.h"

namespace ze5::client {

struct ServerAddress {
  std::string Address;  // "addr"
  std::string Type;     // "OS-EXT-IPS:type"
  std::int64_t Version = 0;  // "version"
};

struct Server {
  std::string ID;          // "id"
  std::string Name;        // "name"
  std::string Status;      // "status"
  std::string KeyName;     // "key_name"
  std::string ImageID;     // from the raw "image" value
  std::string FlavorID;    // from the raw "flavor" value, or resolved by name in ServerGet
  std::string FlavorName;  // the flavor's "original_name" when no id was found
  std::vector<std::string> Tags;  // "tags"
  std::string Created;     // "created"
  std::string Updated;     // "updated"
  std::map<std::string, std::vector<ServerAddress>> Addresses;  // "addresses"
};

struct Flavor {
  std::string ID;          // "id"
  std::string Name;        // "name"
  std::int64_t VCPUs = 0;  // "vcpus"
  std::int64_t RAMMB = 0;  // "ram"
  std::int64_t DiskGB = 0;  // "disk"
};

struct VolumeAttachRef {
  std::string ServerID;      // "server_id"
  std::string AttachmentID;  // "attachment_id"
  std::string Device;        // "device"
};

struct Volume {
  std::string ID;                // "id"
  std::string Name;              // "name"
  std::string Status;            // "status"
  std::int64_t SizeGB = 0;       // "size"
  std::string VolumeType;        // "volume_type"
  std::string AvailabilityZone;  // "availability_zone"
  std::string Description;       // "description"
  std::string Bootable;          // "bootable" (a JSON string)
  std::string CreatedAt;         // "created_at"
  std::vector<VolumeAttachRef> Attachments;  // "attachments"
};

struct Snapshot {
  std::string ID;           // "id"
  std::string Name;         // "name"
  std::string Description;  // "description"
  std::string VolumeID;     // "volume_id"
  std::string Status;       // "status"
  std::int64_t SizeGB = 0;  // "size"
  std::string CreatedAt;    // "created_at"
};

struct IDRef {
  std::string ID;  // "id"
};

struct LoadBalancer {
  std::string ID;                  // "id"
  std::string Name;                // "name"
  std::string Description;         // "description"
  std::string VIPSubnetID;         // "vip_subnet_id"
  std::string VIPAddress;          // "vip_address"
  std::string VIPPortID;           // "vip_port_id"
  std::string Provider;            // "provider"
  std::string ProvisioningStatus;  // "provisioning_status"
  std::string OperatingStatus;     // "operating_status"
  std::vector<IDRef> Listeners;    // "listeners"
  std::vector<IDRef> Pools;        // "pools"
};

void from_json(const Json& j, ServerAddress& v);
void from_json(const Json& j, Server& v);
void from_json(const Json& j, Flavor& v);
void from_json(const Json& j, VolumeAttachRef& v);
void from_json(const Json& j, Volume& v);
void from_json(const Json& j, Snapshot& v);
void from_json(const Json& j, IDRef& v);
void from_json(const Json& j, LoadBalancer& v);

// The id a raw reference value names: a JSON string, or an object's text "id"; "" otherwise.
std::string idFromRef(const Json* raw);

}  // namespace ze5::client
