/*
 * Plays the load-balancing, VIP-port, floating-IP and edge-exposure services, keeping their
 * objects as JSON in memory. The constructor registers the collection routes, and a successful
 * create adds the routes of the new object. Handlers run through Route, which holds the mutex that
 * the methods called by tests take themselves. Requests that change a balancer or its tree, other
 * than the balancer's own DELETE, pass through BeginWrite, which refuses them unless the balancer
 * is ACTIVE and starts a new pending phase. That phase ends after a number of reads, or by the
 * clock when a test has set a hold. Erasing a balancer takes its tree and VIP port along but
 * leaves floating IPs, unattached, and exposures.
 */
#include "loadbalancer_store.h"

#include <algorithm>

#include <arpa/inet.h>

#include <optional>

#include "network_store.h"

namespace ze5::e2e {
namespace {

using Json = nlohmann::json;

fakes::Answer Reply(int status, const Json& body) { return fakes::Answer(status, body.dump()); }
// The load-balancing handlers report errors in this shape; ports and floating IPs use
// NeutronFault, exposures a plain "detail" object.
fakes::Answer Fault(int status, const std::string& message) {
  return Reply(status, {{"faultcode", "Client"}, {"faultstring", message}, {"debuginfo", nullptr}});
}
fakes::Answer NeutronFault(int status, const std::string& type, const std::string& message) {
  return Reply(status, {{"NeutronError", {{"type", type}, {"message", message}, {"detail", ""}}}});
}

// The object under `key` in the body; null when there is none.
Json Wrapped(const fakes::Recorded& r, const char* key) {
  // With exceptions switched off, a body that is not JSON parses to a discarded value, which is no
  // object, so it ends as null like a missing key does.
  const Json body = Json::parse(r.body, nullptr, false);
  return body.is_object() && body.contains(key) && body[key].is_object() ? body[key] : Json();
}

// Missing, null and non-string values all read as "". Callers rely on this: a floating IP whose
// port_id is null compares as having no port, and a null `j` is accepted because find() on a
// non-object returns end().
std::string Text(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string Key(const Json& o, const char* a, const char* b) { return Text(o, a) + "|" + o[b].dump(); }

// Whether `o` has every "key=value" of the query (the services' list filters).
bool Matches(const Json& o, const std::string& query) {
  // Values are compared as strings through Text, so an empty filter value matches a null or
  // missing field. A query without filters matches every object.
  for (const auto& [key, value] : ListFilters(query))
    if (Text(o, key.c_str()) != value) return false;
  return true;
}

// The service's input checks: the OVN driver's layer-4 protocols as written, ports 1 to 65535 and member
// addresses in IP form.
std::optional<fakes::Answer> Invalid(const char* field, const Json& value, const std::string& should) {
  // A string is shown bare and anything else as JSON: protocol "tcp" reads Value: 'tcp', port
  // 70000 reads Value: '70000'. The result is never empty; it is an optional so that the Check
  // functions can return it as their refusal, nullopt meaning accepted.
  const std::string shown = value.is_string() ? value.get<std::string>() : value.dump();
  return Fault(400, std::string("Invalid input for field/attribute ") + field + ". Value: '" + shown + "'. " + should);
}
std::optional<fakes::Answer> CheckProtocol(const Json& in) {
  // The comparison is case-sensitive: "TCP" passes, "tcp" is refused.
  const std::string p = Text(in, "protocol");
  if (p == "TCP" || p == "UDP" || p == "SCTP") return std::nullopt;
  return Invalid("protocol", in.value("protocol", Json()), "Value should be one of: TCP, UDP, SCTP");
}
std::optional<fakes::Answer> CheckPort(const Json& in) {
  // The conditional yields a temporary copy, which the const reference keeps alive to the end of
  // the function. A missing port becomes null and fails the integer test below, as do "80" and
  // 80.0.
  const Json& port = in.contains("protocol_port") ? in["protocol_port"] : Json();
  if (port.is_number_integer() && port.get<std::int64_t>() >= 1 && port.get<std::int64_t>() <= 65535) return std::nullopt;
  return Invalid("protocol_port", port, "Value must be between 1 and 65535");
}
std::optional<fakes::Answer> CheckAddress(const Json& in) {
  const std::string a = Text(in, "address");
  unsigned char buf[16];
  if (inet_pton(AF_INET, a.c_str(), buf) == 1 || inet_pton(AF_INET6, a.c_str(), buf) == 1) return std::nullopt;
  return Invalid("address", in.value("address", Json()), "Value should be IPv4 or IPv6 format");
}

// Turns ids into the reference form the services use, [{"id": "listener-1"}]. Starting from an
// explicit array makes an empty list come out as [] and not as null.
Json Refs(const std::vector<std::string>& ids) {
  Json out = Json::array();
  for (const std::string& id : ids) out.push_back({{"id", id}});
  return out;
}

}  // namespace

// `pending_reads` is how many GETs of a balancer by its id still show the pending status after a
// write; 0 settles each write at once. Routes for single objects are not known yet and are added
// as the objects are made.
LoadBalancerStore::LoadBalancerStore(fakes::Server& api, int pending_reads) : api_(api), pending_reads_(pending_reads) {
  Route("POST", kLoadBalancers, [this](const fakes::Recorded& r) { return CreateLB(r); });
  Route("POST", kLBListeners, [this](const fakes::Recorded& r) { return CreateListener(r); });
  Route("POST", kLBPools, [this](const fakes::Recorded& r) { return CreatePool(r); });
  Route("POST", kLBMonitors, [this](const fakes::Recorded& r) { return CreateMonitor(r); });
  Route("POST", kLBFloatingIPs, [this](const fakes::Recorded& r) { return CreateFloatingIP(r); });
  Route("GET", kLBFloatingIPs, [this](const fakes::Recorded& r) {
    Json out = Json::array();
    for (const auto& [id, f] : fips_)
      if (Matches(f, r.query)) out.push_back(f);
    return Reply(200, {{"floatingips", out}});
  });
  // Filters run on the stored record, the answer carries the ShowLB view. Listing neither settles
  // an expired hold nor counts as a read, so a client that polls the list alone sees a pending
  // balancer stay pending.
  Route("GET", kLoadBalancers, [this](const fakes::Recorded& r) {
    Json out = Json::array();
    for (const auto& [id, lb] : lbs_)
      if (Matches(lb, r.query)) out.push_back(ShowLB(id));
    return Reply(200, {{"loadbalancers", out}});
  });
  // Fixed answer, independent of the stored state and the query. Its two ids are the ones
  // CreateFloatingIP accepts, so the two places must change together.
  Route("GET", kLBNetworks, [](const fakes::Recorded&) {
    return Reply(200, {{"networks",
                        {{{"id", "ext-1"}, {"name", "provider-network"}, {"router:external", true}, {"status", "ACTIVE"}},
                         {{"id", "ext-2"}, {"name", "other-pool"}, {"router:external", true}, {"status", "ACTIVE"}}}}});
  });
  Route("POST", kExposures, [this](const fakes::Recorded& r) { return CreateExposure(r); });
  // Query filters are not applied here: a client gets the exposures of other resources too and has
  // to pick out its own.
  Route("GET", kExposures, [this](const fakes::Recorded&) {
    Json out = Json::array();
    for (const auto& [id, e] : exposures_) out.push_back(e);
    return Reply(200, {{"exposures", out}});
  });
  // The group that a new VIP port carries from the start, served so that a client can look it up
  // by id.
  Route("GET", "/v1/openstack/network/v2.0/security-groups/" + kDefaultGroup, [](const fakes::Recorded&) {
    return Reply(200, {{"security_group",
                        {{"id", kDefaultGroup}, {"name", "default"}, {"description", "Default security group"},
                         {"security_group_rules", Json::array()}}}});
  });
}

// Takes mu_ around the handler, so handlers and the helpers they call work on the maps without
// locking and must not call the public methods that take mu_ again. Registering a route takes no
// lock here, which is why a create handler, already holding mu_, can call Route for its new
// object.
void LoadBalancerStore::Route(const std::string& method, const std::string& path, Handler h) {
  api_.On(method, path, [this, h](const fakes::Recorded& r) {
    std::lock_guard lock(mu_);
    return h(r);
  });
}

// Ids count up per kind from 1: "lb-1", "lb-2". The counter does not go down on a delete, so an id
// is not handed out twice and the routes left by a deleted object cannot reach a newer one.
std::string LoadBalancerStore::NextID(const std::string& kind) { return kind + "-" + std::to_string(++made_[kind]); }

// Ends a hold set by UpdateElsewhere or DeleteElsewhere once its time is up. No timer runs: the
// change happens when the next GET by id, DELETE or BeginWrite calls this, so those call it before
// they look at the balancer.
void LoadBalancerStore::Settle(const std::string& lb) {
  auto h = holds_.find(lb);
  if (h == holds_.end() || std::chrono::steady_clock::now() < h->second.until) return;
  // Copied out first, because erasing the entry invalidates `h`.
  const bool erase = h->second.erase;
  holds_.erase(h);
  // Drop can remove a balancer while its hold is still recorded. Without this check operator[]
  // below would bring it back as an empty record.
  if (!lbs_.contains(lb)) return;
  if (erase) EraseLB(lb);
  else lbs_[lb]["provisioning_status"] = settle_to_[lb] = "ACTIVE";
}

// Gate for changes to a balancer and what hangs on it. nullopt means accepted, with the new
// pending phase already begun; otherwise the caller returns the fault and changes nothing.
// Handlers check their input before calling it, so a rejected body neither makes the balancer
// pending nor uses up a failure armed by FailNextWrite.
std::optional<fakes::Answer> LoadBalancerStore::BeginWrite(const std::string& lb) {
  Settle(lb);
  auto it = lbs_.find(lb);
  if (it == lbs_.end()) return Fault(404, "Load Balancer " + lb + " could not be found.");
  // ERROR is refused like the pending states, so after a failed write the balancer takes no
  // further change; its DELETE still works.
  if (Text(it->second, "provisioning_status") != "ACTIVE")
    return Fault(409, "Load Balancer " + lb + " is immutable and cannot be updated.");
  it->second["provisioning_status"] = "PENDING_UPDATE";
  reads_left_[lb] = pending_reads_;
  // An armed failure does not undo the write: the caller still stores its change and answers with
  // success, and the balancer then ends in ERROR. The flag is cleared here, so one accepted write
  // consumes it.
  settle_to_[lb] = fail_next_ ? "ERROR" : "ACTIVE";
  fail_next_ = false;
  // With no pending reads the final status is set at once, so consecutive writes do not run into
  // the 409 above unless one ends in ERROR.
  if (pending_reads_ == 0) it->second["provisioning_status"] = settle_to_[lb];
  return std::nullopt;
}

// Listeners and pools are gathered from their own maps at each call rather than kept in the
// balancer's record, so erasing a child needs no update there. The balancer must exist, as at()
// throws otherwise.
LoadBalancerStore::Json LoadBalancerStore::ShowLB(const std::string& id) const {
  Json lb = lbs_.at(id);
  std::vector<std::string> ls, ps;
  for (const auto& [lid, l] : listeners_)
    if (Text(l, "loadbalancer_id") == id) ls.push_back(lid);
  for (const auto& [pid, p] : pools_)
    if (Text(p, "loadbalancer_id") == id) ps.push_back(pid);
  lb["listeners"] = Refs(ls);
  lb["pools"] = Refs(ps);
  return lb;
}

fakes::Answer LoadBalancerStore::CreateLB(const fakes::Recorded& r) {
  const Json in = Wrapped(r, "loadbalancer");
  if (!in.is_object() || Text(in, "vip_subnet_id").empty()) return Fault(400, "vip_subnet_id is required");
  const std::string id = NextID("lb");
  const std::string port = NextID("vip-port");
  // NextID has already counted this balancer, so the first one gets 10.0.0.101.
  const std::string address = "10.0.0." + std::to_string(100 + made_["lb"]);
  // In fixed_ips the additional pair of braces makes an array holding one object; with one pair
  // fewer it would be the object itself, and the ["fixed_ips"][0] lookups of the floating IP code
  // would fail.
  ports_[port] = {{"id", port},
                  {"device_id", "lb-" + id},
                  {"device_owner", "Octavia"},
                  {"status", "ACTIVE"},
                  {"fixed_ips", {{{"subnet_id", Text(in, "vip_subnet_id")}, {"ip_address", address}}}},
                  {"security_groups", {kDefaultGroup}}};
  lbs_[id] = {{"id", id},
              {"name", Text(in, "name")},
              {"description", Text(in, "description")},
              {"vip_subnet_id", Text(in, "vip_subnet_id")},
              {"vip_address", address},
              {"vip_port_id", port},
              {"provider", "ovn"},
              {"provisioning_status", "ACTIVE"},
              {"operating_status", "ONLINE"}};
  // The record has to be stored as ACTIVE before this call, or BeginWrite would refuse it. Its
  // result can be ignored for that reason; the call is made to start the read countdown and to let
  // an armed failure hit the create too.
  BeginWrite(id);
  // BeginWrite marks the phase PENDING_UPDATE; a new balancer shows PENDING_CREATE instead. With
  // no pending reads the settled status stands.
  if (pending_reads_ > 0) lbs_[id]["provisioning_status"] = "PENDING_CREATE";

  Route("GET", kLoadBalancers + "/" + id, [this, id](const fakes::Recorded&) {
    Settle(id);
    if (!lbs_.contains(id)) return Fault(404, "Load Balancer " + id + " could not be found.");
    // Taken before the countdown, so the read that ends the phase still shows it. With two pending
    // reads, the first GET shows pending and leaves 1, the second shows pending and settles the
    // status, the third shows ACTIVE.
    const Json shown = ShowLB(id);
    Json& lb = lbs_[id];
    // While a hold is on, reads do not count and time alone ends the phase.
    if (!holds_.contains(id) && Text(lb, "provisioning_status").starts_with("PENDING_") && --reads_left_[id] <= 0)
      lb["provisioning_status"] = settle_to_[id];
    return Reply(200, {{"loadbalancer", shown}});
  });
  Route("PUT", kLoadBalancers + "/" + id, [this, id](const fakes::Recorded& r) {
    const Json in = Wrapped(r, "loadbalancer");
    if (auto refused = BeginWrite(id)) return *refused;
    // Fields other than these two are ignored without an error, and a key absent from the body
    // keeps its stored value.
    for (const char* k : {"name", "description"})
      if (in.contains(k)) lbs_[id][k] = Text(in, k);
    return Reply(200, {{"loadbalancer", ShowLB(id)}});
  });
  // Does not go through BeginWrite: it accepts ERROR as well as ACTIVE, has no pending phase and
  // leaves an armed failure for the next write. The balancer is gone when the 204 is sent.
  Route("DELETE", kLoadBalancers + "/" + id, [this, id](const fakes::Recorded& r) {
    Settle(id);
    if (!lbs_.contains(id)) return Fault(404, "Load Balancer " + id + " could not be found.");
    const std::string status = Text(lbs_[id], "provisioning_status");
    if (status != "ACTIVE" && status != "ERROR")
      return Fault(409, "Invalid state " + status + " of loadbalancer resource " + id);
    bool cascade = r.query.find("cascade=true") != std::string::npos;
    // Looking at listeners is enough: a pool is made on a listener and erased with it, so a
    // balancer without listeners has no pools either.
    bool childless = true;
    for (const auto& [lid, l] : listeners_) childless = childless && Text(l, "loadbalancer_id") != id;
    if (!cascade && !childless) return Fault(400, "Cannot delete Load Balancer " + id + " - it has children");
    EraseLB(id);
    return fakes::Answer(204);
  });
  Route("GET", kLBPorts + "/" + port, [this, port](const fakes::Recorded&) {
    if (!ports_.contains(port)) return NeutronFault(404, "PortNotFound", "Port " + port + " could not be found.");
    return Reply(200, {{"port", ports_[port]}});
  });
  // Replaces the whole group list, so a client that wants to add one group must send the present
  // ones along. The balancer's status plays no part: its port can be changed while it is pending.
  Route("PUT", kLBPorts + "/" + port, [this, port](const fakes::Recorded& r) {
    if (!ports_.contains(port)) return NeutronFault(404, "PortNotFound", "Port " + port + " could not be found.");
    const Json in = Wrapped(r, "port");
    if (!in.contains("security_groups") || !in["security_groups"].is_array())
      return NeutronFault(400, "HTTPBadRequest", "Invalid input for security_groups.");
    ports_[port]["security_groups"] = in["security_groups"];
    return Reply(200, {{"port", ports_[port]}});
  });
  return Reply(201, {{"loadbalancer", ShowLB(id)}});
}

fakes::Answer LoadBalancerStore::CreateListener(const fakes::Recorded& r) {
  const Json in = Wrapped(r, "listener");
  const std::string lb = Text(in, "loadbalancer_id");
  if (auto bad = CheckProtocol(in)) return *bad;
  if (auto bad = CheckPort(in)) return *bad;
  // One port may be used once per protocol: TCP 80 beside UDP 80 is accepted, a second TCP 80 is
  // not. CheckPort has run, so protocol_port is known to be in the body.
  for (const auto& [lid, l] : listeners_)
    if (Text(l, "loadbalancer_id") == lb && l["protocol_port"] == in["protocol_port"] &&
        Text(l, "protocol") == Text(in, "protocol"))
      return Fault(409, "Another Listener on this Load Balancer is already using protocol_port " +
                            in["protocol_port"].dump());
  if (auto refused = BeginWrite(lb)) return *refused;
  const std::string id = NextID("listener");
  listeners_[id] = {{"id", id},
                    {"name", Text(in, "name")},
                    {"protocol", Text(in, "protocol")},
                    {"protocol_port", in["protocol_port"]},
                    {"default_pool_id", nullptr},
                    {"loadbalancer_id", lb},
                    {"loadbalancers", {{{"id", lb}}}},
                    {"provisioning_status", "ACTIVE"},
                    {"operating_status", "ONLINE"}};
  // The routes outlive the listener, so each handler looks it up again and answers 404 once it is
  // erased. The other kinds of object work the same way.
  Route("GET", kLBListeners + "/" + id, [this, id](const fakes::Recorded&) {
    if (!listeners_.contains(id)) return Fault(404, "Listener " + id + " could not be found.");
    return Reply(200, {{"listener", listeners_[id]}});
  });
  Route("DELETE", kLBListeners + "/" + id, [this, id](const fakes::Recorded&) {
    if (!listeners_.contains(id)) return Fault(404, "Listener " + id + " could not be found.");
    if (auto refused = BeginWrite(Text(listeners_[id], "loadbalancer_id"))) return *refused;
    // A copy, because ErasePool sets this very field to null. The pool goes with its listener,
    // along with its members and monitor.
    const Json pool = listeners_[id]["default_pool_id"];
    if (pool.is_string()) ErasePool(pool.get<std::string>());
    listeners_.erase(id);
    return fakes::Answer(204);
  });
  return Reply(201, {{"listener", listeners_[id]}});
}

// The pool hangs on a listener, and its balancer is taken from that listener's record; a
// loadbalancer_id in the body is not read.
fakes::Answer LoadBalancerStore::CreatePool(const fakes::Recorded& r) {
  const Json in = Wrapped(r, "pool");
  const std::string listener = Text(in, "listener_id");
  if (auto bad = CheckProtocol(in)) return *bad;
  if (!listeners_.contains(listener)) return Fault(404, "Listener " + listener + " could not be found.");
  if (!listeners_[listener]["default_pool_id"].is_null()) return Fault(409, "Listener already has a default pool");
  const std::string lb = Text(listeners_[listener], "loadbalancer_id");
  if (auto refused = BeginWrite(lb)) return *refused;
  const std::string id = NextID("pool");
  pools_[id] = {{"id", id},
                {"name", Text(in, "name")},
                {"protocol", Text(in, "protocol")},
                {"lb_algorithm", Text(in, "lb_algorithm")},
                {"healthmonitor_id", nullptr},
                {"loadbalancer_id", lb},
                {"listeners", {{{"id", listener}}}},
                {"provisioning_status", "ACTIVE"}};
  // Links the listener to its pool. This field is what refuses a second pool, and what the
  // listener's DELETE and the test lookups follow.
  listeners_[listener]["default_pool_id"] = id;
  Route("GET", kLBPools + "/" + id, [this, id](const fakes::Recorded&) {
    if (!pools_.contains(id)) return Fault(404, "Pool " + id + " could not be found.");
    // Works on a copy, so the member list computed for this answer does not get into the stored
    // record.
    Json p = pools_[id];
    std::vector<std::string> ms;
    for (const auto& [mid, m] : members_)
      if (Text(m, "pool_id") == id) ms.push_back(mid);
    p["members"] = Refs(ms);
    return Reply(200, {{"pool", p}});
  });
  Route("DELETE", kLBPools + "/" + id, [this, id](const fakes::Recorded&) {
    if (!pools_.contains(id)) return Fault(404, "Pool " + id + " could not be found.");
    if (auto refused = BeginWrite(Text(pools_[id], "loadbalancer_id"))) return *refused;
    ErasePool(id);
    return fakes::Answer(204);
  });
  const std::string members = kLBPools + "/" + id + "/members";
  // The pool's id comes from the path, captured here, and not from the body.
  Route("POST", members, [this, id](const fakes::Recorded& r) { return CreateMember(r, id); });
  Route("GET", members, [this, id](const fakes::Recorded&) {
    if (!pools_.contains(id)) return Fault(404, "Pool " + id + " could not be found.");
    Json out = Json::array();
    for (const auto& [mid, m] : members_)
      if (Text(m, "pool_id") == id) out.push_back(m);
    return Reply(200, {{"members", out}});
  });
  return Reply(201, {{"pool", pools_[id]}});
}

fakes::Answer LoadBalancerStore::CreateMember(const fakes::Recorded& r, const std::string& pool) {
  if (!pools_.contains(pool)) return Fault(404, "Pool " + pool + " could not be found.");
  const Json in = Wrapped(r, "member");
  if (auto bad = CheckAddress(in)) return *bad;
  if (auto bad = CheckPort(in)) return *bad;
  for (const auto& [mid, m] : members_)
    if (Text(m, "pool_id") == pool && Key(m, "address", "protocol_port") == Key(in, "address", "protocol_port"))
      return Fault(409, "Duplicate member " + Key(in, "address", "protocol_port"));
  if (auto refused = BeginWrite(Text(pools_[pool], "loadbalancer_id"))) return *refused;
  const std::string id = NextID("member");
  members_[id] = {{"id", id},
                  {"name", ""},
                  {"address", Text(in, "address")},
                  {"protocol_port", in["protocol_port"]},
                  {"subnet_id", Text(in, "subnet_id")},
                  {"weight", 1},
                  {"pool_id", pool},
                  {"provisioning_status", "ACTIVE"},
                  {"operating_status", "ONLINE"}};
  Route("DELETE", kLBPools + "/" + pool + "/members/" + id, [this, id, pool](const fakes::Recorded&) {
    if (!members_.contains(id)) return Fault(404, "Member " + id + " could not be found.");
    // A member that exists implies its pool does, since ErasePool removes the members first;
    // operator[] therefore finds the pool and does not insert an empty one.
    if (auto refused = BeginWrite(Text(pools_[pool], "loadbalancer_id"))) return *refused;
    members_.erase(id);
    // Counts the moments a pool loses its last member through this route. Replacing a pool's one
    // member by adding the new one first leaves the count alone; deleting the old one first adds
    // 1. Members removed together with their pool are not counted.
    if (std::none_of(members_.begin(), members_.end(), [&](const auto& m) { return Text(m.second, "pool_id") == pool; }))
      ++emptied_;
    return fakes::Answer(204);
  });
  return Reply(201, {{"member", members_[id]}});
}

fakes::Answer LoadBalancerStore::CreateMonitor(const fakes::Recorded& r) {
  const Json in = Wrapped(r, "healthmonitor");
  const std::string pool = Text(in, "pool_id");
  if (!pools_.contains(pool)) return Fault(404, "Pool " + pool + " could not be found.");
  if (!pools_[pool]["healthmonitor_id"].is_null()) return Fault(409, "This pool already has a health monitor");
  if (auto refused = BeginWrite(Text(pools_[pool], "loadbalancer_id"))) return *refused;
  const std::string id = NextID("hm");
  monitors_[id] = {{"id", id},
                   {"name", Text(in, "name")},
                   {"type", Text(in, "type")},
                   {"delay", in["delay"]},
                   {"timeout", in["timeout"]},
                   {"max_retries", in["max_retries"]},
                   {"pools", {{{"id", pool}}}},
                   {"pool_id", pool},
                   {"provisioning_status", "ACTIVE"},
                   {"operating_status", "ONLINE"}};
  // Marks the pool as having its monitor, which makes a second create fail with 409 and lets
  // ErasePool find the monitor.
  pools_[pool]["healthmonitor_id"] = id;
  const std::string path = kLBMonitors + "/" + id;
  Route("GET", path, [this, id](const fakes::Recorded&) {
    if (!monitors_.contains(id)) return Fault(404, "Health Monitor " + id + " could not be found.");
    return Reply(200, {{"healthmonitor", monitors_[id]}});
  });
  Route("PUT", path, [this, id](const fakes::Recorded& r) {
    if (!monitors_.contains(id)) return Fault(404, "Health Monitor " + id + " could not be found.");
    if (auto refused = BeginWrite(Text(pools_[Text(monitors_[id], "pool_id")], "loadbalancer_id"))) return *refused;
    const Json in = Wrapped(r, "healthmonitor");
    // Type and name stay as created, even when the body carries them; no error tells the client
    // so.
    for (const char* k : {"delay", "timeout", "max_retries"})
      if (in.contains(k)) monitors_[id][k] = in[k];
    return Reply(200, {{"healthmonitor", monitors_[id]}});
  });
  Route("DELETE", path, [this, id](const fakes::Recorded&) {
    if (!monitors_.contains(id)) return Fault(404, "Health Monitor " + id + " could not be found.");
    const std::string pool = Text(monitors_[id], "pool_id");
    if (auto refused = BeginWrite(Text(pools_[pool], "loadbalancer_id"))) return *refused;
    // Clears the pool's link so that a new monitor can be made on it and ErasePool does not follow
    // an id that is gone.
    pools_[pool]["healthmonitor_id"] = nullptr;
    monitors_.erase(id);
    return fakes::Answer(204);
  });
  return Reply(201, {{"healthmonitor", monitors_[id]}});
}

// A port is optional: without one the address is made unattached, with status DOWN and null port
// and fixed address. The balancer's status is not consulted, so this works while it is pending.
fakes::Answer LoadBalancerStore::CreateFloatingIP(const fakes::Recorded& r) {
  const Json in = Wrapped(r, "floatingip");
  const std::string network = Text(in, "floating_network_id");
  if (network != "ext-1" && network != "ext-2")
    return NeutronFault(404, "ExternalNetworkNotFound", "External network " + network + " could not be found.");
  const std::string port = Text(in, "port_id");
  if (!port.empty() && !ports_.contains(port))
    return NeutronFault(404, "PortNotFound", "Port " + port + " could not be found.");
  for (const auto& [fid, f] : fips_)
    if (!port.empty() && Text(f, "port_id") == port)
      return NeutronFault(409, "FloatingIPPortAlreadyAssociated", "Port " + port + " already has a floating IP.");
  const std::string id = NextID("fip");
  fips_[id] = {{"id", id},
               {"floating_ip_address", "203.0.113." + std::to_string(made_["fip"])},
               {"floating_network_id", network},
               {"port_id", port.empty() ? Json() : Json(port)},
               {"fixed_ip_address", port.empty() ? Json() : ports_[port]["fixed_ips"][0]["ip_address"]},
               {"router_id", nullptr},
               {"status", port.empty() ? "DOWN" : "ACTIVE"},
               {"description", Text(in, "description")}};
  ServeFloatingIP(id);
  return Reply(201, {{"floatingip", fips_[id]}});
}

// Shared by CreateFloatingIP and AddFloatingIP, so an address placed by a test can be read, moved
// and deleted like one made by request.
void LoadBalancerStore::ServeFloatingIP(const std::string& id) {
  Route("GET", kLBFloatingIPs + "/" + id, [this, id](const fakes::Recorded&) {
    if (!fips_.contains(id)) return NeutronFault(404, "FloatingIPNotFound", "Floating IP " + id + " could not be found.");
    return Reply(200, {{"floatingip", fips_[id]}});
  });
  // Associates with a port (a null port disassociates); a port carries one floating IP.
  Route("PUT", kLBFloatingIPs + "/" + id, [this, id](const fakes::Recorded& r) {
    if (!fips_.contains(id)) return NeutronFault(404, "FloatingIPNotFound", "Floating IP " + id + " could not be found.");
    const Json in = Wrapped(r, "floatingip");
    // The key must be present even to disassociate: {"port_id": null} detaches, a body without it
    // is refused.
    if (!in.contains("port_id")) return NeutronFault(400, "HTTPBadRequest", "port_id is required");
    const std::string port = Text(in, "port_id");
    if (!port.empty() && !ports_.contains(port))
      return NeutronFault(404, "PortNotFound", "Port " + port + " could not be found.");
    // The floating IP itself is skipped, so sending the port it already has succeeds.
    for (const auto& [fid, f] : fips_)
      if (fid != id && !port.empty() && Text(f, "port_id") == port)
        return NeutronFault(409, "FloatingIPPortAlreadyAssociated", "Port " + port + " already has a floating IP.");
    // The address stays the same when the port changes, so an exposure whose target_ip is this
    // address leads to the new port without being touched.
    Json& f = fips_[id];
    f["port_id"] = port.empty() ? Json() : Json(port);
    f["fixed_ip_address"] = port.empty() ? Json() : ports_[port]["fixed_ips"][0]["ip_address"];
    f["status"] = port.empty() ? "DOWN" : "ACTIVE";
    return Reply(200, {{"floatingip", f}});
  });
  Route("DELETE", kLBFloatingIPs + "/" + id, [this, id](const fakes::Recorded&) {
    if (!fips_.contains(id)) return NeutronFault(404, "FloatingIPNotFound", "Floating IP " + id + " could not be found.");
    fips_.erase(id);
    return fakes::Answer(204);
  });
}

fakes::Answer LoadBalancerStore::CreateExposure(const fakes::Recorded& r) {
  const Json in = Json::parse(r.body, nullptr, false);
  // Unlike the other creates, the fields sit at the top level of the body, with no wrapping key.
  // Names are unique across the exposures, whatever address they target.
  if (!in.is_object() || Text(in, "name").empty()) return Reply(422, {{"detail", "name is required"}});
  for (const auto& [eid, e] : exposures_)
    if (Text(e, "name") == Text(in, "name")) return Reply(409, {{"detail", "an exposure of that name exists"}});
  const std::string id = NextID("exp");
  // target_ip is stored as sent and not looked up among the floating IPs, so an exposure can
  // outlast the address it points to. The hostname follows from the name: "web" gives
  // web.p1.edge.example.
  exposures_[id] = {{"id", id},
                    {"name", Text(in, "name")},
                    {"hostname", Text(in, "name") + ".p1.edge.example"},
                    {"target_ip", Text(in, "target_ip")},
                    {"target_port", in["target_port"]},
                    {"protocol", "https"},
                    {"project_id", "p1"},
                    {"status", "pending"}};
  ServeExposure(id);
  return Reply(201, exposures_[id]);
}

void LoadBalancerStore::ServeExposure(const std::string& id) {
  Route("GET", kExposures + "/" + id, [this, id](const fakes::Recorded&) {
    if (!exposures_.contains(id)) return Reply(404, {{"detail", "exposure not found"}});
    return Reply(200, exposures_[id]);
  });
  Route("DELETE", kExposures + "/" + id, [this, id](const fakes::Recorded&) {
    if (!exposures_.contains(id)) return Reply(404, {{"detail", "exposure not found"}});
    exposures_.erase(id);
    return fakes::Answer(204);
  });
}

// Removes the pool with its members and monitor, and clears the listener's link to it. The pool
// must exist, and its monitor id has to be read before its record goes. Takes no part in the
// balancer's status: callers that serve a request have called BeginWrite.
void LoadBalancerStore::ErasePool(const std::string& id) {
  for (auto it = members_.begin(); it != members_.end();)
    it = Text(it->second, "pool_id") == id ? members_.erase(it) : std::next(it);
  const Json hm = pools_[id]["healthmonitor_id"];
  if (hm.is_string()) monitors_.erase(hm.get<std::string>());
  for (auto& [lid, l] : listeners_)
    if (l["default_pool_id"] == id) l["default_pool_id"] = nullptr;
  pools_.erase(id);
}

void LoadBalancerStore::EraseLB(const std::string& id) {
  // The ids are collected first because ErasePool erases from pools_, which must not happen while
  // this loop walks it.
  std::vector<std::string> pools;
  for (const auto& [pid, p] : pools_)
    if (Text(p, "loadbalancer_id") == id) pools.push_back(pid);
  for (const std::string& p : pools) ErasePool(p);
  for (auto it = listeners_.begin(); it != listeners_.end();)
    it = Text(it->second, "loadbalancer_id") == id ? listeners_.erase(it) : std::next(it);
  // Read before the balancer's record is erased; it is needed to find the floating IPs and the
  // port.
  const std::string port = Text(lbs_[id], "vip_port_id");
  // Floating IPs on the port survive with their address, unattached and DOWN, and exposures are
  // not touched. A later balancer can take them over, and Empty stays false until they are
  // deleted.
  for (auto& [fid, f] : fips_)
    if (Text(f, "port_id") == port) f["port_id"] = nullptr, f["fixed_ip_address"] = nullptr, f["status"] = "DOWN";
  ports_.erase(port);
  lbs_.erase(id);
}

// `key` has the form Key builds, such as "TCP|80"; "" means no such listener. Takes no lock, so
// the caller must hold mu_.
std::string LoadBalancerStore::ListenerID(const std::string& lb, const std::string& key) const {
  for (const auto& [lid, l] : listeners_)
    if (Text(l, "loadbalancer_id") == lb && Key(l, "protocol", "protocol_port") == key) return lid;
  return "";
}

// ---- what tests look at ----

nlohmann::json LoadBalancerStore::LoadBalancer(const std::string& id) const {
  // Looking does not count as a read and does not settle a hold, so a test can watch a pending
  // balancer without moving it on. For the same reason an expired hold still shows here until a
  // request arrives.
  std::lock_guard lock(mu_);
  return lbs_.contains(id) ? ShowLB(id) : Json();
}

nlohmann::json LoadBalancerStore::Port(const std::string& id) const {
  std::lock_guard lock(mu_);
  return ports_.contains(id) ? ports_.at(id) : Json();
}

std::vector<std::string> LoadBalancerStore::ListenerKeys(const std::string& lb) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [lid, l] : listeners_)
    if (Text(l, "loadbalancer_id") == lb) out.push_back(Key(l, "protocol", "protocol_port"));
  return out;
}

