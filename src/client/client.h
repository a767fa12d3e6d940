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
#include "common/result.h"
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
struct Shape;
// Records of the credential, bucket and database operations (typed.h).
struct Credential;
struct Bucket;
struct Database;
struct DatabaseBackup;
struct DatabaseCredentials;
// Records of the platform API, factory, billing, events and key-manager operations.
struct DNSZone;
struct DNSRecord;
struct DNSRecordChange;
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

// Decodes the body of a 2xx answer into a caller's value; absent (empty function) when no answer
// is wanted. A blank body reaches it too: Into and IntoKey leave their value as it is then, a
// decoder that needs the object (IntoShaped) fails.
using Decoder = std::function<Status(std::string_view body)>;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

template <class T>
Decoder Into(T& out) {
  return [&out](std::string_view body) { return BlankText(body) ? Status() : DecodeJSON(body, out); };
}

class Client;
Result<std::shared_ptr<Client>> New(Config config);
// The same with the clock and pause the token back-off and the waits use (tests pass a fake).
Result<std::shared_ptr<Client>> New(Config config, std::shared_ptr<const Timing> timing);

// The base URL of a sibling service: scheme://<prefix><host without "api.">[:port], or "".
std::string derivePeer(std::string_view endpoint, std::string_view prefix);

// Records and the list query of the OpenStack proxy operations (client/openstack.h).
struct Keypair;
struct Image;
struct VolumeAttachment;
struct Network;
struct Subnet;
struct Router;
struct RouterInterface;
struct Port;
struct FloatingIP;
struct SecurityGroup;
struct SecurityGroupRule;
struct Listener;
struct Pool;
struct PoolMember;
struct HealthMonitor;
// URL query values: key to values; std::map keeps the keys in the ascending order they are sent in.
using QueryValues = std::map<std::string, std::vector<std::string>>;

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

  // Machine credentials, object-storage buckets and managed databases through the generated
  // client (typed_ops.cpp). CredentialGet and BucketGet give none when the list holds no match.
  Result<Credential> CredentialCreate(const Context& ctx, std::string_view kind, std::int64_t tier,
                                      std::string_view label, std::optional<std::int64_t> expiresInDays) const;
  Result<std::optional<Credential>> CredentialGet(const Context& ctx, std::string_view id) const;
  Status CredentialRevoke(const Context& ctx, std::string_view id) const;
  Status BucketCreate(const Context& ctx, std::string_view name) const;
  Result<std::optional<Bucket>> BucketGet(const Context& ctx, std::string_view name) const;
  Status BucketDelete(const Context& ctx, std::string_view name) const;
  Result<std::string> BucketVersioningGet(const Context& ctx, std::string_view name) const;
  Status BucketVersioningSet(const Context& ctx, std::string_view name, std::string_view status) const;
  Result<Database> DatabaseCreate(const Context& ctx, std::string_view engine, std::string_view name,
                                  std::int64_t sizeGB, std::string_view version, std::int64_t replicas,
                                  const std::optional<DatabaseBackup>& backup) const;
  Result<Database> DatabaseGet(const Context& ctx, std::string_view engine, std::string_view name) const;
  Status DatabaseDelete(const Context& ctx, std::string_view engine, std::string_view name) const;
  Result<Database> DatabaseResize(const Context& ctx, std::string_view engine, std::string_view name,
                                  std::int64_t sizeGB, std::int64_t replicas) const;
  Result<DatabaseCredentials> DatabaseCredentialsGet(const Context& ctx, std::string_view engine,
                                                     std::string_view name) const;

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
  Result<std::vector<DNSRecord>> DNSRecordList(const Context& ctx, std::string_view zone) const;
  // Leaves out an empty records list, a ttl not greater than 0 and an empty description.
  Result<DNSRecord> DNSRecordUpdate(const Context& ctx, std::string_view zone, std::string_view id,
                                    const std::vector<std::string>& records, std::int64_t ttl,
                                    std::string_view description) const;
  Result<DNSRecord> DNSRecordUpdate(const Context& ctx, std::string_view zone, std::string_view id,
                                    const DNSRecordChange& change) const;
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
  // The server as answered, without ServerGet's flavor lookup (its FlavorID stays empty when the
  // answer names the flavor only): what a poll of its status needs.
  Result<Server> ServerStatusGet(const Context& ctx, std::string_view id) const;
  Result<std::vector<Flavor>> FlavorList(const Context& ctx) const;
  Result<Volume> VolumeGet(const Context& ctx, std::string_view id) const;
  Result<Snapshot> SnapshotGet(const Context& ctx, std::string_view id) const;
  Result<LoadBalancer> LoadBalancerGet(const Context& ctx, std::string_view id) const;

  // OpenStack proxy operations. Identifiers go into paths as single escaped segments; an empty
  // one fails before anything is sent (it would address the whole collection).
  // Compute (servers, keypairs) and the image and flavor catalogues.
  Result<Server> ServerCreate(const Context& ctx, std::string_view name, std::string_view imageRef,
                              std::string_view flavorRef, std::string_view keyName, std::string_view userData,
                              const std::vector<std::string>& networks, const std::vector<std::string>& tags,
                              const std::vector<std::string>& securityGroups) const;
  Status ServerRename(const Context& ctx, std::string_view id, std::string_view name) const;
  Status ServerSetTags(const Context& ctx, std::string_view id, const std::vector<std::string>& tags) const;
  Status ServerResize(const Context& ctx, std::string_view id, std::string_view flavorRef) const;
  Status ServerConfirmResize(const Context& ctx, std::string_view id) const;
  Status ServerRevertResize(const Context& ctx, std::string_view id) const;
  Status ServerDelete(const Context& ctx, std::string_view id) const;
  Result<std::vector<Server>> ServerList(const Context& ctx, const QueryValues& query) const;
  Result<Keypair> KeypairCreate(const Context& ctx, std::string_view name, std::string_view publicKey) const;
  Result<Keypair> KeypairGet(const Context& ctx, std::string_view name) const;
  Status KeypairDelete(const Context& ctx, std::string_view name) const;
  Result<std::vector<Image>> ImageList(const Context& ctx) const;

  // Block storage: volumes, snapshots, and attachments (which the compute service serves).
  Result<Volume> VolumeCreate(const Context& ctx, std::string_view name, std::int64_t sizeGB,
                              std::string_view volumeType, std::string_view availabilityZone,
                              std::string_view description) const;
  Status VolumeUpdate(const Context& ctx, std::string_view id, std::string_view name,
                      std::string_view description) const;
  Status VolumeExtend(const Context& ctx, std::string_view id, std::int64_t newSizeGB) const;
  Status VolumeDelete(const Context& ctx, std::string_view id) const;
  Result<Snapshot> SnapshotCreate(const Context& ctx, std::string_view volumeID, std::string_view name,
                                  std::string_view description, bool force) const;
  Status SnapshotUpdate(const Context& ctx, std::string_view id, std::string_view name,
                        std::string_view description) const;
  Status SnapshotDelete(const Context& ctx, std::string_view id) const;
  Result<VolumeAttachment> VolumeAttachmentCreate(const Context& ctx, std::string_view serverID,
                                                  std::string_view volumeID, std::string_view device) const;
  Result<VolumeAttachment> VolumeAttachmentGet(const Context& ctx, std::string_view serverID,
                                               std::string_view attachmentID) const;
  Status VolumeAttachmentDelete(const Context& ctx, std::string_view serverID, std::string_view attachmentID) const;

  // Networking: networks, subnets, routers, security groups, floating IPs, ports.
  Result<Network> NetworkCreate(const Context& ctx, std::string_view name) const;
  Result<Network> NetworkGet(const Context& ctx, std::string_view id) const;
  Result<std::vector<Network>> NetworkList(const Context& ctx, const QueryValues& query) const;
  Status NetworkRename(const Context& ctx, std::string_view id, std::string_view name) const;
  Status NetworkDelete(const Context& ctx, std::string_view id) const;
  Result<Subnet> SubnetCreate(const Context& ctx, std::string_view name, std::string_view networkID,
                              std::string_view cidr) const;
  Result<Subnet> SubnetGet(const Context& ctx, std::string_view id) const;
  Status SubnetDelete(const Context& ctx, std::string_view id) const;
  Result<Router> RouterCreate(const Context& ctx, std::string_view name, std::string_view externalNetworkID) const;
  Result<Router> RouterGet(const Context& ctx, std::string_view id) const;
  // The name always; the gateway only when given (an empty id clears it), so that an update that
  // does not change the gateway leaves it as it is.
  Status RouterUpdate(const Context& ctx, std::string_view id, std::string_view name,
                      std::optional<std::string_view> externalNetworkID) const;
  // Detaches the router's ports and clears its gateway (both best effort), then deletes it.
  Status RouterDelete(const Context& ctx, std::string_view id) const;
  Result<RouterInterface> RouterAddInterface(const Context& ctx, std::string_view routerID,
                                             std::string_view subnetID) const;
  Status RouterRemoveInterface(const Context& ctx, std::string_view routerID, std::string_view subnetID) const;
  Result<SecurityGroup> SecurityGroupCreate(const Context& ctx, std::string_view name,
                                            std::string_view description) const;
  Result<SecurityGroup> SecurityGroupGet(const Context& ctx, std::string_view id) const;
  Result<std::vector<SecurityGroup>> SecurityGroupList(const Context& ctx, const QueryValues& query) const;
  Status SecurityGroupUpdate(const Context& ctx, std::string_view id, std::string_view name,
                             std::string_view description) const;
  Status SecurityGroupDelete(const Context& ctx, std::string_view id) const;
  Result<SecurityGroupRule> SecurityGroupRuleCreate(const Context& ctx, std::string_view groupID,
                                                    const SecurityGroupRule& rule) const;
  Status SecurityGroupRuleDelete(const Context& ctx, std::string_view id) const;
  Result<FloatingIP> FloatingIPCreate(const Context& ctx, std::string_view networkID) const;
  // The description is sent only when not empty.
  Result<FloatingIP> FloatingIPCreateOnPort(const Context& ctx, std::string_view networkID, std::string_view portID,
                                            std::string_view description = "") const;
  // The shared step of the two creations: "floatingip" holds exactly these fields.
  Result<FloatingIP> floatingIPCreate(const Context& ctx, const std::map<std::string, std::string>& fields) const;
  Result<std::vector<FloatingIP>> FloatingIPList(const Context& ctx, const QueryValues& query) const;
  Result<FloatingIP> FloatingIPGet(const Context& ctx, std::string_view id) const;
  // An empty port id disassociates the address.
  Status FloatingIPAssociate(const Context& ctx, std::string_view id, std::string_view portID) const;
  Status FloatingIPDelete(const Context& ctx, std::string_view id) const;
  Result<std::vector<Port>> PortList(const Context& ctx, const QueryValues& query) const;
  Result<Port> PortGet(const Context& ctx, std::string_view id) const;
  Result<Port> PortUpdateSecurityGroups(const Context& ctx, std::string_view portID,
                                        const std::vector<std::string>& groupIDs) const;

  // Load balancing: load balancers, listeners, pools, members, health monitors.
  Result<LoadBalancer> LoadBalancerCreate(const Context& ctx, std::string_view name, std::string_view vipSubnetID,
                                          std::string_view description) const;
  Result<std::vector<LoadBalancer>> LoadBalancerList(const Context& ctx, const QueryValues& query) const;
  Status LoadBalancerUpdate(const Context& ctx, std::string_view id, std::string_view name,
                            std::string_view description) const;
  // The same, but the description is always sent, so that an empty one clears it.
  Status LoadBalancerSet(const Context& ctx, std::string_view id, std::string_view name,
                         std::string_view description) const;
  // Deletes with everything beneath it (listeners, pools, members, monitors).
  Status LoadBalancerDelete(const Context& ctx, std::string_view id) const;
  Result<Listener> ListenerCreate(const Context& ctx, std::string_view loadBalancerID, std::string_view name,
                                  std::string_view protocol, std::int64_t port) const;
  Result<Listener> ListenerGet(const Context& ctx, std::string_view id) const;
  Status ListenerDelete(const Context& ctx, std::string_view id) const;
  Result<Pool> PoolCreate(const Context& ctx, std::string_view listenerID, std::string_view name,
                          std::string_view protocol) const;
  Result<Pool> PoolGet(const Context& ctx, std::string_view id) const;
  Status PoolDelete(const Context& ctx, std::string_view id) const;
  Result<PoolMember> MemberCreate(const Context& ctx, std::string_view poolID, std::string_view address,
                                  std::string_view subnetID, std::int64_t port) const;
  Result<std::vector<PoolMember>> MemberList(const Context& ctx, std::string_view poolID) const;
  Status MemberDelete(const Context& ctx, std::string_view poolID, std::string_view memberID) const;
  Result<HealthMonitor> HealthMonitorCreate(const Context& ctx, std::string_view poolID, std::string_view name,
                                            std::string_view type, std::int64_t delay, std::int64_t timeout,
                                            std::int64_t maxRetries) const;
  Result<HealthMonitor> HealthMonitorGet(const Context& ctx, std::string_view id) const;
  Status HealthMonitorUpdate(const Context& ctx, std::string_view id, std::int64_t delay, std::int64_t timeout,
                             std::int64_t maxRetries) const;
  Status HealthMonitorDelete(const Context& ctx, std::string_view id) const;

  // Status waits: check at once, then after a pause of 2 seconds that grows (up to 10 seconds, 5
  // for a balancer), for at most 10 minutes.
  Status WaitServerStatus(const Context& ctx, std::string_view id, const std::vector<std::string>& targets) const;
  Status WaitServerDeleted(const Context& ctx, std::string_view id) const;
  Status WaitVolumeStatus(const Context& ctx, std::string_view id, const std::vector<std::string>& targets) const;
  Status WaitVolumeDeleted(const Context& ctx, std::string_view id) const;
  Status WaitSnapshotStatus(const Context& ctx, std::string_view id, const std::vector<std::string>& targets) const;
  Status WaitSnapshotDeleted(const Context& ctx, std::string_view id) const;
  Status WaitLoadBalancerStatus(const Context& ctx, std::string_view id,
                                const std::vector<std::string>& targets) const;
  Status WaitLoadBalancerDeleted(const Context& ctx, std::string_view id) const;
  // Waits while the object is busy with a change in progress (waits.h), and answers it as it
  // then stands; a failed read, a 404 included, ends the wait with that error. A balancer on
  // its way out (PENDING_DELETE) is answered at once.
  Result<Server> WaitServerSettled(const Context& ctx, std::string_view id) const;
  Result<Volume> WaitVolumeSettled(const Context& ctx, std::string_view id) const;
  Result<LoadBalancer> WaitLoadBalancerSettled(const Context& ctx, std::string_view id) const;

  // The generated platform API client, on the same authenticated HTTP client.
  const std::shared_ptr<ze5api::APIClient>& sdk() const { return sdk_; }
  const Config& config() const { return cfg_; }
  const std::string& base() const { return base_; }
  const std::string& factory() const { return factory_; }
  // The clock and pauses of the client's waits, for callers that wait between its calls.
  const Timing& timing() const { return timing_ ? *timing_ : *Timing::Real(); }

 private:
  friend Result<std::shared_ptr<Client>> New(Config config, std::shared_ptr<const Timing> timing);
  friend struct ClientTestPeer;
  Client() = default;

  Status doURL(const Context& ctx, std::string_view method, const std::string& url, const Json* in,
               const Decoder& out, const HeaderList& headers) const;
  Status openstackMV(const Context& ctx, std::string_view method, std::string_view path, const Json* in,
                     const Decoder& out, bool microversion) const;
  // The OpenStack operations' common shapes (openstack_request.h, openstack.cpp): POST `body`
  // to `collection` and require the new object's id; GET one object by its id; DELETE it. The
  // first two read the object from the answer's `envelope` key; `what` names the object in
  // errors ("load balancer"); the read's answer must have `shape` (answer_shape.h).
  template <class T>
  Result<T> openstackCreate(const Context& ctx, std::string_view collection, const Json& body, const char* envelope,
                            std::string_view what) const;
  Status openstackDelete(const Context& ctx, std::string_view collection, std::string_view id,
                         std::string_view what) const;
  template <class T>
  Result<T> openstackGet(const Context& ctx, std::string_view collection, std::string_view id, const char* envelope,
                         const Shape& shape) const;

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
