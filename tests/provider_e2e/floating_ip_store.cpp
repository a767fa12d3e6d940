/*
 * Answers floating-IP requests of a fake networking service from an in-memory map of JSON objects.
 * Requests arrive through handlers that hold the store's lock; allocation and update both pass
 * through one placement check, which consults the network store for the port. The map entry is the
 * sole record of an association, so erasing it frees the port too. The public methods take the
 * same lock themselves, so a handler must not call them.
 */
#include "floating_ip_store.h"

#include <optional>

namespace ze5::e2e {
namespace {

using Json = nlohmann::json;

fakes::Answer Fault(int status, const std::string& type, const std::string& message) {
  return fakes::Answer(status, Json{{"NeutronError", {{"type", type}, {"message", message}, {"detail", ""}}}}.dump());
}

fakes::Answer Shown(const Json& fip, int status = 200) { return fakes::Answer(status, Json{{"floatingip", fip}}.dump()); }

fakes::Answer NotFound(const std::string& id) {
  return Fault(404, "FloatingIPNotFound", "Floating IP " + id + " could not be found.");
}

// The object under "floatingip" in the body; null when there is none.
Json Wrapped(const fakes::Recorded& r) {
  // With exceptions off, a malformed body parses to a discarded value, which is not an object and
  // so ends as null here.
  const Json body = Json::parse(r.body, nullptr, false);
  return body.is_object() && body.contains("floatingip") && body["floatingip"].is_object() ? body["floatingip"]
                                                                                           : Json();
}

// Missing, null and non-string values all read as "", which Place takes as "no port".
std::string Text(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Only the collection path is known at the start; Allocate adds the paths of each address. The
// handlers capture this, so the store must outlive the last request, and `network` must outlive
// the store.
FloatingIPStore::FloatingIPStore(fakes::Server& api, const NetworkStore& network) : api_(api), network_(network) {
  Route("POST", kFloatingIPs, &FloatingIPStore::Allocate);
}

// Takes no lock itself, because Allocate calls it while its own handler already holds mu_, which
// is not recursive.
void FloatingIPStore::Route(const std::string& method, const std::string& path, Handler h, const std::string& id) {
  api_.On(method, path, [this, h, id](const fakes::Recorded& r) {
    std::lock_guard lock(mu_);
    return (this->*h)(r, id);
  });
}

// Every refusal returns before `fip` is touched, so a refused call leaves it as it was. The "id"
// must already be set, since the search for a rival compares it.
std::optional<fakes::Answer> FloatingIPStore::Place(Json& fip, const std::string& port) const {
  if (port.empty()) {
    fip["port_id"] = nullptr;
    fip["fixed_ip_address"] = nullptr;
    fip["status"] = "DOWN";
    return std::nullopt;
  }
  const Json p = network_.Port(port);
  if (p.is_null()) return Fault(404, "PortNotFound", "Port " + port + " could not be found.");
  // The address itself is skipped: putting fip-1 again on its own port succeeds, while fip-2 on
  // that port gets 409.
  for (const auto& [id, other] : fips_)
    if (id != Text(fip, "id") && Text(other, "port_id") == port)
      return Fault(409, "FloatingIPPortAlreadyAssociated",
                   "Cannot associate floating IP " + Text(fip, "floating_ip_address") + " (" + Text(fip, "id") +
                       ") with port " + port + ", as that fixed IP already has a floating IP on external network " +
                       Text(other, "floating_network_id") + ".");
  fip["port_id"] = port;
  // Only the port's first fixed address is used; a port without one gives null.
  fip["fixed_ip_address"] = p["fixed_ips"].empty() ? Json() : p["fixed_ips"][0]["ip_address"];
  fip["status"] = "ACTIVE";
  return std::nullopt;
}

fakes::Answer FloatingIPStore::Allocate(const fakes::Recorded& r, const std::string&) {
  const Json in = Wrapped(r);
  if (in.is_null()) return Fault(400, "HTTPBadRequest", "Resource body required");
  const std::string network = Text(in, "floating_network_id");
  const Json net = network_.Network(network);
  if (net.is_null()) return Fault(404, "NetworkNotFound", "Network " + network + " could not be found.");
  if (!net.value("router:external", false))
    return Fault(400, "BadRequest", "Bad floatingip request: Network " + network + " is not a valid external network.");
  // The number is stored only once the placement succeeds. With allocated_ at 0, a refused request
  // leaves it at 0 and the next one still becomes fip-1 with 203.0.113.1. Releases never lower it,
  // so ids are not reused.
  const int n = allocated_ + 1;
  const std::string id = "fip-" + std::to_string(n);
  Json fip = {{"id", id},         {"floating_ip_address", "203.0.113." + std::to_string(n)},
              {"floating_network_id", network}, {"router_id", nullptr}, {"project_id", "p1"}};
  if (auto refused = Place(fip, Text(in, "port_id"))) return *refused;
  allocated_ = n;
  fips_[id] = fip;
  // These routes stay after a release; the handlers then miss the id in the map and answer 404.
  Route("GET", kFloatingIPs + "/" + id, &FloatingIPStore::Get, id);
  Route("PUT", kFloatingIPs + "/" + id, &FloatingIPStore::Update, id);
  Route("DELETE", kFloatingIPs + "/" + id, &FloatingIPStore::Release, id);
  return Shown(fip, 201);
}

fakes::Answer FloatingIPStore::Get(const fakes::Recorded&, const std::string& id) {
  auto it = fips_.find(id);
  return it == fips_.end() ? NotFound(id) : Shown(it->second);
}

// Only "port_id" is taken: a port associates, null disassociates.
fakes::Answer FloatingIPStore::Update(const fakes::Recorded& r, const std::string& id) {
  auto it = fips_.find(id);
  if (it == fips_.end()) return NotFound(id);
  const Json in = Wrapped(r);
  // The key must be present, as Text could not tell a missing "port_id" from a null one, and an
  // unrelated update would take the address off its port.
  if (in.is_null() || !in.contains("port_id")) return Fault(400, "HTTPBadRequest", "Resource body required");
  if (!in["port_id"].is_null() && !in["port_id"].is_string())
    return Fault(400, "HTTPBadRequest", "Invalid input for port_id.");
  Json fip = it->second;
  if (auto refused = Place(fip, Text(in, "port_id"))) return *refused;
  it->second = fip;
  return Shown(fip);
}

fakes::Answer FloatingIPStore::Release(const fakes::Recorded&, const std::string& id) {
  if (!fips_.erase(id)) return NotFound(id);
  return fakes::Answer(204);
}

nlohmann::json FloatingIPStore::Floating(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = fips_.find(id);
  return it == fips_.end() ? Json() : it->second;
}

void FloatingIPStore::Drop(const std::string& id) {
  std::lock_guard lock(mu_);
  fips_.erase(id);
}

void FloatingIPStore::Disassociate(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = fips_.find(id);
  // Taking an address off its port returns before any check, so there is no refusal to look at.
  if (it != fips_.end()) (void)Place(it->second, "");
}

std::string FloatingIPStore::FloatingOn(const std::string& fixed) const {
  std::lock_guard lock(mu_);
  // An unplaced address holds null here, which equals no string, not even an empty `fixed`.
  for (const auto& [id, fip] : fips_)
    if (fip.value("fixed_ip_address", Json()) == fixed) return fip["floating_ip_address"];
  return "";
}

bool FloatingIPStore::Empty() const {
  std::lock_guard lock(mu_);
  return fips_.empty();
}

}  // namespace ze5::e2e