// Finds the pool through its listener, as in Pool("lb-1", "TCP|80"). Null stands both for no such
// listener and for a listener without a pool.
nlohmann::json LoadBalancerStore::Pool(const std::string& lb, const std::string& key) const {
  std::lock_guard lock(mu_);
  const std::string lid = ListenerID(lb, key);
  if (lid.empty() || !listeners_.at(lid)["default_pool_id"].is_string()) return Json();
  return pools_.at(listeners_.at(lid)["default_pool_id"].get<std::string>());
}

std::vector<std::string> LoadBalancerStore::Members(const std::string& lb, const std::string& key) const {
  // Called before the lock below, because Pool takes mu_ itself. A pool erased between the two
  // steps gives an empty list.
  const Json pool = Pool(lb, key);
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  if (pool.is_null()) return out;
  for (const auto& [mid, m] : members_)
    if (Text(m, "pool_id") == Text(pool, "id")) out.push_back(Key(m, "address", "protocol_port"));
  return out;
}

nlohmann::json LoadBalancerStore::Monitor(const std::string& lb, const std::string& key) const {
  // As in Members, Pool must have released mu_ before it is taken here.
  const Json pool = Pool(lb, key);
  std::lock_guard lock(mu_);
  if (pool.is_null() || !pool["healthmonitor_id"].is_string()) return Json();
  return monitors_.at(pool["healthmonitor_id"].get<std::string>());
}

