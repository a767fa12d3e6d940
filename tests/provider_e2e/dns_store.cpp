/*
 * Answers HTTP calls on DNS zones and record sets from two in-memory maps keyed by id, so that a
 * test can drive the host and then look at what was stored. Route binds a path to a member
 * function and takes the lock around it. Only the collection paths exist at first; a successful
 * create adds the paths of the new object, with its id bound in. Tests read or change the same
 * maps directly through the public methods, which take the same lock themselves.
 */
#include "dns_store.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace ze5::e2e {
namespace {

using Json = nlohmann::json;

// Here "detail" is a list holding one object, while Missing gives it a plain string, so a client
// has to read both shapes.
fakes::Answer Refused(int status, const std::string& msg) {
  return fakes::Answer(status, Json{{"detail", {{{"loc", {"body"}}, {"msg", msg}, {"type", "value_error"}}}}}.dump());
}
fakes::Answer Missing(const std::string& what) { return fakes::Answer(404, Json{{"detail", what + " not found"}}.dump()); }

// A value that is not a string counts as absent: a name of 5 is refused like no name at all.
std::string Text(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

DNSStore::DNSStore(fakes::Server& api) : api_(api) {
  Route("POST", kDNSZones, &DNSStore::CreateZone);
  Route("GET", kDNSZones, &DNSStore::ListZones);
}

// The lock is taken in the lambda, when a request runs, and not here: the create handlers call
// Route with mu_ already held. The mutex is not recursive, so no handler may lock it again. The
// lambda holds `this`, so the store must outlive any request the server passes on.
void DNSStore::Route(const std::string& method, const std::string& path, Handler h, const std::string& id) {
  api_.On(method, path, [this, h, id](const fakes::Recorded& r) {
    std::lock_guard lock(mu_);
    return (this->*h)(r, id);
  });
}

fakes::Answer DNSStore::CreateZone(const fakes::Recorded& r, const std::string&) {
  // With exceptions turned off, a malformed body parses to a discarded value, which is not an
  // object and so ends in the 422 below.
  const Json in = Json::parse(r.body, nullptr, false);
  if (!in.is_object() || Text(in, "name").empty()) return Refused(422, "name: field required");
  std::string name = Text(in, "name");
  if (!name.ends_with('.')) name += '.';
  // Tested after the dot is added, so both spellings are caught. The leading dot in the suffix
  // keeps the match to whole labels: "mine.ze5.cloud." is refused, "notze5.cloud." passes.
  if (name == "ze5.cloud." || name.ends_with(".ze5.cloud.")) return Refused(422, "zone " + name + " is reserved");
  for (const auto& [id, z] : zones_)
    if (z["name"] == name) return Refused(409, "zone " + name + " already exists");
  // Counted only once the checks have passed and never turned back, so a refused create uses up no
  // id and a deleted one is not given out again.
  const std::string id = "zone-" + std::to_string(++zones_made_);
  // An email sent as "" is stored as "", since the default depends on the key being missing. A ttl
  // that is not an integer falls back to 3600.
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
  // These paths stay registered after the zone is deleted, which is why the handlers look the id
  // up again and answer 404.
  Route("GET", kDNSZones + "/" + id, &DNSStore::GetZone, id);
  Route("DELETE", kDNSZones + "/" + id, &DNSStore::DeleteZone, id);
  Route("GET", kDNSZones + "/" + id + "/recordsets", &DNSStore::ListRecords, id);
  Route("POST", kDNSZones + "/" + id + "/recordsets", &DNSStore::CreateRecord, id);
  return fakes::Answer(201, zone.dump());
}

fakes::Answer DNSStore::ListZones(const fakes::Recorded&, const std::string&) {
  Json list = Json::array();
  // Map order is by text, so "zone-10" comes before "zone-2".
  for (const auto& [id, z] : zones_) list.push_back(z);
  return fakes::Answer(200, Json{{"zones", list}}.dump());
}

fakes::Answer DNSStore::GetZone(const fakes::Recorded&, const std::string& id) {
  auto it = zones_.find(id);
  return it == zones_.end() ? Missing("zone") : fakes::Answer(200, it->second.dump());
}

fakes::Answer DNSStore::DeleteZone(const fakes::Recorded&, const std::string& id) {
  if (!zones_.contains(id)) return Missing("zone");
  EraseZone(id);
  return fakes::Answer(204);
}

// The caller must hold mu_: DeleteZone has it from Route, DropZone takes it itself.
void DNSStore::EraseZone(const std::string& id) {
  zones_.erase(id);
  std::erase_if(records_, [&](const auto& rs) { return rs.second["zone_id"] == id; });
}

// The zone's record sets: the list and a create, both gone with the zone.
fakes::Answer DNSStore::ListRecords(const fakes::Recorded&, const std::string& zone) {
  if (!zones_.contains(zone)) return Missing("zone");
  Json list = Json::array();
  for (const auto& [id, rs] : records_)
    if (rs["zone_id"] == zone) list.push_back(rs);
  return fakes::Answer(200, Json{{"recordsets", list}}.dump());
}

// The name is qualified against the zone ("@" is the apex), the type's case folded up and the
// values sorted, as the platform answers them.
fakes::Answer DNSStore::CreateRecord(const fakes::Recorded& r, const std::string& zone) {
  auto z = zones_.find(zone);
  if (z == zones_.end()) return Missing("zone");
  const Json in = Json::parse(r.body, nullptr, false);
  if (!in.is_object() || Text(in, "name").empty() || Text(in, "type").empty() || !in.contains("records") ||
      !in["records"].is_array())
    return Refused(422, "name, type and records are required");
  if (in["records"].empty()) return Refused(422, "records: at least one value is required");
  std::string name = Text(in, "name");
  const std::string apex = z->second["name"].get<std::string>();
  // In zone "example.org.", "api" becomes "api.example.org."; a name ending in a dot is taken as
  // complete.
  if (name == "@") name = apex;
  else if (!name.ends_with('.')) name += "." + apex;
  std::string type = Text(in, "type");
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& ch : type) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (const auto& [id, rs] : records_)
    if (rs["zone_id"] == zone && rs["name"] == name && rs["type"] == type)
      return Refused(409, "a " + type + " record set named " + name + " already exists");
  // One counter serves all zones, so numbering goes on in a new zone.
  const std::string id = "rs-" + std::to_string(++records_made_);
  Json rs = {{"id", id},
             {"zone_id", zone},
             {"name", name},
             {"type", type},
             {"records", Json::array()},
             {"ttl", in.contains("ttl") && in["ttl"].is_number_integer() ? in["ttl"] : z->second["ttl"]},
             {"status", "ACTIVE"},
             {"description", Text(in, "description")},
             {"created_at", "2026-12-16T11:00:00Z"},
             {"updated_at", nullptr}};
  SetValues(rs, in["records"]);
  records_[id] = rs;
  z->second["serial"] = z->second["serial"].get<int>() + 1;
  const std::string path = kDNSZones + "/" + zone + "/recordsets/" + id;
  // There is no GET for a single record set; a client finds it in the zone's list.
  Route("PATCH", path, &DNSStore::UpdateRecord, id);
  Route("DELETE", path, &DNSStore::DeleteRecord, id);
  return fakes::Answer(201, rs.dump());
}

void DNSStore::SetValues(Json& rs, const Json& values) {
  std::vector<std::string> sorted;
  for (const auto& v : values)
    if (v.is_string()) sorted.push_back(v.get<std::string>());
  std::ranges::sort(sorted);
  rs["records"] = sorted;
}

// A partial update: only what is sent changes.
fakes::Answer DNSStore::UpdateRecord(const fakes::Recorded& r, const std::string& id) {
  auto it = records_.find(id);
  if (it == records_.end() || !zones_.contains(it->second["zone_id"].get<std::string>())) return Missing("recordset");
  const Json in = Json::parse(r.body, nullptr, false);
  if (!in.is_object()) return Refused(422, "body: an object is required");
  // As at creation, a record set cannot be left without values.
  if (in.contains("records") && (!in["records"].is_array() || in["records"].empty()))
    return Refused(422, "records: at least one value is required");
  // The refusals all come before the first write, so a refused update changes nothing. A
  // description of "" clears it, while a ttl left out keeps its value, say 120.
  if (in.contains("records")) SetValues(it->second, in["records"]);
  if (in.contains("ttl")) it->second["ttl"] = in["ttl"];
  if (in.contains("description")) it->second["description"] = in["description"];
  it->second["updated_at"] = "2026-12-16T12:00:00Z";
  return fakes::Answer(200, it->second.dump());
}

fakes::Answer DNSStore::DeleteRecord(const fakes::Recorded&, const std::string& id) {
  if (!records_.erase(id)) return Missing("recordset");
  return fakes::Answer(204);
}

// Returns a copy, so a test must call again to see a later change.
nlohmann::json DNSStore::Zone(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = zones_.find(id);
  return it == zones_.end() ? Json() : it->second;
}

nlohmann::json DNSStore::Record(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = records_.find(id);
  return it == records_.end() ? Json() : it->second;
}

// Bypasses the server, so no DELETE shows up among the requests a test counts.
void DNSStore::DropZone(const std::string& id) {
  std::lock_guard lock(mu_);
  EraseZone(id);
}

void DNSStore::DropRecord(const std::string& id) {
  std::lock_guard lock(mu_);
  records_.erase(id);
}

bool DNSStore::Empty() const {
  std::lock_guard lock(mu_);
  return zones_.empty() && records_.empty();
}

// Only the name is normalised: types are stored in upper case, so asking for "a" finds nothing.
std::vector<std::string> DNSStore::Lookup(std::string name, const std::string& type) const {
  if (!name.ends_with('.')) name += '.';
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [id, rs] : records_)
    if (rs["name"] == name && rs["type"] == type)
      for (const auto& v : rs["records"]) out.push_back(v.get<std::string>());
  return out;
}

}  // namespace ze5::e2e
