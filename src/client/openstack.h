// Records of the platform's OpenStack proxy (compute, images, block storage, networking, load
// balancing) with their JSON keys, and the query argument of the list operations. A listed key
// that is absent or null leaves its field empty; keys a record does not list are ignored; a
// value of the wrong JSON kind fails the whole answer.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/json.h"

namespace ze5::client {

// ---- compute and images ----

struct ServerAddress {
  std::string Address;       // "addr"
  std::string Type;          // "OS-EXT-IPS:type"
  std::int64_t Version = 0;  // "version"
};

// Decoded only, never sent.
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
  std::map<std::string, std::vector<ServerAddress>> Addresses;  // "addresses", per network name
};

struct Keypair {
  std::string Name;         // "name" (the keypair's identifier)
  std::string PublicKey;    // "public_key"
  std::string Fingerprint;  // "fingerprint"
  std::string Type;         // "type"
};

struct Image {
  std::string ID;              // "id"
  std::string Name;            // "name"
  std::string Status;          // "status"
  std::string Visibility;      // "visibility"
  std::int64_t SizeBytes = 0;  // "size"
  std::int64_t MinDiskGB = 0;  // "min_disk"
  std::int64_t MinRAMMB = 0;   // "min_ram"
  std::string CreatedAt;       // "created_at"
  std::vector<std::string> Tags;  // "tags"
};

struct Flavor {
  std::string ID;           // "id"
  std::string Name;         // "name"
  std::int64_t VCPUs = 0;   // "vcpus"
  std::int64_t RAMMB = 0;   // "ram"
  std::int64_t DiskGB = 0;  // "disk"
};

// ---- block storage ----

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
  std::string Bootable;          // "bootable": the service sends a JSON string; a boolean fails
  std::string CreatedAt;         // "created_at"
  std::vector<VolumeAttachRef> Attachments;  // "attachments"
};

