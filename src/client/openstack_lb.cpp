// Load-balancing operations: load balancers, listeners, pools, pool members and health
// monitors, with their records. Every create sends the administrative state up.
#include "client/openstack.h"
#include "client/openstack_request.h"

namespace ze5::client {

using openstack::IntField;
using openstack::Seg;

namespace {

// What the load balancer resource and its status waits act on: the balancer's status, each
// listener's protocol and port (its key in the tree), a monitor's settings (compared with the
// plan's).
constexpr Need kLoadBalancerNeeds[] = {{"id", Kind::Text}, {"provisioning_status", Kind::Text}};
// The first string doubles as the name of the argument: openstackGet appends " id" to it for
// RequireID, so a bad id given to LoadBalancerGet is reported as "load balancer id", the same
// words the update and delete methods pass by hand.
constexpr Shape kLoadBalancerShape{"load balancer", "id", kLoadBalancerNeeds};
// The port is a need because decoding alone does not notice its absence: IntField returns without
// a word when the key is missing or null, and the record would keep whatever port it started with.
constexpr Need kListenerNeeds[] = {{"id", Kind::Text}, {"protocol", Kind::Text}, {"protocol_port", Kind::Number}};
constexpr Shape kListenerShape{"listener", "id", kListenerNeeds};
constexpr Need kPoolNeeds[] = {{"id", Kind::Text}};
constexpr Shape kPoolShape{"pool", "id", kPoolNeeds};
constexpr Need kHealthMonitorNeeds[] = {
    {"id", Kind::Text}, {"delay", Kind::Number}, {"timeout", Kind::Number}, {"max_retries", Kind::Number}};
constexpr Shape kHealthMonitorShape{"health monitor", "id", kHealthMonitorNeeds};

// Collection paths carry no leading or trailing slash. Seg puts its own "/" between the collection
// and the id, so a trailing one here would double it.
constexpr const char* kLoadBalancers = "load-balancer/v2/lbaas/loadbalancers";
constexpr const char* kListeners = "load-balancer/v2/lbaas/listeners";
constexpr const char* kPools = "load-balancer/v2/lbaas/pools";
constexpr const char* kHealthMonitors = "load-balancer/v2/lbaas/healthmonitors";

// The pool id is escaped by Seg, and "/members" is added afterwards so that its slash stays a
// separator. Pool "p1" gives "load-balancer/v2/lbaas/pools/p1/members". An empty id would give
// "pools//members", so the member methods run RequireID on the pool id first.
std::string MembersPath(std::string_view poolID) { return Seg(kPools, poolID) + "/members"; }

}  // namespace

// nlohmann::json finds from_json through the namespace of the target type, so these overloads have
// to stay outside the anonymous namespace above. Of a reference object, just the id is kept.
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

void from_json(const Json& j, Listener& v) {
  RequireObject(j, "Listener");
  Field(j, "id", v.ID);
  Field(j, "name", v.Name);
  Field(j, "protocol", v.Protocol);
  // IntField takes a whole number such as 443 and throws a type error for 443.5, true or the text
  // "443". A missing or null key leaves the field as it was.
  IntField(j, "protocol_port", v.ProtocolPort);
  Field(j, "default_pool_id", v.DefaultPoolID);
  Field(j, "provisioning_status", v.ProvisioningStatus);
  Field(j, "operating_status", v.OperatingStatus);
  Field(j, "loadbalancers", v.LoadBalancers);
}

void from_json(const Json& j, Pool& v) {
  RequireObject(j, "Pool");
  Field(j, "id", v.ID);
  Field(j, "name", v.Name);
  Field(j, "protocol", v.Protocol);
  Field(j, "lb_algorithm", v.LBAlgorithm);
  Field(j, "healthmonitor_id", v.HealthMonitorID);
  Field(j, "provisioning_status", v.ProvisioningStatus);
  Field(j, "listeners", v.Listeners);
  Field(j, "members", v.Members);
}

void from_json(const Json& j, PoolMember& v) {
  RequireObject(j, "PoolMember");
  Field(j, "id", v.ID);
  Field(j, "name", v.Name);
  Field(j, "address", v.Address);
  IntField(j, "protocol_port", v.ProtocolPort);
  Field(j, "subnet_id", v.SubnetID);
  // A weight of 0 is a real value and is stored as such; a missing or null weight leaves the field
  // untouched.
  IntField(j, "weight", v.Weight);
  Field(j, "provisioning_status", v.ProvisioningStatus);
  Field(j, "operating_status", v.OperatingStatus);
}

void from_json(const Json& j, HealthMonitor& v) {
  RequireObject(j, "HealthMonitor");
  Field(j, "id", v.ID);
  Field(j, "name", v.Name);
  Field(j, "type", v.Type);
  // The three settings go through IntField because they are compared with planned values: a
  // fraction such as 5.5 becomes a decoding error instead of being cut to 5 and looking equal to
  // the plan.
  IntField(j, "delay", v.Delay);
  IntField(j, "timeout", v.Timeout);
  IntField(j, "max_retries", v.MaxRetries);
  Field(j, "provisioning_status", v.ProvisioningStatus);
  Field(j, "operating_status", v.OperatingStatus);
  Field(j, "pools", v.Pools);
}

// ---- load balancers ----

Result<LoadBalancer> Client::LoadBalancerCreate(const Context& ctx, std::string_view name,
                                                std::string_view vipSubnetID, std::string_view description) const {
  // The inner object is built key by key so that an empty description can be left out of the
  // request altogether.
  Json lb = Json::object();
  lb["name"] = name;
  lb["vip_subnet_id"] = vipSubnetID;
  lb["admin_state_up"] = true;
  if (!description.empty()) lb["description"] = description;
  // The double braces make an object: nlohmann::json reads a list whose elements are pairs
  // starting with a string as key and value. The balancer object is moved into the body and must
  // not be read after this line.
  const Json body = {{"loadbalancer", std::move(lb)}};
  // This returns once the POST is answered, without waiting for the balancer to be provisioned;
  // the record's provisioning_status tells how far it is. An answer that has no id is turned into
  // an error by openstackCreate.
  return openstackCreate<LoadBalancer>(ctx, kLoadBalancers, body, "loadbalancer", "load balancer");
}

// The answer is decoded from under the singular key and checked against kLoadBalancerShape, which
// makes provisioning_status a need. Status waits can therefore build on this call.
Result<LoadBalancer> Client::LoadBalancerGet(const Context& ctx, std::string_view id) const {
  return openstackGet<LoadBalancer>(ctx, kLoadBalancers, id, "loadbalancer", kLoadBalancerShape);
}

// List entries are not checked against kLoadBalancerShape, unlike the answer of LoadBalancerGet,
// so code that depends on the status should read the single balancer. ListOf issues one GET with
// the query and returns what is under the plural key.
Result<std::vector<LoadBalancer>> Client::LoadBalancerList(const Context& ctx, const QueryValues& query) const {
  return ListOf<LoadBalancer>(*this, ctx, kLoadBalancers, query, "loadbalancers");
}

// The name is sent on every call, even when it is unchanged or empty. Use LoadBalancerSet where an
// empty description has to reach the service.
Status Client::LoadBalancerUpdate(const Context& ctx, std::string_view id, std::string_view name,
                                  std::string_view description) const {
  // The id is checked before the path is built: with an empty one, Seg would return
  // "load-balancer/v2/lbaas/loadbalancers/", which no longer names a single balancer.
  if (auto st = RequireID("load balancer id", id); !st) return st;
  // An empty description is left out, so an update cannot clear one.
  Json lb = Json::object();
  lb["name"] = name;
  if (!description.empty()) lb["description"] = description;
  const Json body = {{"loadbalancer", std::move(lb)}};
  return OpenStack(ctx, "PUT", Seg(kLoadBalancers, id), &body);
}

// Differs from LoadBalancerUpdate in one point: the description is part of the body whatever its
// value, so an empty one overwrites the stored text. The caller must pass the current description
// to keep it.
Status Client::LoadBalancerSet(const Context& ctx, std::string_view id, std::string_view name,
                               std::string_view description) const {
  if (auto st = RequireID("load balancer id", id); !st) return st;
  const Json body = {{"loadbalancer", {{"name", name}, {"description", description}}}};
  return OpenStack(ctx, "PUT", Seg(kLoadBalancers, id), &body);
}

Status Client::LoadBalancerDelete(const Context& ctx, std::string_view id) const {
  if (auto st = RequireID("load balancer id", id); !st) return st;
  // With cascade the service also removes the balancer's children, such as listeners, pools and
  // members, which would otherwise make it refuse the delete. The query is appended after Seg so
  // that its "?" is not escaped as part of the id.
  return OpenStack(ctx, "DELETE", Seg(kLoadBalancers, id) + "?cascade=true");
}

// ---- listeners and pools ----

Result<Listener> Client::ListenerCreate(const Context& ctx, std::string_view loadBalancerID, std::string_view name,
                                        std::string_view protocol, std::int64_t port) const {
  // The listener names its balancer in the body, not in the path, so listeners are read and
  // deleted by their own id alone. The port is sent as a JSON number, as given.
  const Json body = {{"listener",
                      {{"name", name},
                       {"loadbalancer_id", loadBalancerID},
                       {"protocol", protocol},
                       {"protocol_port", port},
                       {"admin_state_up", true}}}};
  // The two equal words have different jobs: the first is the key the answer is wrapped in, the
  // second is the noun used in the error when the answer has no id.
  return openstackCreate<Listener>(ctx, kListeners, body, "listener", "listener");
}

Result<Listener> Client::ListenerGet(const Context& ctx, std::string_view id) const {
  return openstackGet<Listener>(ctx, kListeners, id, "listener", kListenerShape);
}

Status Client::ListenerDelete(const Context& ctx, std::string_view id) const {
  return openstackDelete(ctx, kListeners, id, "listener");
}

// The pool is tied to a listener and the balancer's id is not sent, so the listener has to exist
// before this call.
Result<Pool> Client::PoolCreate(const Context& ctx, std::string_view listenerID, std::string_view name,
                                std::string_view protocol) const {
  // Pools always balance by source address and port (sessions stay on one member).
  const Json body = {{"pool",
                      {{"name", name},
                       {"listener_id", listenerID},
                       {"protocol", protocol},
                       {"lb_algorithm", "SOURCE_IP_PORT"},
                       {"admin_state_up", true}}}};
  return openstackCreate<Pool>(ctx, kPools, body, "pool", "pool");
}

// The shape asks for nothing but the id, so this check does not vouch for the pool's
// provisioning_status the way LoadBalancerGet's does for the balancer.
Result<Pool> Client::PoolGet(const Context& ctx, std::string_view id) const {
  return openstackGet<Pool>(ctx, kPools, id, "pool", kPoolShape);
}

Status Client::PoolDelete(const Context& ctx, std::string_view id) const {
  return openstackDelete(ctx, kPools, id, "pool");
}

// ---- members ----

Result<PoolMember> Client::MemberCreate(const Context& ctx, std::string_view poolID, std::string_view address,
                                        std::string_view subnetID, std::int64_t port) const {
  // The pool id becomes part of the path, and openstackCreate does not look into the collection
  // path it is given; it checks the id in the answer. The argument has to be checked here.
  if (auto st = RequireID("pool id", poolID); !st) return Fail(st.error());
  Json member = Json::object();
  member["address"] = address;
  member["protocol_port"] = port;
  member["admin_state_up"] = true;
  // An empty subnet means "not given", so the key is dropped instead of sending an empty text
  // where an id is expected.
  if (!subnetID.empty()) member["subnet_id"] = subnetID;
  const Json body = {{"member", std::move(member)}};
  return openstackCreate<PoolMember>(ctx, MembersPath(poolID), body, "member", "pool member");
}

// Members live under their pool's path. On a failed request or decode the error is returned and
// the vector is dropped, so a caller does not see a partial list.
Result<std::vector<PoolMember>> Client::MemberList(const Context& ctx, std::string_view poolID) const {
  if (auto st = RequireID("pool id", poolID); !st) return Fail(st.error());
  std::vector<PoolMember> out;
  if (auto st = OpenStack(ctx, "GET", MembersPath(poolID), nullptr, IntoKey("members", out)); !st) {
    return Fail(st.error());
  }
  return out;
}

Status Client::MemberDelete(const Context& ctx, std::string_view poolID, std::string_view memberID) const {
  // Both ids go into the path, so both are checked. When both are bad, the pool id is the one
  // reported.
  if (auto st = RequireID("pool id", poolID); !st) return st;
  if (auto st = RequireID("member id", memberID); !st) return st;
  // Seg escapes its second argument and copies the first as it is, so the pool id, already escaped
  // by MembersPath, is not escaped twice. Pool "p1" and member "m1" end in "pools/p1/members/m1".
  return OpenStack(ctx, "DELETE", Seg(MembersPath(poolID), memberID));
}

// ---- health monitors ----

Result<HealthMonitor> Client::HealthMonitorCreate(const Context& ctx, std::string_view poolID, std::string_view name,
                                                  std::string_view type, std::int64_t delay, std::int64_t timeout,
                                                  std::int64_t maxRetries) const {
  // Unlike members, monitors have a collection of their own and name the pool in the body, which
  // is why the get, update and delete below need no pool id.
  const Json body = {{"healthmonitor",
                      {{"name", name},
                       {"pool_id", poolID},
                       {"type", type},
                       {"delay", delay},
                       {"timeout", timeout},
                       {"max_retries", maxRetries},
                       {"admin_state_up", true}}}};
  return openstackCreate<HealthMonitor>(ctx, kHealthMonitors, body, "healthmonitor", "health monitor");
}

Result<HealthMonitor> Client::HealthMonitorGet(const Context& ctx, std::string_view id) const {
  return openstackGet<HealthMonitor>(ctx, kHealthMonitors, id, "healthmonitor", kHealthMonitorShape);
}

// All three settings are sent on every call, zeros included, so the caller must also pass those it
// does not want to change. Name, type and pool are not in the body and stay as they are.
Status Client::HealthMonitorUpdate(const Context& ctx, std::string_view id, std::int64_t delay, std::int64_t timeout,
                                   std::int64_t maxRetries) const {
  if (auto st = RequireID("health monitor id", id); !st) return st;
  const Json body = {{"healthmonitor", {{"delay", delay}, {"timeout", timeout}, {"max_retries", maxRetries}}}};
  return OpenStack(ctx, "PUT", Seg(kHealthMonitors, id), &body);
}

Status Client::HealthMonitorDelete(const Context& ctx, std::string_view id) const {
  return openstackDelete(ctx, kHealthMonitors, id, "health monitor");
}

}  // namespace ze5::client