std::vector<nlohmann::json> LoadBalancerStore::FloatingIPs() const {
  std::lock_guard lock(mu_);
  std::vector<Json> out;
  for (const auto& [id, f] : fips_) out.push_back(f);
  return out;
}

std::vector<nlohmann::json> LoadBalancerStore::Exposures() const {
  std::lock_guard lock(mu_);
  std::vector<Json> out;
  for (const auto& [id, e] : exposures_) out.push_back(e);
  return out;
}

int LoadBalancerStore::EmptiedPools() const {
  std::lock_guard lock(mu_);
  return emptied_;
}

// How many of a kind were made so far, by the prefix of their ids ("lb", "fip", "exp"), with the
// ones added by tests included. Deletes do not lower it, so a count of 1 proves that nothing was
// made a second time.
int LoadBalancerStore::Made(const std::string& kind) const {
  std::lock_guard lock(mu_);
  auto it = made_.find(kind);
  return it == made_.end() ? 0 : it->second;
}

// Stays armed until a write is accepted; one refused with 404 or 409 does not use it up. That
// write still answers with success, and the failure shows as the balancer's ERROR status.
void LoadBalancerStore::FailNextWrite() {
  std::lock_guard lock(mu_);
  fail_next_ = true;
}

void LoadBalancerStore::SetStatus(const std::string& lb, const std::string& status) {
  std::lock_guard lock(mu_);
  lbs_.at(lb)["provisioning_status"] = status;
  // Also the status the read countdown would settle to, so a pending status set here stays however
  // often the balancer is read.
  settle_to_[lb] = status;
}

