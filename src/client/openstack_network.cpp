// Networking operations: networks, subnets, routers and their interfaces, security groups and
// rules, floating IPs and ports, with their records.
#include "client/openstack.h"
#include "client/openstack_request.h"

namespace ze5::client {

using openstack::IntField;
using openstack::Seg;
using openstack::WithQuery;

namespace {

// What the network, router, security group, floating IP and load balancer resources act on.
constexpr Need kNetworkNeeds[] = {{"id", Kind::Text}, {"name", Kind::Text}};
constexpr Shape kNetworkShape{"network", "id", kNetworkNeeds};
// The cidr is a need along with the id, so an answer without it is caught by the shape check
// rather than read as a subnet with an empty range.
constexpr Need kSubnetNeeds[] = {{"id", Kind::Text}, {"cidr", Kind::Text}};
constexpr Shape kSubnetShape{"subnet", "id", kSubnetNeeds};
constexpr Need kRouterNeeds[] = {{"id", Kind::Text}, {"name", Kind::Text}};
constexpr Shape kRouterShape{"router", "id", kRouterNeeds};
// Without its rules a group would read as one whose rules were all removed, and the next apply
// would create them again.
constexpr Need kSecurityGroupNeeds[] = {{"id", Kind::Text}, {"name", Kind::Text}, {"security_group_rules", Kind::List}};
constexpr Shape kSecurityGroupShape{"security group", "id", kSecurityGroupNeeds};
// The address is the point of the resource, so the id alone is not enough for an answer to
// FloatingIPGet.
constexpr Need kFloatingIPNeeds[] = {{"id", Kind::Text}, {"floating_ip_address", Kind::Text}};
constexpr Shape kFloatingIPShape{"floating IP", "id", kFloatingIPNeeds};
// Two answers are held to this shape, that of PortGet and that of the PUT in
// PortUpdateSecurityGroups. A need added here applies to both.
constexpr Need kPortNeeds[] = {{"id", Kind::Text}};
constexpr Shape kPortShape{"port", "id", kPortNeeds};

constexpr const char* kNetworks = "network/v2.0/networks";
constexpr const char* kSubnets = "network/v2.0/subnets";
constexpr const char* kRouters = "network/v2.0/routers";
constexpr const char* kPorts = "network/v2.0/ports";
// The URL spells these collections with hyphens, while the JSON keys for the same things use
// underscores: "security-groups" in the path, "security_groups" in the list answer. Mixing them up
// breaks either the route or the decoding.
constexpr const char* kSecurityGroups = "network/v2.0/security-groups";
constexpr const char* kSecurityGroupRules = "network/v2.0/security-group-rules";
constexpr const char* kFloatingIPs = "network/v2.0/floatingips";

}  // namespace

void from_json(const Json& j, Network& v) {
  RequireObject(j, "Network");
  Field(j, "id", v.ID);
  Field(j, "name", v.Name);
  Field(j, "status", v.Status);
  // The colon belongs to the key itself, which is how Neutron names attributes of an extension; it
  // is not a path into a nested object.
  Field(j, "router:external", v.External);
  Field(j, "shared", v.Shared);
  Field(j, "project_id", v.ProjectID);
  // The network lists its subnets as bare ids, so their ranges have to be fetched with SubnetGet.
  Field(j, "subnets", v.SubnetIDs);
}

void from_json(const Json& j, Subnet& v) {
  RequireObject(j, "Subnet");
  Field(j, "id", v.ID);
  Field(j, "name", v.Name);
  Field(j, "network_id", v.NetworkID);
  Field(j, "cidr", v.CIDR);
  Field(j, "gateway_ip", v.GatewayIP);
  IntField(j, "ip_version", v.IPVersion);
}

// Of the gateway object just the network is kept; its other keys are not read.
void from_json(const Json& j, RouterGatewayInfo& v) {
  RequireObject(j, "RouterGatewayInfo");
  Field(j, "network_id", v.NetworkID);
}

void from_json(const Json& j, Router& v) {
  RequireObject(j, "Router");
  Field(j, "id", v.ID);
  Field(j, "name", v.Name);
  Field(j, "status", v.Status);
  Field(j, "external_gateway_info", v.ExternalGatewayInfo);  // null: no gateway
}

// This is the answer to adding an interface, not a stored resource. In it Neutron puts the
// router's id under "id"; the port that joins the subnet is under "port_id".
void from_json(const Json& j, RouterInterface& v) {
  RequireObject(j, "RouterInterface");
  Field(j, "id", v.ID);
  Field(j, "port_id", v.PortID);
  Field(j, "subnet_id", v.SubnetID);
}

void from_json(const Json& j, PortFixedIP& v) {
  RequireObject(j, "PortFixedIP");
  Field(j, "subnet_id", v.SubnetID);
  Field(j, "ip_address", v.IPAddress);
}

// RouterDelete lists ports by device_id and uses the ids decoded here to detach them.
void from_json(const Json& j, Port& v) {
  RequireObject(j, "Port");
  Field(j, "id", v.ID);
  Field(j, "device_id", v.DeviceID);
  Field(j, "status", v.Status);
  Field(j, "fixed_ips", v.FixedIPs);
  Field(j, "security_groups", v.SecurityGroups);
}

// Some fields are shorter than their keys: Address is the floating address, FixedAddress the one
// it maps to on the port, and NetworkID the external network the address was taken from.
void from_json(const Json& j, FloatingIP& v) {
  RequireObject(j, "FloatingIP");
  Field(j, "id", v.ID);
  Field(j, "floating_ip_address", v.Address);
  Field(j, "fixed_ip_address", v.FixedAddress);
  Field(j, "port_id", v.PortID);
  Field(j, "router_id", v.RouterID);
  Field(j, "floating_network_id", v.NetworkID);
  Field(j, "status", v.Status);
  Field(j, "description", v.Description);
}

void from_json(const Json& j, SecurityGroupRule& v) {
  RequireObject(j, "SecurityGroupRule");
  Field(j, "id", v.ID);
  Field(j, "direction", v.Direction);
  Field(j, "ethertype", v.Ethertype);
  Field(j, "protocol", v.Protocol);
  // The bounds are optional, so a missing or null bound stays unset and differs from 0.
  // SecurityGroupRuleCreate relies on that difference when it decides which keys to send.
  IntField(j, "port_range_min", v.PortRangeMin);
  IntField(j, "port_range_max", v.PortRangeMax);
  Field(j, "remote_ip_prefix", v.RemoteIPPrefix);
  Field(j, "remote_group_id", v.RemoteGroupID);
  Field(j, "description", v.Description);
}

void from_json(const Json& j, SecurityGroup& v) {
  RequireObject(j, "SecurityGroup");
  Field(j, "id", v.ID);
  Field(j, "name", v.Name);
  Field(j, "description", v.Description);
  Field(j, "project_id", v.ProjectID);
  // The rules come nested in the group, each decoded by the overload above, so one bad port number
  // in a rule fails the decoding of the whole group.
  Field(j, "security_group_rules", v.Rules);
}

// ---- networks and subnets ----

Result<Network> Client::NetworkCreate(const Context& ctx, std::string_view name) const {
  // Nothing but the name is sent, which leaves all other network settings to the service's
  // defaults.
  const Json body = {{"network", {{"name", name}}}};
  return openstackCreate<Network>(ctx, kNetworks, body, "network", "network");
}

Result<Network> Client::NetworkGet(const Context& ctx, std::string_view id) const {
  return openstackGet<Network>(ctx, kNetworks, id, "network", kNetworkShape);
}

// The steps are those of ListOf written out: one GET with the encoded query, then the array under
// "networks". Entries are not checked against kNetworkShape.
Result<std::vector<Network>> Client::NetworkList(const Context& ctx, const QueryValues& query) const {
  std::vector<Network> out;
  if (auto st = OpenStack(ctx, "GET", WithQuery(kNetworks, query), nullptr, IntoKey("networks", out)); !st) {
    return Fail(st.error());
  }
  return out;
}

// The body holds just the name, so the PUT leaves the network's other attributes alone.
Status Client::NetworkRename(const Context& ctx, std::string_view id, std::string_view name) const {
  if (auto st = RequireID("network id", id); !st) return st;
  const Json body = {{"network", {{"name", name}}}};
  return OpenStack(ctx, "PUT", Seg(kNetworks, id), &body);
}

Status Client::NetworkDelete(const Context& ctx, std::string_view id) const {
  return openstackDelete(ctx, kNetworks, id, "network");
}

// Gateway and DHCP settings are not sent and so fall to the service's defaults; the record that
// comes back shows the gateway it chose.
Result<Subnet> Client::SubnetCreate(const Context& ctx, std::string_view name, std::string_view networkID,
                                    std::string_view cidr) const {
  // Only IPv4 subnets are made; the CIDR is passed on as given.
  const Json body = {{"subnet", {{"name", name}, {"network_id", networkID}, {"cidr", cidr}, {"ip_version", 4}}}};
  return openstackCreate<Subnet>(ctx, kSubnets, body, "subnet", "subnet");
}

Result<Subnet> Client::SubnetGet(const Context& ctx, std::string_view id) const {
  return openstackGet<Subnet>(ctx, kSubnets, id, "subnet", kSubnetShape);
}

Status Client::SubnetDelete(const Context& ctx, std::string_view id) const {
  return openstackDelete(ctx, kSubnets, id, "subnet");
}

// ---- routers ----

Result<Router> Client::RouterCreate(const Context& ctx, std::string_view name,
                                    std::string_view externalNetworkID) const {
  Json router = Json::object();
  router["name"] = name;
  // An empty network id means a router without a gateway, and the key is then left out. On a
  // create there is nothing to remove, so the explicit null that RouterUpdate sends is not needed.
  if (!externalNetworkID.empty()) router["external_gateway_info"] = {{"network_id", externalNetworkID}};
  const Json body = {{"router", std::move(router)}};
  return openstackCreate<Router>(ctx, kRouters, body, "router", "router");
}

Result<Router> Client::RouterGet(const Context& ctx, std::string_view id) const {
  return openstackGet<Router>(ctx, kRouters, id, "router", kRouterShape);
}

// The optional argument has three meanings. Unset leaves the key out and keeps the gateway, an
// empty text sends null and removes it, and "net1" sends {"network_id": "net1"} and sets it.
// Passing an empty text for "no change" would cut the router off. The name is sent in all three
// cases.
Status Client::RouterUpdate(const Context& ctx, std::string_view id, std::string_view name,
                            std::optional<std::string_view> externalNetworkID) const {
  if (auto st = RequireID("router id", id); !st) return st;
  Json router = Json::object();
  router["name"] = name;
  // Null removes the gateway; a router body without the key keeps it.
  if (externalNetworkID)
    router["external_gateway_info"] =
        externalNetworkID->empty() ? Json(nullptr) : Json{{"network_id", *externalNetworkID}};
  const Json body = {{"router", std::move(router)}};
  return OpenStack(ctx, "PUT", Seg(kRouters, id), &body);
}

// Several requests, with the result of the last one returned. When that DELETE fails, the router
// may already have lost its interfaces and gateway, so a failure does not mean that nothing
// changed. A second call starts over with whatever ports are still listed.
Status Client::RouterDelete(const Context& ctx, std::string_view id) const {
  if (auto st = RequireID("router id", id); !st) return st;
  // The service refuses to delete a router that still has interfaces or a gateway, so both are
  // cleared first. These steps are best effort: whatever they leave behind, the final DELETE
  // reports it.
  std::vector<Port> ports;
  // The ports are found by their device_id, which holds the id of the router they belong to. If
  // the list cannot be read, the loop is skipped and the gateway is still cleared.
  if (OpenStack(ctx, "GET", WithQuery(kPorts, {{"device_id", {std::string(id)}}}), nullptr,
                IntoKey("ports", ports))) {
    for (const auto& p : ports) {
      // The port is named here, not the subnet as in RouterRemoveInterface: the list yields port
      // ids, and a port can hold addresses on more than one subnet.
      const Json body = {{"port_id", p.ID}};
      (void)OpenStack(ctx, "PUT", Seg(kRouters, id) + "/remove_router_interface", &body);
    }
  }
  // The body becomes {"router": {"external_gateway_info": null}}. The null has to be there, as an
  // empty router object would change nothing. No name is sent, so RouterUpdate, which requires
  // one, is not used.
  Json clear = Json::object();
  clear["router"] = Json::object();
  clear["router"]["external_gateway_info"] = nullptr;
  (void)OpenStack(ctx, "PUT", Seg(kRouters, id), &clear);
  // This must come last, after the interfaces and the gateway are gone, and its status is the one
  // the caller gets.
  return OpenStack(ctx, "DELETE", Seg(kRouters, id));
}

// Attaching is a PUT on an action path of the router and not a POST to a collection, so
// openstackCreate does not fit.
Result<RouterInterface> Client::RouterAddInterface(const Context& ctx, std::string_view routerID,
                                                   std::string_view subnetID) const {
  if (auto st = RequireID("router id", routerID); !st) return Fail(st.error());
  const Json body = {{"subnet_id", subnetID}};
  RouterInterface out;
  // The answer has no wrapping key, so it is decoded with Into from the top level; IntoKey would
  // look for an envelope that is not there.
  if (auto st = OpenStack(ctx, "PUT", Seg(kRouters, routerID) + "/add_router_interface", &body, Into(out)); !st) {
    return Fail(st.error());
  }
  return out;
}

// The counterpart of RouterAddInterface: it takes the same subnet id and is also a PUT, since the
// interface has no path of its own to delete. The answer's body is not decoded.
Status Client::RouterRemoveInterface(const Context& ctx, std::string_view routerID,
                                     std::string_view subnetID) const {
  if (auto st = RequireID("router id", routerID); !st) return st;
  const Json body = {{"subnet_id", subnetID}};
  return OpenStack(ctx, "PUT", Seg(kRouters, routerID) + "/remove_router_interface", &body);
}

// ---- security groups ----

Result<SecurityGroup> Client::SecurityGroupCreate(const Context& ctx, std::string_view name,
                                                  std::string_view description) const {
  // The description is sent even when empty, unlike in the load balancer and volume creates, which
  // leave the key out.
  const Json body = {{"security_group", {{"name", name}, {"description", description}}}};
  // Neutron gives a new group default egress rules, so the returned Rules need not be empty
  // although none were sent.
  return openstackCreate<SecurityGroup>(ctx, kSecurityGroups, body, "security_group", "security group");
}

Result<SecurityGroup> Client::SecurityGroupGet(const Context& ctx, std::string_view id) const {
  return openstackGet<SecurityGroup>(ctx, kSecurityGroups, id, "security_group", kSecurityGroupShape);
}

Result<std::vector<SecurityGroup>> Client::SecurityGroupList(const Context& ctx, const QueryValues& query) const {
  return ListOf<SecurityGroup>(*this, ctx, kSecurityGroups, query, "security_groups");
}

// Name and description are both overwritten, so an empty description clears the old one. Rules are
// not part of this body; they change through SecurityGroupRuleCreate and SecurityGroupRuleDelete.
Status Client::SecurityGroupUpdate(const Context& ctx, std::string_view id, std::string_view name,
                                   std::string_view description) const {
  if (auto st = RequireID("security group id", id); !st) return st;
  const Json body = {{"security_group", {{"name", name}, {"description", description}}}};
  return OpenStack(ctx, "PUT", Seg(kSecurityGroups, id), &body);
}

Status Client::SecurityGroupDelete(const Context& ctx, std::string_view id) const {
  return openstackDelete(ctx, kSecurityGroups, id, "security group");
}

// The record used for decoding serves as input here, and its ID is ignored because the service
// assigns one. Direction and ethertype are sent whatever they hold; the other fields of the rule
// are sent when set. A left-out key means no restriction: "ingress", "IPv4", "tcp" with both
// bounds 22 and no remote admits port 22 from any source.
Result<SecurityGroupRule> Client::SecurityGroupRuleCreate(const Context& ctx, std::string_view groupID,
                                                          const SecurityGroupRule& rule) const {
  Json r = Json::object();
  r["security_group_id"] = groupID;
  r["direction"] = rule.Direction;
  r["ethertype"] = rule.Ethertype;
  if (!rule.Protocol.empty()) r["protocol"] = rule.Protocol;
  if (rule.PortRangeMin) r["port_range_min"] = *rule.PortRangeMin;  // 0 is a value and is sent
  // Each bound is tested by itself, so a rule with one bound set sends just that one. A single
  // port needs both, with the same value.
  if (rule.PortRangeMax) r["port_range_max"] = *rule.PortRangeMax;
  if (!rule.RemoteIPPrefix.empty()) r["remote_ip_prefix"] = rule.RemoteIPPrefix;
  if (!rule.RemoteGroupID.empty()) r["remote_group_id"] = rule.RemoteGroupID;
  if (!rule.Description.empty()) r["description"] = rule.Description;
  const Json body = {{"security_group_rule", std::move(r)}};
  return openstackCreate<SecurityGroupRule>(ctx, kSecurityGroupRules, body, "security_group_rule", "security group rule");
}

Status Client::SecurityGroupRuleDelete(const Context& ctx, std::string_view id) const {
  return openstackDelete(ctx, kSecurityGroupRules, id, "security group rule");
}

// ---- floating IPs and ports ----

Result<FloatingIP> Client::FloatingIPCreate(const Context& ctx, std::string_view networkID) const {
  // Without a port the address is merely reserved; FloatingIPAssociate can bind it later.
  return floatingIPCreate(ctx, {{"floating_network_id", std::string(networkID)}});
}

// Reserves the address and binds it to the port in one request, so there is no moment at which it
// exists unbound and no second call that could fail and leave it behind.
Result<FloatingIP> Client::FloatingIPCreateOnPort(const Context& ctx, std::string_view networkID,
                                                  std::string_view portID, std::string_view description) const {
  std::map<std::string, std::string> fields = {{"floating_network_id", std::string(networkID)},
                                               {"port_id", std::string(portID)}};
  if (!description.empty()) fields.emplace("description", std::string(description));
  return floatingIPCreate(ctx, fields);
}

// Shared by both creates above. Every value goes out as a JSON string, so a field that needs a
// number, a boolean or null cannot be passed through this map.
Result<FloatingIP> Client::floatingIPCreate(const Context& ctx,
                                            const std::map<std::string, std::string>& fields) const {
  Json fip = Json::object();
  for (const auto& [k, v] : fields) fip[k] = v;
  const Json body = {{"floatingip", std::move(fip)}};
  return openstackCreate<FloatingIP>(ctx, kFloatingIPs, body, "floatingip", "floating IP");
}

Result<std::vector<FloatingIP>> Client::FloatingIPList(const Context& ctx, const QueryValues& query) const {
  return ListOf<FloatingIP>(*this, ctx, kFloatingIPs, query, "floatingips");
}

Result<FloatingIP> Client::FloatingIPGet(const Context& ctx, std::string_view id) const {
  return openstackGet<FloatingIP>(ctx, kFloatingIPs, id, "floatingip", kFloatingIPShape);
}

// An empty port id is not an error here: it detaches the address and keeps it reserved.
Status Client::FloatingIPAssociate(const Context& ctx, std::string_view id, std::string_view portID) const {
  if (auto st = RequireID("floating IP id", id); !st) return st;
  Json fip = Json::object();
  // The key is set before the port is looked at so that it is present in both cases. If it were
  // left out for an empty port, the PUT would not touch the association.
  fip["port_id"] = nullptr;  // null disassociates
  if (!portID.empty()) fip["port_id"] = portID;
  const Json body = {{"floatingip", std::move(fip)}};
  return OpenStack(ctx, "PUT", Seg(kFloatingIPs, id), &body);
}

Status Client::FloatingIPDelete(const Context& ctx, std::string_view id) const {
  return openstackDelete(ctx, kFloatingIPs, id, "floating IP");
}

// The query narrows the list, for example by device_id as RouterDelete does.
Result<std::vector<Port>> Client::PortList(const Context& ctx, const QueryValues& query) const {
  std::vector<Port> out;
  if (auto st = OpenStack(ctx, "GET", WithQuery(kPorts, query), nullptr, IntoKey("ports", out)); !st) {
    return Fail(st.error());
  }
  return out;
}

Result<Port> Client::PortGet(const Context& ctx, std::string_view id) const {
  return openstackGet<Port>(ctx, kPorts, id, "port", kPortShape);
}

// The list replaces the port's groups instead of adding to them. To add one group, pass the
// current ones from PortGet together with the new one; an empty list takes all groups off the
// port.
Result<Port> Client::PortUpdateSecurityGroups(const Context& ctx, std::string_view portID,
                                              const std::vector<std::string>& groupIDs) const {
  if (auto st = RequireID("port id", portID); !st) return Fail(st.error());
  Json port = Json::object();
  port["security_groups"] = Json::array();  // no groups: [], never null
  for (const auto& g : groupIDs) port["security_groups"].push_back(g);
  const Json body = {{"port", std::move(port)}};
  Port out;
  // The PUT answers with the updated port, which is held to the same shape and given the same id
  // to match as in PortGet, so the caller gets the new state without a second request.
  if (auto st = OpenStack(ctx, "PUT", Seg(kPorts, portID), &body, IntoShaped("port", out, kPortShape, std::string(portID)));
      !st) {
    return Fail(st.error());
  }
  return out;
}

}  // namespace ze5::client