// A server's volume attachment as the compute service reports it (camel-case keys).
struct VolumeAttachment {
  std::string ID;        // "id"
  std::string VolumeID;  // "volumeId"
  std::string ServerID;  // "serverId"
  std::string Device;    // "device"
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

// ---- networking ----

struct Network {
  std::string ID;         // "id"
  std::string Name;       // "name"
  std::string Status;     // "status"
  bool External = false;  // "router:external"
  bool Shared = false;    // "shared"
  std::string ProjectID;  // "project_id"
  std::vector<std::string> SubnetIDs;  // "subnets"
};

struct Subnet {
  std::string ID;              // "id"
  std::string Name;            // "name"
  std::string NetworkID;       // "network_id"
  std::string CIDR;            // "cidr"
  std::string GatewayIP;       // "gateway_ip"
  std::int64_t IPVersion = 0;  // "ip_version"
};

struct RouterGatewayInfo {
  std::string NetworkID;  // "network_id"; empty when the router has no gateway
};

struct Router {
  std::string ID;      // "id"
  std::string Name;    // "name"
  std::string Status;  // "status"
  RouterGatewayInfo ExternalGatewayInfo;  // "external_gateway_info"
};

// The answer of adding a router interface (sent without an envelope).
struct RouterInterface {
  std::string ID;        // "id": the router, as the service reports it
  std::string PortID;    // "port_id"
  std::string SubnetID;  // "subnet_id"
};

struct PortFixedIP {
  std::string SubnetID;   // "subnet_id"
  std::string IPAddress;  // "ip_address"
};

struct Port {
  std::string ID;        // "id"
  std::string DeviceID;  // "device_id"
  std::string Status;    // "status"
  std::vector<PortFixedIP> FixedIPs;        // "fixed_ips"
  std::vector<std::string> SecurityGroups;  // "security_groups"
};

struct FloatingIP {
  std::string ID;            // "id"
  std::string Address;       // "floating_ip_address"
  std::string FixedAddress;  // "fixed_ip_address"; empty when unassociated
  std::string PortID;        // "port_id"; empty when unassociated
  std::string RouterID;      // "router_id"
  std::string NetworkID;     // "floating_network_id"
  std::string Status;        // "status"
  std::string Description;   // "description"
};

// A rule as reported, and also the input of SecurityGroupRuleCreate (whose ID is never sent).
struct SecurityGroupRule {
  std::string ID;         // "id"
  std::string Direction;  // "direction"
  std::string Ethertype;  // "ethertype"
  std::string Protocol;   // "protocol"; empty means any
  std::optional<std::int64_t> PortRangeMin;  // "port_range_min"
  std::optional<std::int64_t> PortRangeMax;  // "port_range_max"
  std::string RemoteIPPrefix;  // "remote_ip_prefix"
  std::string RemoteGroupID;   // "remote_group_id"
  std::string Description;     // "description"
};

struct SecurityGroup {
  std::string ID;           // "id"
  std::string Name;         // "name"
  std::string Description;  // "description"
  std::string ProjectID;    // "project_id"
  std::vector<SecurityGroupRule> Rules;  // "security_group_rules"
};

// ---- load balancing ----

// A reference to another load-balancing object.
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

struct Listener {
  std::string ID;                  // "id"
  std::string Name;                // "name"
  std::string Protocol;            // "protocol"
  std::int64_t ProtocolPort = 0;   // "protocol_port"
  std::string DefaultPoolID;       // "default_pool_id"
  std::string ProvisioningStatus;  // "provisioning_status"
  std::string OperatingStatus;     // "operating_status"
  std::vector<IDRef> LoadBalancers;  // "loadbalancers"
};

struct Pool {
  std::string ID;                  // "id"
  std::string Name;                // "name"
  std::string Protocol;            // "protocol"
  std::string LBAlgorithm;         // "lb_algorithm"
  std::string HealthMonitorID;     // "healthmonitor_id"; empty when none
  std::string ProvisioningStatus;  // "provisioning_status"
  std::vector<IDRef> Listeners;    // "listeners"
  std::vector<IDRef> Members;      // "members"
};

struct PoolMember {
  std::string ID;                  // "id"
  std::string Name;                // "name"
  std::string Address;             // "address"
  std::int64_t ProtocolPort = 0;   // "protocol_port"
  std::string SubnetID;            // "subnet_id"
  std::int64_t Weight = 0;         // "weight"
  std::string ProvisioningStatus;  // "provisioning_status"
  std::string OperatingStatus;     // "operating_status"
};

struct HealthMonitor {
  std::string ID;                  // "id"
  std::string Name;                // "name"
  std::string Type;                // "type"
  std::int64_t Delay = 0;          // "delay"
  std::int64_t Timeout = 0;        // "timeout"
  std::int64_t MaxRetries = 0;     // "max_retries"
  std::string ProvisioningStatus;  // "provisioning_status"
  std::string OperatingStatus;     // "operating_status"
  std::vector<IDRef> Pools;        // "pools"
};

void from_json(const Json& j, ServerAddress& v);
void from_json(const Json& j, Server& v);
void from_json(const Json& j, Keypair& v);
void from_json(const Json& j, Image& v);
void from_json(const Json& j, Flavor& v);
void from_json(const Json& j, VolumeAttachRef& v);
void from_json(const Json& j, Volume& v);
void from_json(const Json& j, VolumeAttachment& v);
void from_json(const Json& j, Snapshot& v);
void from_json(const Json& j, Network& v);
void from_json(const Json& j, Subnet& v);
void from_json(const Json& j, RouterGatewayInfo& v);
void from_json(const Json& j, Router& v);
void from_json(const Json& j, RouterInterface& v);
void from_json(const Json& j, PortFixedIP& v);
void from_json(const Json& j, Port& v);
void from_json(const Json& j, FloatingIP& v);
void from_json(const Json& j, SecurityGroupRule& v);
void from_json(const Json& j, SecurityGroup& v);
void from_json(const Json& j, IDRef& v);
void from_json(const Json& j, LoadBalancer& v);
void from_json(const Json& j, Listener& v);
void from_json(const Json& j, Pool& v);
void from_json(const Json& j, PoolMember& v);
void from_json(const Json& j, HealthMonitor& v);

// The id a raw reference value names: a JSON string, or an object's text "id"; "" otherwise.
std::string idFromRef(const Json* raw);

// "k1=v1&k1=v2&k2=v3": keys in ascending order, each key and value query-escaped ("+" for a
// blank), one pair per value in list order. "" for an empty query.
std::string EncodeQuery(const QueryValues& query);

}  // namespace ze5::client