void LoadBalancerStore::UpdateElsewhere(const std::string& lb, const std::string& description,
                                        std::chrono::milliseconds hold) {
  std::lock_guard lock(mu_);
  lbs_.at(lb)["description"] = description;
  lbs_.at(lb)["provisioning_status"] = "PENDING_UPDATE";
  // For the length of `hold` writes get 409, as the balancer is pending; the first request for it
  // by id after that turns it ACTIVE. With a hold of 500 ms, a PUT after 300 ms is refused and one
  // after 600 ms goes through. The new description shows at once.
  holds_[lb] = {std::chrono::steady_clock::now() + hold, false};
}

void LoadBalancerStore::DeleteElsewhere(const std::string& lb, std::chrono::milliseconds hold) {
  std::lock_guard lock(mu_);
  lbs_.at(lb)["provisioning_status"] = "PENDING_DELETE";
  // Until the hold ends a GET shows PENDING_DELETE and a DELETE gets 409; the first request by id
  // after it erases the balancer and gets 404.
  holds_[lb] = {std::chrono::steady_clock::now() + hold, true};
}

// Sets one stored attribute directly, with no pending phase and no check of the value.
void LoadBalancerStore::ChangeBalancer(const std::string& lb, const std::string& key, Json value) {
  std::lock_guard lock(mu_);
  lbs_.at(lb)[key] = std::move(value);
}

