// The platform client: one per provider configuration, shared by every resource and lookup,
// safe for concurrent use. Construction (New), the senders every operation goes through, and
// the declarations of the operations (defined in the files of their area).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/error.h"
#include "client/json.h"
#include "client/timing.h"
#include "client/token.h"
#include "common/context.h"
#include "common/error.h"
#include "http/http.h"

namespace ze5api {
class APIClient;
}

namespace ze5::client {

struct Config {
  std::string Endpoint;
  std::string APIKey;
  std::string APISecret;
  std::string ProjectID;
  std::string Issuer;
  std::string FactoryEndpoint;
  std::string ZitadelProjectID;
  std::string CABundle;  // PEM text, or the path of a PEM file
  bool Insecure = false;
  std::chrono::nanoseconds Timeout{0};  // zero or negative: 60 seconds
  std::string UserAgent;
};

// The identity-provider project placed in the token scope when Config::ZitadelProjectID is empty.
inline constexpr std::string_view kDefaultZitadelProjectID = "ze5-platform";

struct Whoami;
// Records of the platform API, factory, billing, events and key-manager operations.
struct DNSZone;
struct DNSRecord;
struct DNSDelegation;
struct NatGateway;
struct WorkloadIdentity;
struct EdgeExposure;
struct AsgCreateRequest;
struct Asg;
struct ClusterCreateRequest;
struct Cluster;
struct ClusterAutoscaling;
struct Webhook;
struct Budget;
struct Secret;
struct Server;
struct Flavor;
struct Volume;
struct Snapshot;
struct LoadBalancer;

// Decodes a JSON answer into a caller's value; absent (empty function) when no answer is wanted.
using Decoder = std::function<Status(std::string_view body)>;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

template <class T>
Decoder Into(T& out) {
  return [&out](std::string_view body) { return DecodeJSON(body, out); };
}

class Client;
Result<std::shared_ptr<Client>> New(Config config);
// The same with the clock and pause the token back-off and the waits use (tests pass a fake).
Result<std::shared_ptr<Client>> New(Config config, std::shared_ptr<const Timing> timing);

// The base URL of a sibling service: scheme://<prefix><host without "api.">[:port], or "".
std::string derivePeer(std::string_view endpoint, std::string_view prefix);

class Client {
 public:
  const std::string& ProjectID() const { return projectID_; }

  // Platform API paths ("/v1/..."), the OpenStack proxy (paths below "/v1/openstack/") and the
  // cluster factory. `in` is sent as the JSON body; `out` decodes a non-blank 2xx answer.
  Status Do(const Context& ctx, std::string_view method, std::string_view path, const Json* in = nullptr,
            const Decoder& out = {}) const;
  Status OpenStack(const Context& ctx, std::string_view method, std::string_view path, const Json* in = nullptr,
                   const Decoder& out = {}) const;
  Status Factory(const Context& ctx, std::string_view method, std::string_view path, const Json* in = nullptr,
                 const Decoder& out = {}) const;

  Result<client::Whoami> Whoami(const Context& ctx) const;

  // A factory request whose body is a request record: its keys go out in the record's field order.
  Status Factory(const Context& ctx, std::string_view method, std::string_view path, const OrderedJson& in,
                 const Decoder& out) const;

  // Platform API: DNS zones and record sets (dns.cpp). The Get operations give none for a
  // missing zone or record set.
  Result<DNSZone> DNSZoneCreate(const Context& ctx, std::string_view name, std::string_view email,
                                std::string_view description, std::int64_t ttl) const;
  Result<std::optional<DNSZone>> DNSZoneGet(const Context& ctx, std::string_view id) const;
  Result<std::vector<DNSZone>> DNSZoneList(const Context& ctx) const;
  Result<DNSDelegation> DNSZoneDelegation(const Context& ctx, std::string_view id) const;
  Status DNSZoneDelete(const Context& ctx, std::string_view id) const;
  Result<DNSRecord> DNSRecordCreate(const Context& ctx, std::string_view zone, std::string_view name,
                                    std::string_view type, const std::vector<std::string>& records, std::int64_t ttl,
                                    std::string_view description) const;
  Result<std::optional<DNSRecord>> DNSRecordGet(const Context& ctx, std::string_view zone, std::string_view id) const;
  Result<DNSRecord> DNSRecordUpdate(const Context& ctx, std::string_view zone, std::string_view id,
                                    const std::vector<std::string>& records, std::int64_t ttl,
                                    std::string_view description) const;
  Status DNSRecordDelete(const Context& ctx, std::string_view zone, std::string_view id) const;

  // NAT gateways (nat.cpp) and workload identities (irsa.cpp); Get gives none on a 404.
  Result<NatGateway> NatGatewayCreate(const Context& ctx) const;
  Result<std::optional<NatGateway>> NatGatewayGet(const Context& ctx, std::string_view id) const;
  Status NatGatewayDelete(const Context& ctx, std::string_view id) const;
  Result<WorkloadIdentity> WorkloadIdentityCreate(const Context& ctx, std::string_view clusterID) const;
  Result<std::optional<WorkloadIdentity>> WorkloadIdentityGet(const Context& ctx, std::string_view id) const;
  Status WorkloadIdentityDelete(const Context& ctx, std::string_view id) const;

