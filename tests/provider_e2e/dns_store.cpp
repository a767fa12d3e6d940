#include "dns_store.h"

namespace ze5::e2e {
namespace {

using Json = nlohmann::json;

fakes::Answer Refused(int status, const std::string& msg) {
  return fakes::Answer(status, Json{{"detail", {{{"loc", {"body"}}, {"msg", msg}, {"type", "value_error"}}}}}.dump());
}
fakes::Answer Missing(const std::string& what) { return fakes::Answer(404, Json{{"detail", what + " not found"}}.dump()); }

std::string Text(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

DNSStore::DNSStore(fakes::Server& api) : api_(api) { Route("POST", kDNSZones, &DNSStore::CreateZone); }

void DNSStore::Route(const std::string& method, const std::string& path, Handler h, const std::string& id) {
  api_.On(method, path, [this, h, id](const fakes::Recorded& r) {
    std::lock_guard lock(mu_);
    return (this->*h)(r, id);
  });
}

fakes::Answer DNSStore::CreateZone(const fakes::Recorded& r, const std::string&) {
  const Json in = Json::parse(r.body, nullptr, false);
  if (!in.is_object() || Text(in, "name").empty()) return Refused(422, "name: field required");
  std::string name = Text(in, "name");
  if (!name.ends_with('.')) name += '.';
  if (name == "ze5.cloud." || name.ends_with(".ze5.cloud.")) return Refused(422, "zone " + name + " is reserved");
  for (const auto& [id, z] : zones_)
    if (z["name"] == name) return Refused(409, "zone " + name + " already exists");
  const std::string id = "zone-" + std::to_string(++zones_made_);
  Json zone = {{"id", id},
               {"name", name},
               {"status", "ACTIVE"},
               {"ttl", in.contains("ttl") && in["ttl"].is_number_integer() ? in["ttl"].get<std::int64_t>() : 3600},
               {"serial", 1},
               {"description", Text(in, "description")},
               {"email", in.contains("email") ? Text(in, "email") : "hostmaster@ze5.cloud"},
               {"created_at", "2026-12-16T10:00:0" + std::to_string(zones_made_ % 10) + "Z"},
               {"updated_at", nullptr}};
  zones_[id] = zone;
  Route("GET", kDNSZones + "/" + id, &DNSStore::GetZone, id);
  Route("DELETE", kDNSZones + "/" + id, &DNSStore::DeleteZone, id);
  return fakes::Answer(201, zone.dump());
}

fakes::Answer DNSStore::GetZone(const fakes::Recorded&, const std::string& id) {
  auto it = zones_.find(id);
  return it == zones_.end() ? Missing("zone") : fakes::Answer(200, it->second.dump());
}

fakes::Answer DNSStore::DeleteZone(const fakes::Recorded&, const std::string& id) {
  if (!zones_.erase(id)) return Missing("zone");
  return fakes::Answer(204);
}

nlohmann::json DNSStore::Zone(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = zones_.find(id);
  return it == zones_.end() ? Json() : it->second;
}

void DNSStore::DropZone(const std::string& id) {
  std::lock_guard lock(mu_);
  zones_.erase(id);
}

bool DNSStore::Empty() const {
  std::lock_guard lock(mu_);
  return zones_.empty();
}

}  // namespace ze5::e2e