// Removes the balancer at once whatever its status, with the same leftovers as a DELETE: floating
// IPs and exposures remain.
void LoadBalancerStore::Drop(const std::string& lb) {
  std::lock_guard lock(mu_);
  EraseLB(lb);
}

// The listener stays, without a pool, and the balancer keeps its status. Nothing happens when
// there is no such listener or it has no pool.
void LoadBalancerStore::DropPool(const std::string& lb, const std::string& key) {
  std::lock_guard lock(mu_);
  const std::string lid = ListenerID(lb, key);
  if (!lid.empty() && listeners_[lid]["default_pool_id"].is_string())
    ErasePool(listeners_[lid]["default_pool_id"].get<std::string>());
}

// Puts a floating IP on an existing port and returns its address, not its id; at() throws for an
// unknown port. It counts in Made("fip").
std::string LoadBalancerStore::AddFloatingIP(const std::string& port) {
  std::lock_guard lock(mu_);
  const std::string id = NextID("fip");
  fips_[id] = {{"id", id},
               {"floating_ip_address", "203.0.113." + std::to_string(made_["fip"])},
               {"floating_network_id", "ext-2"},
               {"port_id", port},
               {"fixed_ip_address", ports_.at(port)["fixed_ips"][0]["ip_address"]},
               {"router_id", nullptr},
               {"status", "ACTIVE"},
               {"description", ""}};
  ServeFloatingIP(id);
  return Text(fips_[id], "floating_ip_address");
}

