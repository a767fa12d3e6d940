/*
 * Answers networking requests out of four maps of JSON objects. The constructor registers the
 * collection paths; the create handlers for networks, subnets and routers check the body first,
 * then take an id, store the object and register the paths of that one object. Routes are not
 * taken back on a delete: the same handler runs again, finds no entry and answers 404. Route
 * handlers and the public methods called by tests hold one non-recursive mutex, so the private
 * helpers they share must not lock it again. Objects refer to each other by id, and a network also
 * lists its subnets, so removals have to keep both sides in step.
 */
#include "network_store.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

namespace ze5::e2e {
namespace {

using Json = nlohmann::json;

fakes::Answer Reply(int status, const Json& body) { return fakes::Answer(status, body.dump()); }

// Refusals all pass through here, so a client finds the type and message under the same wrapper
// key whatever the status.
fakes::Answer Fault(int status, const std::string& type, const std::string& message) {
  return Reply(status, {{"NeutronError", {{"type", type}, {"message", message}, {"detail", ""}}}});
}

// The kind becomes part of the type: "Network" with "net-9" gives "NetworkNotFound" and "Network
// net-9 could not be found."
fakes::Answer NotFound(const std::string& kind, const std::string& id) {
  return Fault(404, kind + "NotFound", kind + " " + id + " could not be found.");
}

// The body as an object; null when it is not one.
Json Body(const fakes::Recorded& r) {
  // The last argument turns exceptions off: malformed text gives a discarded value, which is no
  // object and so ends up null, like an array or a bare number.
  Json j = Json::parse(r.body, nullptr, false);
  return j.is_object() ? j : Json();
}

// The object that a body wraps under `key` ({"network": {...}}); none when there is none.
std::optional<Json> Wrapped(const fakes::Recorded& r, const char* key) {
  const Json body = Body(r);
  // contains() is false on the null that Body gives for a bad body, and it must come first:
  // operator[] on a const object requires the key to exist.
  if (!body.contains(key) || !body[key].is_object()) return std::nullopt;
  return body[key];
}

fakes::Answer BodyRequired() { return Fault(400, "HTTPBadRequest", "Resource body required"); }

// GET of one object: wrapped under `key`, or 404.
fakes::Answer Shown(const std::map<std::string, Json>& objects, const std::string& kind, const char* key,
                    const std::string& id) {
  auto it = objects.find(id);
  if (it == objects.end()) return NotFound(kind, id);
  return Reply(200, {{key, it->second}});
}

// Returns a copy, so a test can go on reading it after the lock is released and the store has
// changed.
Json Find(const std::map<std::string, Json>& objects, const std::string& id) {
  auto it = objects.find(id);
  return it == objects.end() ? Json() : it->second;
}

// A missing key, a null and a number all read as "", and so does any key of a null `j`, because
// find() on a non-object gives end(). Callers therefore need no type checks, but cannot tell these
// cases from an empty string.
std::string Text(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string Unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must be present: in "%3A" i is 0 and 2 < 3, so it becomes ':', while a cut-off
    // "%3" is copied as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      // Only a literal '+' means a space; "%2B" is decoded in the branch above and stays a plus
      // sign.
      out += s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

// As the service filters: every key names a field whose value, as text, equals the filter's.
Json Listed(const std::map<std::string, Json>& objects, const std::string& query) {
  const auto filters = ListFilters(query);
  // Starts as an array so that no match answers [] and not null.
  Json out = Json::array();
  for (const auto& [id, o] : objects) {
    bool match = true;
    for (const auto& [key, want] : filters) {
      auto it = o.find(key);
      // Values that are not strings are compared by their JSON text, so the boolean true matches
      // "router:external=true". An object without the field never matches, and without filters
      // every object does.
      match = match && it != o.end() && (it->is_string() ? it->get<std::string>() : it->dump()) == want;
    }
    if (match) out.push_back(o);
  }
  return out;
}

// The subnet's first address, where the service puts a router's interface by default.
std::string GatewayIP(const std::string& cidr) {
  const std::string addr = cidr.substr(0, cidr.find('/'));
  const std::size_t dot = addr.rfind('.');
  return dot == std::string::npos ? addr : addr.substr(0, dot) + ".1";
}

// Ports made by AddPort carry an address but no subnet_id, so they are on no subnet and never hold
// one back from deletion.
bool OnSubnet(const Json& port, const std::string& subnet) {
  for (const Json& ip : port.value("fixed_ips", Json::array()))
    if (Text(ip, "subnet_id") == subnet) return true;
  return false;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ListFilters(const std::string& query) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  while (start < query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    const std::string pair = query.substr(start, end - start);
    // The split comes before the decoding, so an escaped '&' or '=' stays part of its name or
    // value. Only the first '=' divides: "name=a=b" gives the value "a=b".
    const std::size_t eq = pair.find('=');
    // Empty pieces, as in "a=1&&b=2", are skipped. Without an '=', eq is npos, so the whole piece
    // is the key and its value is "".
    if (!pair.empty())
      out.emplace_back(Unescape(pair.substr(0, eq)), eq == std::string::npos ? "" : Unescape(pair.substr(eq + 1)));
    // After the last pair end equals the size, so start moves past it and the loop stops.
    start = end + 1;
  }
  return out;
}


NetworkStore::NetworkStore(fakes::Server& api) : api_(api) {
  Route("POST", kNetworks, &NetworkStore::CreateNetwork);
  Route("GET", kNetworks, &NetworkStore::ListNetworks);
  Route("POST", kSubnets, &NetworkStore::CreateSubnet);
  Route("POST", kRouters, &NetworkStore::CreateRouter);
  Route("GET", kPorts, &NetworkStore::ListPorts);
}

void NetworkStore::Route(const std::string& method, const std::string& path, Handler h, const std::string& id) {
  // The handler and id are captured by value because the route outlives this call. `this` is
  // captured too, so the store must stay alive for as long as the server may run its routes.
  api_.On(method, path, [this, h, id](const fakes::Recorded& r) {
    // Locked when a request is handled, not while registering: create handlers and AddPort call
    // Route with the lock already held, and locking there would deadlock.
    std::lock_guard lock(mu_);
    return (this->*h)(r, id);
  });
}

// A new kind starts at 0, so its first id ends in 1. The counters never go down, so a deleted
// object's id is not given out again and its old routes cannot reach a newer object. Ports from
// AddPort and AddInterface share one counter.
std::string NetworkStore::NextID(const std::string& kind) { return kind + "-" + std::to_string(++created_[kind]); }

// The id is bound to each handler as well as built into the path, so handlers never have to parse
// the path.
void NetworkStore::ServeNetwork(const std::string& id) {
  Route("GET", kNetworks + "/" + id, &NetworkStore::GetNetwork, id);
  Route("PUT", kNetworks + "/" + id, &NetworkStore::RenameNetwork, id);
  Route("DELETE", kNetworks + "/" + id, &NetworkStore::DeleteNetwork, id);
}

void NetworkStore::ServeSubnet(const std::string& id) {
  Route("GET", kSubnets + "/" + id, &NetworkStore::GetSubnet, id);
  Route("DELETE", kSubnets + "/" + id, &NetworkStore::DeleteSubnet, id);
}

void NetworkStore::ServeRouter(const std::string& id) {
  Route("GET", kRouters + "/" + id, &NetworkStore::GetRouter, id);
  Route("PUT", kRouters + "/" + id, &NetworkStore::UpdateRouter, id);
  Route("DELETE", kRouters + "/" + id, &NetworkStore::DeleteRouter, id);
  Route("PUT", kRouters + "/" + id + "/add_router_interface", &NetworkStore::AddInterface, id);
  Route("PUT", kRouters + "/" + id + "/remove_router_interface", &NetworkStore::RemoveInterface, id);
}

std::string NetworkStore::AddExternalNetwork(const std::string& name) {
  std::lock_guard lock(mu_);
  const std::string id = NextID("ext");
  // Kept in the same map as the tenants' networks; the "router:external" flag alone is what
  // SetGateway accepts and Empty() passes over.
  networks_[id] = {{"id", id},           {"name", name},    {"status", "ACTIVE"},     {"router:external", true},
                   {"shared", true},     {"project_id", "admin"}, {"subnets", Json::array()}};
  ServeNetwork(id);
  return id;
}

void NetworkStore::SetInterfaceAnswersPort(bool answers) {
  std::lock_guard lock(mu_);
  answer_port_ = answers;
}

std::string NetworkStore::AddPort(const std::string& device, const std::string& address) {
  std::lock_guard lock(mu_);
  const std::string id = NextID("port");
  // The port has no network_id and its address no subnet_id, so DropNetwork and DropSubnet leave
  // it alone; DropPortsOf removes it by its device.
  ports_[id] = {{"id", id},
                {"device_id", device},
                {"device_owner", "compute:nova"},
                {"status", "ACTIVE"},
                {"fixed_ips", {{{"ip_address", address}}}},
                {"security_groups", Json::array()}};
  Route("GET", kPorts + "/" + id, &NetworkStore::GetPort, id);
  return id;
}

// ---- networks ----

fakes::Answer NetworkStore::CreateNetwork(const fakes::Recorded& r, const std::string&) {
  const auto in = Wrapped(r, "network");
  // Refused before NextID, so a bad request uses up no number and the ids that tests expect stay
  // predictable.
  if (!in) return BodyRequired();
  const std::string id = NextID("net");
  // "subnets" starts as an empty array because CreateSubnet appends to it and DeleteNetwork tests
  // whether it is empty.
  networks_[id] = {{"id", id},       {"name", Text(*in, "name")}, {"status", "ACTIVE"},
                   {"router:external", false}, {"shared", false}, {"project_id", "p1"},
                   {"subnets", Json::array()}};
  ServeNetwork(id);
  return Reply(201, {{"network", networks_[id]}});
}

fakes::Answer NetworkStore::ListNetworks(const fakes::Recorded& r, const std::string&) {
  return Reply(200, {{"networks", Listed(networks_, r.query)}});
}

fakes::Answer NetworkStore::GetNetwork(const fakes::Recorded&, const std::string& id) {
  return Shown(networks_, "Network", "network", id);
}

fakes::Answer NetworkStore::RenameNetwork(const fakes::Recorded& r, const std::string& id) {
  auto it = networks_.find(id);
  if (it == networks_.end()) return NotFound("Network", id);
  const auto in = Wrapped(r, "network");
  if (!in) return BodyRequired();
  // The name is the only key taken from the body; others are ignored.
  if (in->contains("name")) it->second["name"] = Text(*in, "name");
  return Reply(200, {{"network", it->second}});
}

fakes::Answer NetworkStore::DeleteNetwork(const fakes::Recorded&, const std::string& id) {
  auto it = networks_.find(id);
  if (it == networks_.end()) return NotFound("Network", id);
  // Decided by the list that CreateSubnet extends and EraseSubnet trims. An id left behind there
  // would keep the network from ever being deleted.
  if (!it->second["subnets"].empty())
    return Fault(409, "NetworkInUse", "Unable to complete operation on network " + id +
                                          ". There are one or more ports still in use on the network.");
  networks_.erase(it);
  return fakes::Answer(204);
}

// ---- subnets ----

fakes::Answer NetworkStore::CreateSubnet(const fakes::Recorded& r, const std::string&) {
  const auto wrapped = Wrapped(r, "subnet");
  if (!wrapped) return BodyRequired();
  const Json& in = *wrapped;
  const std::string network = Text(in, "network_id");
  // This iterator is used again at the end to add the new subnet's id; inserting into other maps
  // does not disturb it.
  auto net = networks_.find(network);
  if (net == networks_.end()) return NotFound("Network", network);
  const std::string cidr = Text(in, "cidr");
  // The service's check of an IPv4 subnet: a dotted quad, "/", a prefix length of at most 32.
  const std::size_t slash = cidr.find('/');
  unsigned char addr[4];
  const std::string bits = slash == std::string::npos ? "" : cidr.substr(slash + 1);
  // The order matters: std::stoi throws on empty or non-numeric text, so it runs only after the
  // length and digit checks. "/33" gets as far as the last test and fails there, "/024" fails on
  // its length, and a missing cidr fails at once for want of a slash.
  if (slash == std::string::npos || inet_pton(AF_INET, cidr.substr(0, slash).c_str(), addr) != 1 || bits.empty() ||
      bits.size() > 2 || bits.find_first_not_of("0123456789") != std::string::npos || std::stoi(bits) > 32)
    return Fault(400, "HTTPBadRequest", "Invalid input for cidr. Reason: '" + cidr + "' is not a valid IPv4 subnet.");
  // Nor a range with host bits set: "10.0.2.5/24" is no subnet.
  const int prefix = std::stoi(bits);
  const std::uint32_t host = (static_cast<std::uint32_t>(addr[0]) << 24 | static_cast<std::uint32_t>(addr[1]) << 16 |
                              static_cast<std::uint32_t>(addr[2]) << 8 | addr[3]) &
                             (prefix == 0 ? 0xFFFFFFFFu : (prefix == 32 ? 0u : (0xFFFFFFFFu >> prefix)));
  if (host != 0) return Fault(400, "HTTPBadRequest", "Invalid input for cidr. Reason: '" + cidr + "' is not a valid IP subnet.");
  const std::string id = NextID("subnet");
  subnets_[id] = {{"id", id},        {"name", Text(in, "name")}, {"network_id", network},
                  {"cidr", cidr},    {"ip_version", in.value("ip_version", 4)},
                  {"gateway_ip", GatewayIP(cidr)}};
  // The parent's list must learn of the subnet, or DeleteNetwork would let the network go while
  // the subnet still exists.
  net->second["subnets"].push_back(id);
  ServeSubnet(id);
  return Reply(201, {{"subnet", subnets_[id]}});
}

fakes::Answer NetworkStore::GetSubnet(const fakes::Recorded&, const std::string& id) {
  return Shown(subnets_, "Subnet", "subnet", id);
}

fakes::Answer NetworkStore::DeleteSubnet(const fakes::Recorded&, const std::string& id) {
  if (!subnets_.count(id)) return NotFound("Subnet", id);
  for (const auto& [pid, port] : ports_)
    if (OnSubnet(port, id))
      return Fault(409, "SubnetInUse", "Unable to complete operation on subnet " + id +
                                           ": One or more ports have an IP allocation from this subnet.");
  // Reached only when no port is on the subnet; the Drop methods use the same helper but remove
  // the ports first instead of refusing.
  EraseSubnet(id);
  return fakes::Answer(204);
}

void NetworkStore::EraseSubnet(const std::string& id) {
  auto it = subnets_.find(id);
  // An unknown id is ignored, so dropping a subnet twice does no harm.
  if (it == subnets_.end()) return;
  // The network's id has to be read before the subnet is erased, since it is stored in the subnet.
  auto net = networks_.find(Text(it->second, "network_id"));
  if (net != networks_.end()) {
    Json& ids = net->second["subnets"];
    ids.erase(std::remove(ids.begin(), ids.end(), Json(id)), ids.end());
  }
  subnets_.erase(it);
}

// ---- routers ----

std::optional<fakes::Answer> NetworkStore::SetGateway(Json& router, const Json& info) const {
  // Returning nothing means success. Null stands both for a gateway removed on update and for a
  // router created without one.
  if (info.is_null()) {
    router["external_gateway_info"] = nullptr;
    return std::nullopt;
  }
  // Anything but an object with a string network_id becomes "", which is no stored id and so ends
  // in the 404 below.
  const std::string network = info.is_object() ? Text(info, "network_id") : "";
  auto net = networks_.find(network);
  if (net == networks_.end()) return NotFound("Network", network);
  if (!net->second.value("router:external", false))
    return Fault(400, "BadRequest", "Bad router request: Network " + network + " is not an external network.");
  // Written only after both checks, so a refusal leaves `router` as it was. The old value is
  // replaced whole, and enable_snat is true whatever the request said.
  router["external_gateway_info"] = {{"network_id", network}, {"enable_snat", true}};
  return std::nullopt;
}

fakes::Answer NetworkStore::CreateRouter(const fakes::Recorded& r, const std::string&) {
  const auto wrapped = Wrapped(r, "router");
  if (!wrapped) return BodyRequired();
  const Json& in = *wrapped;
  Json router = {{"name", Text(in, "name")}, {"status", "ACTIVE"}, {"project_id", "p1"}};
  // The router is still a local value here, so a refused gateway leaves nothing stored and takes
  // no id.
  if (auto refused = SetGateway(router, in.contains("external_gateway_info") ? in["external_gateway_info"] : Json()))
    return *refused;
  const std::string id = NextID("router");
  router["id"] = id;
  routers_[id] = router;
  ServeRouter(id);
  return Reply(201, {{"router", router}});
}

fakes::Answer NetworkStore::GetRouter(const fakes::Recorded&, const std::string& id) {
  return Shown(routers_, "Router", "router", id);
}

// Only the keys the body holds change; a null gateway removes it.
fakes::Answer NetworkStore::UpdateRouter(const fakes::Recorded& r, const std::string& id) {
  auto it = routers_.find(id);
  if (it == routers_.end()) return NotFound("Router", id);
  const auto wrapped = Wrapped(r, "router");
  if (!wrapped) return BodyRequired();
  const Json& in = *wrapped;
  // Works on a copy: when a request changes both name and gateway and the gateway is refused, the
  // stored name stays unchanged too.
  Json router = it->second;
  if (in.contains("name")) router["name"] = Text(in, "name");
  if (in.contains("external_gateway_info"))
    if (auto refused = SetGateway(router, in["external_gateway_info"])) return *refused;
  it->second = router;
  return Reply(200, {{"router", router}});
}

fakes::Answer NetworkStore::DeleteRouter(const fakes::Recorded&, const std::string& id) {
  if (!routers_.count(id)) return NotFound("Router", id);
  // Any port whose device is this router blocks the delete, so its interfaces must be removed
  // first.
  for (const auto& [pid, port] : ports_)
    if (Text(port, "device_id") == id)
      return Fault(409, "RouterInUse", "Router " + id + " still has ports");
  routers_.erase(id);
  return fakes::Answer(204);
}

// ---- router interfaces and their ports ----

fakes::Answer NetworkStore::AddInterface(const fakes::Recorded& r, const std::string& router) {
  if (!routers_.count(router)) return NotFound("Router", router);
  // This body is not wrapped under a key, unlike those of the create calls. Without a subnet_id
  // the lookup is for "" and answers 404.
  const std::string subnet = Text(Body(r), "subnet_id");
  auto sub = subnets_.find(subnet);
  if (sub == subnets_.end()) return NotFound("Subnet", subnet);
  // Keeps it to one port for each router and subnet, which lets InterfacePort and RemoveInterface
  // stop at their first match.
  for (const auto& [pid, port] : ports_)
    if (Text(port, "device_id") == router && OnSubnet(port, subnet))
      return Fault(400, "BadRequest", "Bad router request: Router already has a port on subnet " + subnet + ".");
  const std::string id = NextID("port");
  const std::string network = Text(sub->second, "network_id");
  // The port takes the subnet's gateway address, and its network_id is what lets DropNetwork find
  // it later.
  ports_[id] = {{"id", id},
                {"device_id", router},
                {"device_owner", "network:router_interface"},
                {"network_id", network},
                {"status", "ACTIVE"},
                {"fixed_ips", {{{"subnet_id", subnet}, {"ip_address", Text(sub->second, "gateway_ip")}}}},
                {"security_groups", Json::array()}};
  Json answer = {{"id", router},         {"subnet_id", subnet}, {"subnet_ids", {subnet}},
                 {"network_id", network}, {"tenant_id", "p1"}};
  // The port is already stored either way; the flag changes only what the caller is told.
  if (answer_port_) answer["port_id"] = id;
  return Reply(200, answer);
}

// The interface is named by its subnet or by its port, as the service takes either.
fakes::Answer NetworkStore::RemoveInterface(const fakes::Recorded& r, const std::string& router) {
  if (!routers_.count(router)) return NotFound("Router", router);
  const Json body = Body(r);
  const std::string subnet = Text(body, "subnet_id");
  const std::string port = Text(body, "port_id");
  for (auto it = ports_.begin(); it != ports_.end(); ++it) {
    if (Text(it->second, "device_id") != router) continue;
    // A subnet_id takes precedence, and port_id counts only without one. With neither, no port id
    // equals "", so each port is skipped and the answer is 404.
    if (subnet.empty() ? it->first != port : !OnSubnet(it->second, subnet)) continue;
    // The answer is built before the erase because it copies values out of the port.
    Json answer = {{"id", router}, {"port_id", it->first}, {"subnet_id", it->second["fixed_ips"][0]["subnet_id"]},
                   {"tenant_id", "p1"}};
    // This invalidates `it`, so the function returns at once and the loop never advances it.
    ports_.erase(it);
    return Reply(200, answer);
  }
  return Fault(404, "RouterInterfaceNotFoundForSubnet",
               "Router " + router + " has no interface on " + (subnet.empty() ? "port " + port : "subnet " + subnet));
}

fakes::Answer NetworkStore::ListPorts(const fakes::Recorded& r, const std::string&) {
  return Reply(200, {{"ports", Listed(ports_, r.query)}});
}

fakes::Answer NetworkStore::GetPort(const fakes::Recorded&, const std::string& id) {
  return Shown(ports_, "Port", "port", id);
}

// ---- what the tests look at and do ----

nlohmann::json NetworkStore::Network(const std::string& id) const {
  std::lock_guard lock(mu_);
  return Find(networks_, id);
}

nlohmann::json NetworkStore::Subnet(const std::string& id) const {
  std::lock_guard lock(mu_);
  return Find(subnets_, id);
}

nlohmann::json NetworkStore::Router(const std::string& id) const {
  std::lock_guard lock(mu_);
  return Find(routers_, id);
}

nlohmann::json NetworkStore::Port(const std::string& id) const {
  std::lock_guard lock(mu_);
  return Find(ports_, id);
}

std::string NetworkStore::InterfacePort(const std::string& router, const std::string& subnet) const {
  std::lock_guard lock(mu_);
  for (const auto& [id, port] : ports_)
    if (Text(port, "device_id") == router && OnSubnet(port, subnet)) return id;
  return "";
}

// The caller holds the lock. A port without the key reads as "", so an empty `value` would erase
// every port that lacks it.
void NetworkStore::ErasePortsWhere(const std::string& key, const std::string& value) {
  std::erase_if(ports_, [&](const auto& p) { return Text(p.second, key.c_str()) == value; });
}

void NetworkStore::DropPortsOf(const std::string& device) {
  std::lock_guard lock(mu_);
  ErasePortsWhere("device_id", device);
}

void NetworkStore::DropNetwork(const std::string& id) {
  std::lock_guard lock(mu_);
  ErasePortsWhere("network_id", id);
  // The ids are collected first because EraseSubnet removes entries from subnets_, which would
  // invalidate the iterator of a loop over it.
  std::vector<std::string> subnets;
  for (const auto& [sid, s] : subnets_)
    if (Text(s, "network_id") == id) subnets.push_back(sid);
  for (const std::string& sid : subnets) EraseSubnet(sid);
  // Goes last, so EraseSubnet can still find the network and trim its list; an unknown id changes
  // nothing.
  networks_.erase(id);
}

void NetworkStore::DropSubnet(const std::string& id) {
  std::lock_guard lock(mu_);
  // Ports go before the subnet, where DeleteSubnet would answer 409, so no port is left pointing
  // at a missing subnet.
  std::erase_if(ports_, [&](const auto& p) { return OnSubnet(p.second, id); });
  EraseSubnet(id);
}

void NetworkStore::DropRouter(const std::string& id) {
  std::lock_guard lock(mu_);
  ErasePortsWhere("device_id", id);
  routers_.erase(id);
}

// The router must exist, since at() throws otherwise. A refusal is discarded: if `network` is
// unknown or not external, the gateway silently stays where it was.
void NetworkStore::MoveGateway(const std::string& router, const std::string& network) {
  std::lock_guard lock(mu_);
  (void)SetGateway(routers_.at(router), {{"network_id", network}});
}

// Removes just the port between the two; the router and subnet remain, and nothing happens when
// they are not connected.
void NetworkStore::DropInterface(const std::string& router, const std::string& subnet) {
  std::lock_guard lock(mu_);
  std::erase_if(ports_, [&](const auto& p) { return Text(p.second, "device_id") == router && OnSubnet(p.second, subnet); });
}

bool NetworkStore::Empty() const {
  std::lock_guard lock(mu_);
  for (const auto& [id, n] : networks_)
    if (!n.value("router:external", false)) return false;
  return subnets_.empty() && routers_.empty() && ports_.empty();
}

}  // namespace ze5::e2e
