// What grows and reaches the platform's workloads: autoscaling groups and Kubernetes clusters of
// the cluster factory, and edge exposures (public host names) with their custom domains.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/json.h"

namespace ze5::client {

// --- Edge exposures ---

struct EdgeDNSRecord {
  std::string Type;   // "type"
  std::string Name;   // "name"
  std::string Value;  // "value"
};

struct EdgeDomainRecords {
  EdgeDNSRecord Verification;  // "verification": the record that proves the claim
  EdgeDNSRecord Traffic;       // "traffic": the record that routes the name
};

// A public host name in front of an address and port.
struct EdgeExposure {
  std::string ID;                // "id"
  std::string Name;              // "name"
  std::string Hostname;          // "hostname"
  std::string TargetIP;          // "target_ip"
  std::int64_t TargetPort = 0;   // "target_port"
  std::string Protocol;          // "protocol"
  std::string ProjectID;         // "project_id"
  std::string TenantSlug;        // "tenant_slug"
  std::string CreatedBy;         // "created_by"
  std::string CreatedAt;         // "created_at"
  std::string Status;            // "status"
  std::string CustomDomain;      // "custom_domain"
  std::string DomainToken;       // "domain_token"
  std::string DomainVerifiedAt;  // "domain_verified_at"
  std::string DomainStatus;      // "domain_status"
  std::optional<EdgeDomainRecords> DomainRecords;  // "domain_records"; absent or null: none
};

void from_json(const Json& j, EdgeDNSRecord& v);
void from_json(const Json& j, EdgeDomainRecords& v);
void from_json(const Json& j, EdgeExposure& v);

// --- Cluster factory: autoscaling groups ---

struct AsgHealthCheck {
  std::string Type;                 // "type"
  std::optional<std::int64_t> Port;  // "port"; left out of a request when none
};

// Body of AsgCreate; encoded with its keys in field order, optional ones only when they hold a
// value (0 and "" included).
struct AsgCreateRequest {
  std::string Name;                                // "name"
  std::string Flavor;                              // "flavor"
  std::string Image;                               // "image"
  std::optional<std::string> Network;              // "network"
  std::int64_t Min = 0;                            // "min"
  std::int64_t Max = 0;                            // "max"
  std::optional<std::int64_t> Desired;             // "desired"
  std::optional<std::string> UserData;             // "user_data"
  std::optional<AsgHealthCheck> HealthCheck;       // "health_check"
  std::optional<std::string> LbPoolID;             // "lb_pool_id"
  std::optional<std::int64_t> LbPoolMemberPort;    // "lb_pool_member_port"
  std::optional<std::string> ScaleOutAlarm;        // "scale_out_alarm"
  std::optional<std::string> ScaleInAlarm;         // "scale_in_alarm"
  std::optional<std::int64_t> CooldownSeconds;     // "cooldown_seconds"
};

struct AsgMember {
  std::string ID;             // "id"
  std::string Name;           // "name"
  std::string State;          // "state"
  std::string NovaStatus;     // "nova_status"
  std::int64_t TCPFails = 0;  // "tcp_fails"
  std::string CreatedAt;      // "created_at"
};

// An autoscaling group as the factory reports it.
struct Asg {
  std::string Name;                              // "name"
  std::string ProjectID;                         // "project_id"
  std::int64_t Min = 0;                          // "min"
  std::int64_t Max = 0;                          // "max"
  std::int64_t Desired = 0;                      // "desired"
  std::int64_t Current = 0;                      // "current"
  std::string Status;                            // "status"
  std::vector<std::string> Degraded;             // "degraded"
  std::optional<std::string> CooldownUntil;      // "cooldown_until"
  std::string Flavor;                            // "flavor"
  std::string Image;                             // "image"
  std::string NetworkID;                         // "network_id"
  AsgHealthCheck HealthCheck;                    // "health_check"
  std::optional<std::string> LbPoolID;           // "lb_pool_id"
  std::optional<std::int64_t> LbPoolMemberPort;  // "lb_pool_member_port"
  std::optional<std::string> ScaleOutAlarm;      // "scale_out_alarm"
  std::optional<std::string> ScaleInAlarm;       // "scale_in_alarm"
  std::int64_t CooldownSeconds = 0;              // "cooldown_seconds"
  std::vector<AsgMember> Members;                // "members"
  std::string CreatedBy;                         // "created_by"
  std::string CreatedAt;                         // "created_at"
};

// --- Cluster factory: Kubernetes clusters ---

// Body of ClusterCreate; encoded like AsgCreateRequest.
struct ClusterCreateRequest {
  std::string Name;                         // "name"
  std::optional<std::string> Version;       // "version"
  std::optional<std::int64_t> CPReplicas;   // "cp_replicas"
  std::optional<std::int64_t> WorkerCount;  // "worker_count"
  std::optional<std::string> Flavor;        // "flavor"
  std::optional<std::string> Image;         // "image"
};

struct ClusterWorkers {
  std::int64_t Desired = 0;  // "desired"
  std::int64_t Ready = 0;    // "ready"
};

struct ClusterAutoscaling {
  bool Enabled = false;             // "enabled"
  std::optional<std::int64_t> Min;  // "min"
  std::optional<std::int64_t> Max;  // "max"
};

struct Cluster {
  std::string Name;                              // "name"
  std::string Namespace;                         // "namespace"
  std::optional<std::string> Version;            // "version"
  std::optional<std::string> Endpoint;           // "endpoint"
  std::string Phase;                             // "phase"
  ClusterWorkers Workers;                        // "workers"
  ClusterAutoscaling Autoscaling;                // "autoscaling"
  std::optional<std::string> Created;            // "created"
  bool ControlPlaneReady = false;                // "control_plane_ready"
  std::optional<std::string> MachineDeployment;  // "machine_deployment"
};

void from_json(const Json& j, AsgHealthCheck& v);
void from_json(const Json& j, AsgMember& v);
void from_json(const Json& j, Asg& v);
void from_json(const Json& j, ClusterWorkers& v);
void from_json(const Json& j, ClusterAutoscaling& v);
void from_json(const Json& j, Cluster& v);

void to_json(OrderedJson& j, const AsgHealthCheck& v);
void to_json(OrderedJson& j, const AsgCreateRequest& v);
void to_json(OrderedJson& j, const ClusterCreateRequest& v);

}  // namespace ze5::client