// Exposures on the address stay and then point to nothing. An unknown address changes nothing.
void LoadBalancerStore::ReleaseFloatingIP(const std::string& address) {
  std::lock_guard lock(mu_);
  std::erase_if(fips_, [&](const auto& f) { return Text(f.second, "floating_ip_address") == address; });
}

void LoadBalancerStore::MoveFloatingIP(const std::string& address, const std::string& port) {
  std::lock_guard lock(mu_);
  for (auto& [id, f] : fips_)
    if (Text(f, "floating_ip_address") == address) {
      f["port_id"] = port;
      f["fixed_ip_address"] = ports_.at(port)["fixed_ips"][0]["ip_address"];
    }
}

// Adds an exposure as already active, where one made by request starts as pending, and returns its
// id. It counts in Made("exp").
std::string LoadBalancerStore::AddExposure(const std::string& name, const std::string& target_ip, std::int64_t port) {
  std::lock_guard lock(mu_);
  const std::string id = NextID("exp");
  exposures_[id] = {{"id", id},          {"name", name},       {"hostname", name + ".p1.edge.example"},
                    {"target_ip", target_ip}, {"target_port", port}, {"protocol", "https"},
                    {"project_id", "p1"}, {"status", "active"}};
  ServeExposure(id);
  return id;
}

// Floating IPs and exposures are included because they outlive their balancer, so this fails when
// a destroy forgets one. A balancer whose delete hold has expired still counts until a request
// settles it.
bool LoadBalancerStore::Empty() const {
  std::lock_guard lock(mu_);
  return lbs_.empty() && listeners_.empty() && pools_.empty() && members_.empty() && monitors_.empty() &&
         ports_.empty() && fips_.empty() && exposures_.empty();
}

}  // namespace ze5::e2e