  // Edge exposures and their custom domains (elasticity.cpp).
  Result<EdgeExposure> EdgeExposureCreate(const Context& ctx, std::string_view name, std::string_view targetIP,
                                          std::int64_t targetPort, std::string_view customDomain) const;
  Result<EdgeExposure> EdgeExposureGet(const Context& ctx, std::string_view id) const;
  Result<std::vector<EdgeExposure>> EdgeExposureList(const Context& ctx) const;
  Status EdgeExposureDelete(const Context& ctx, std::string_view id) const;
  Result<EdgeExposure> EdgeDomainClaim(const Context& ctx, std::string_view id, std::string_view domain) const;
  Result<EdgeExposure> EdgeDomainVerify(const Context& ctx, std::string_view id) const;
  Status EdgeDomainRelease(const Context& ctx, std::string_view id) const;

  // Cluster factory: autoscaling groups and clusters, addressed by name (elasticity.cpp).
  Result<Asg> AsgCreate(const Context& ctx, const AsgCreateRequest& req) const;
  Result<Asg> AsgGet(const Context& ctx, std::string_view name) const;
  Result<Asg> AsgUpdate(const Context& ctx, std::string_view name, std::optional<std::int64_t> min,
                        std::optional<std::int64_t> max, std::optional<std::int64_t> desired) const;
  Status AsgDelete(const Context& ctx, std::string_view name) const;
  Result<Cluster> ClusterCreate(const Context& ctx, const ClusterCreateRequest& req) const;
  Result<Cluster> ClusterGet(const Context& ctx, std::string_view name) const;
  Result<Cluster> ClusterScale(const Context& ctx, std::string_view name, std::int64_t workerCount) const;
  Result<ClusterAutoscaling> ClusterSetAutoscaling(const Context& ctx, std::string_view name, bool enabled,
                                                   std::optional<std::int64_t> min,
                                                   std::optional<std::int64_t> max) const;
  Status ClusterDelete(const Context& ctx, std::string_view name) const;

  // Event webhooks and budgets (w7.cpp); Get lists them all and picks one, none when missing.
  Result<Webhook> WebhookCreate(const Context& ctx, std::string_view url, const std::vector<std::string>& topics,
                                bool enabled) const;
  Result<std::optional<Webhook>> WebhookGet(const Context& ctx, std::string_view id) const;
  Status WebhookDelete(const Context& ctx, std::string_view id) const;
  Result<Budget> BudgetCreate(const Context& ctx, std::int64_t amountCents, std::string_view currency) const;
  Result<std::optional<Budget>> BudgetGet(const Context& ctx, std::string_view id) const;
  Status BudgetDelete(const Context& ctx, std::string_view id) const;

  // Key-manager secrets through the OpenStack proxy (keymanager.cpp).
  Result<Secret> SecretCreate(const Context& ctx, std::string_view name, std::string_view payload,
                              std::string_view contentType) const;
  Result<Secret> SecretGet(const Context& ctx, std::string_view id) const;
  Status SecretDelete(const Context& ctx, std::string_view id) const;

  // Getters the waits poll (compute, block storage, load balancing).
  Result<Server> ServerGet(const Context& ctx, std::string_view id) const;
  Result<std::vector<Flavor>> FlavorList(const Context& ctx) const;
  Result<Volume> VolumeGet(const Context& ctx, std::string_view id) const;
  Result<Snapshot> SnapshotGet(const Context& ctx, std::string_view id) const;
  Result<LoadBalancer> LoadBalancerGet(const Context& ctx, std::string_view id) const;

  // Status waits: check at once, then every 2 seconds, for at most 10 minutes.
  Status WaitServerStatus(const Context& ctx, std::string_view id, const std::vector<std::string>& targets) const;
  Status WaitServerDeleted(const Context& ctx, std::string_view id) const;
  Status WaitVolumeStatus(const Context& ctx, std::string_view id, const std::vector<std::string>& targets) const;
  Status WaitVolumeDeleted(const Context& ctx, std::string_view id) const;
  Status WaitSnapshotStatus(const Context& ctx, std::string_view id, const std::vector<std::string>& targets) const;
  Status WaitSnapshotDeleted(const Context& ctx, std::string_view id) const;
  Status WaitLoadBalancerStatus(const Context& ctx, std::string_view id,
                                const std::vector<std::string>& targets) const;
  Status WaitLoadBalancerDeleted(const Context& ctx, std::string_view id) const;

  // The generated platform API client, on the same authenticated HTTP client.
  const std::shared_ptr<ze5api::APIClient>& sdk() const { return sdk_; }
  const Config& config() const { return cfg_; }
  const std::string& base() const { return base_; }
  const std::string& factory() const { return factory_; }

 private:
  friend Result<std::shared_ptr<Client>> New(Config config, std::shared_ptr<const Timing> timing);
  friend struct ClientTestPeer;
  Client() = default;

  Status doURL(const Context& ctx, std::string_view method, const std::string& url, const Json* in,
               const Decoder& out, const HeaderList& headers) const;
  Status openstackMV(const Context& ctx, std::string_view method, std::string_view path, const Json* in,
                     const Decoder& out, bool microversion) const;

  Config cfg_;
  http::Client http_;
  std::string base_;
  std::string factory_;
  std::string projectID_;
  std::shared_ptr<tokenSource> tokens_;
  std::shared_ptr<ze5api::APIClient> sdk_;
  std::shared_ptr<const Timing> timing_;
};

}  // namespace ze5::client
