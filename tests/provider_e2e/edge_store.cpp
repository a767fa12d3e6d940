/*
 * Answers the edge service's HTTP calls from maps in memory, so a test can drive real requests and
 * then look at the result. The constructor routes the two collection POSTs; each successful create
 * stores its object and adds routes bound to the new id. Those routes stay after a deletion, so
 * the handlers look the id up again and answer 404 when it is gone. Handlers run with `mu_` held
 * by Route, and the public hooks take the same non-recursive mutex, so a handler must not call a
 * hook.
 */
#include "edge_store.h"

#include <algorithm>
#include <regex>
#include <utility>

namespace ze5::e2e {
namespace {

using Json = nlohmann::json;

// The platform's answers: a validation error names its field, other refusals are a "detail".
fakes::Answer Invalid(const std::string& field, const std::string& msg) {
  // The extra braces make "detail" a list of one object, unlike the plain text of Refused: for the
  // field "name" it is [{"loc": ["body", "name"], "msg": ..., "type": "value_error"}].
  return fakes::Answer(422, Json{{"detail", {{{"loc", {"body", field}}, {"msg", msg}, {"type", "value_error"}}}}}.dump());
}
fakes::Answer Refused(int status, const std::string& msg) { return fakes::Answer(status, Json{{"detail", msg}}.dump()); }
fakes::Answer NotFound(const std::string& what) { return Refused(404, what + " not found"); }

// A missing key and a value of another type both come back as "", so callers refuse {"name": 5}
// just as they refuse {}.
std::string Text(const Json& in, const char* key) {
  auto it = in.find(key);
  return it != in.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A TXT value as published, without the quotes DNS tools put around it.
std::string Unquoted(std::string v) {
  // A lone quote is both front and back, so the size check leaves it as it is; "tok-1" in quotes
  // becomes tok-1.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

// Fixed values, because edge_test.cpp compares both of them literally.
constexpr const char* kTrafficTarget = "198.51.100.1";
constexpr const char* kVerifiedAt = "2026-12-16T14:00:00Z";

}  // namespace

EdgeStore::EdgeStore(fakes::Server& api) : api_(api) {
  Route("POST", kExposures, &EdgeStore::CreateExposure);
  Route("POST", kWorkloadIdentities, &EdgeStore::CreateIdentity);
}

// Takes no lock itself, because the create handlers call it while `mu_` is already held.
void EdgeStore::Route(const std::string& method, const std::string& path, Handler h, const std::string& id) {
  // `h` and `id` are captured by value since the handler runs long after the arguments are gone;
  // `this` is captured too, so the store must outlive the requests.
  api_.On(method, path, [this, h, id](const fakes::Recorded& r) {
    std::lock_guard lock(mu_);
    return (this->*h)(r, id);
  });
}

// VerifyDomain calls the resolver with `mu_` held, so a resolver that calls back into the store
// would deadlock.
void EdgeStore::SetResolver(Resolver r) {
  std::lock_guard lock(mu_);
  resolver_ = std::move(r);
}

void EdgeStore::AddCluster(const std::string& id) {
  std::lock_guard lock(mu_);
  clusters_.insert(id);
}

// The records are derived for each answer and not stored, so they follow the current domain and
// token without any upkeep.
Json EdgeStore::Shown(const Json& e) {
  Json shown = e;
  const std::string domain = e["custom_domain"];
  if (!domain.empty())
    shown["domain_records"] = {
        {"verification", {{"type", "TXT"}, {"name", "_ze5-challenge." + domain}, {"value", e["domain_token"]}}},
        {"traffic", {{"type", "A"}, {"name", domain}, {"value", kTrafficTarget}}}};
  return shown;
}

// Every check comes before the first write, so a refusal leaves `e` as it was.
std::optional<fakes::Answer> EdgeStore::Claim(Json& e, const std::string& domain) {
  if (domain.find('*') != std::string::npos) return Invalid("custom_domain", "wildcard domains are not accepted");
  if (domain.ends_with(".ze5.cloud")) return Invalid("custom_domain", "domains under ze5.cloud belong to the platform");
  // The exposure's own entry is skipped, so it may claim its present domain again. That yields a
  // new token and drops the proof: after tok-1 comes tok-2, and a record holding tok-1 no longer
  // verifies.
  for (const auto& [id, other] : exposures_)
    if (id != e["id"] && other["custom_domain"] == domain)
      return Refused(409, "custom domain " + domain + " is already claimed");
  e["custom_domain"] = domain;
  e["domain_token"] = "tok-" + std::to_string(++tokens_made_);
  e["domain_verified_at"] = "";
  e["domain_status"] = "pending_verification";
  e["status"] = "pending";
  return std::nullopt;
}

// The prefix is compared as text, so it should end at a dot: "10.1" would also take in 10.10.0.5.
void EdgeStore::OwnAddresses(std::string prefix) {
  std::lock_guard lock(mu_);
  owned_.push_back(std::move(prefix));
}

fakes::Answer EdgeStore::CreateExposure(const fakes::Recorded& r, const std::string&) {
  // 1 to 63 characters, with a letter or digit at both ends: the two ends plus at most 61 between
  // them.
  static const std::regex label("[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?");
  // With exceptions turned off, malformed JSON gives a discarded value, which is not an object and
  // so gets the 422 below.
  const Json in = Json::parse(r.body, nullptr, false);
  if (!in.is_object()) return Invalid("body", "Input should be a valid dictionary");
  const std::string name = Text(in, "name");
  if (!std::regex_match(name, label)) return Invalid("name", "name must be one DNS label");
  for (const auto& [id, e] : exposures_)
    if (e["name"] == name) return Refused(409, "an exposure named " + name + " already exists");
  const std::string ip = Text(in, "target_ip");
  if (std::none_of(owned_.begin(), owned_.end(), [&](const std::string& p) { return ip.starts_with(p); }))
    return Refused(403, "target_ip " + ip + " is not owned by the project");
  // A missing port becomes null. The type is tested first because get would throw on text such as
  // "8443".
  const Json port = in.value("target_port", Json());
  if (!port.is_number_integer() || port.get<std::int64_t>() < 1 || port.get<std::int64_t>() > 65535)
    return Invalid("target_port", "Input should be between 1 and 65535");
  // The number is used up before the domain is checked, so a create refused for its domain leaves
  // a gap: the next exposure is exp-2.
  const std::string id = "exp-" + std::to_string(++exposures_made_);
  // The modulo keeps the seconds of created_at at two digits: exp-3 gets 03, exp-10 gets 00.
  Json e = {{"id", id},
            {"name", name},
            {"hostname", name + ".acme.edge.ze5.cloud"},
            {"target_ip", ip},
            {"target_port", port},
            {"protocol", "https"},
            {"project_id", "p1"},
            {"tenant_slug", "acme"},
            {"created_by", "ci"},
            {"created_at", "2026-12-16T12:00:0" + std::to_string(exposures_made_ % 10) + "Z"},
            {"status", "pending"},
            {"custom_domain", ""},
            {"domain_token", ""},
            {"domain_verified_at", ""},
            {"domain_status", "unclaimed"}};
  // Claimed before the exposure is stored, so a refused domain leaves no exposure and no routes
  // behind.
  if (const std::string domain = Text(in, "custom_domain"); !domain.empty())
    if (auto refused = Claim(e, domain)) return *refused;
  exposures_[id] = e;
  const std::string path = kExposures + "/" + id;
  Route("GET", path, &EdgeStore::GetExposure, id);
  Route("DELETE", path, &EdgeStore::DeleteExposure, id);
  Route("POST", path + "/domain", &EdgeStore::ClaimDomain, id);
  Route("DELETE", path + "/domain", &EdgeStore::ReleaseDomain, id);
  Route("POST", path + "/verify", &EdgeStore::VerifyDomain, id);
  return fakes::Answer(201, Shown(e).dump());
}

// The edge acknowledges a change by the next read: answered as it was, active from then on.
fakes::Answer EdgeStore::GetExposure(const fakes::Recorded&, const std::string& id) {
  auto it = exposures_.find(id);
  if (it == exposures_.end()) return NotFound("exposure");
  fakes::Answer a(200, Shown(it->second).dump());
  // Only a GET from the host counts as the read; the Exposure() hook leaves the status alone.
  it->second["status"] = "active";
  return a;
}

fakes::Answer EdgeStore::DeleteExposure(const fakes::Recorded&, const std::string& id) {
  // The claim lives inside the entry, so erasing it also frees the domain for others.
  if (!exposures_.erase(id)) return NotFound("exposure");
  return fakes::Answer(204);
}

fakes::Answer EdgeStore::ClaimDomain(const fakes::Recorded& r, const std::string& id) {
  auto it = exposures_.find(id);
  if (it == exposures_.end()) return NotFound("exposure");
  const Json in = Json::parse(r.body, nullptr, false);
  // A malformed body, a non-object and a missing domain all end in the same 422.
  const std::string domain = in.is_object() ? Text(in, "custom_domain") : "";
  if (domain.empty()) return Invalid("custom_domain", "Field required");
  if (auto refused = Claim(it->second, domain)) return *refused;
  return fakes::Answer(200, Shown(it->second).dump());
}

fakes::Answer EdgeStore::ReleaseDomain(const fakes::Recorded&, const std::string& id) {
  auto it = exposures_.find(id);
  if (it == exposures_.end()) return NotFound("exposure");
  Json& e = it->second;
  // Empty text rather than null, because Shown and VerifyDomain read these fields into strings,
  // which would throw on null.
  e["custom_domain"] = "";
  e["domain_token"] = "";
  e["domain_verified_at"] = "";
  e["domain_status"] = "unclaimed";
  e["status"] = "pending";
  return fakes::Answer(204);
}

// The proof: the challenge record must hold the claim's token.
fakes::Answer EdgeStore::VerifyDomain(const fakes::Recorded& r, const std::string& id) {
  auto it = exposures_.find(id);
  if (it == exposures_.end()) return NotFound("exposure");
  if (!r.body.empty()) return Invalid("body", "no body expected");
  Json& e = it->second;
  const std::string domain = e["custom_domain"];
  if (domain.empty()) return Refused(409, "exposure " + id + " has no custom domain to verify");
  const std::string name = "_ze5-challenge." + domain;
  const std::string token = e["domain_token"];
  // Calling an empty std::function throws, so without a resolver the lookup counts as finding
  // nothing.
  std::vector<std::string> found = resolver_ ? resolver_(name) : std::vector<std::string>();
  if (found.empty()) return Refused(409, "TXT record " + name + " not found");
  std::string seen;
  // One matching value is enough, so other TXT values under the same name do no harm.
  for (const std::string& v : found) {
    if (Unquoted(v) == token) {
      e["domain_verified_at"] = kVerifiedAt;
      e["domain_status"] = "verified";
      return fakes::Answer(200, Shown(e).dump());
    }
    seen += (seen.empty() ? "" : ", ") + v;
  }
  // The claim and its token are untouched, so the same token can be proved on a later try.
  return Refused(422, "TXT record " + name + " holds " + seen + ", expected " + token);
}

fakes::Answer EdgeStore::CreateIdentity(const fakes::Recorded& r, const std::string&) {
  const Json in = Json::parse(r.body, nullptr, false);
  // An extra key is refused too, which shows up a host that sends more than the cluster.
  if (!in.is_object() || in.size() != 1 || !in.contains("cluster_id"))
    return Invalid("body", "exactly cluster_id is expected");
  const std::string cluster = Text(in, "cluster_id");
  if (!clusters_.contains(cluster)) return NotFound("cluster " + cluster);
  // The map is keyed by identity id, so finding a cluster's identity takes a scan.
  for (const auto& [id, w] : identities_)
    if (w["cluster_id"] == cluster) return Refused(409, "cluster " + cluster + " already has a workload identity");
  const std::string id = "wi-" + std::to_string(++identities_made_);
  Json w = {{"id", id},
            {"project_id", "p1"},
            {"cluster_id", cluster},
            {"issuer_url", "https://oidc.acme.ze5.cloud/clusters/" + cluster},
            {"status", "ACTIVE"},
            {"created_at", "2026-12-16T15:00:0" + std::to_string(identities_made_ % 10) + "Z"}};
  identities_[id] = w;
  Route("GET", kWorkloadIdentities + "/" + id, &EdgeStore::GetIdentity, id);
  Route("DELETE", kWorkloadIdentities + "/" + id, &EdgeStore::DeleteIdentity, id);
  return fakes::Answer(201, w.dump());
}

fakes::Answer EdgeStore::GetIdentity(const fakes::Recorded&, const std::string& id) {
  auto it = identities_.find(id);
  return it == identities_.end() ? NotFound("workload identity") : fakes::Answer(200, it->second.dump());
}

fakes::Answer EdgeStore::DeleteIdentity(const fakes::Recorded&, const std::string& id) {
  // Frees the cluster for a new identity, which gets the next number rather than the old id.
  if (!identities_.erase(id)) return NotFound("workload identity");
  return fakes::Answer(204);
}

// A copy of the stored fields, without the domain_records that the HTTP answers add.
nlohmann::json EdgeStore::Exposure(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = exposures_.find(id);
  return it == exposures_.end() ? Json() : it->second;
}

nlohmann::json EdgeStore::Identity(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = identities_.find(id);
  return it == identities_.end() ? Json() : it->second;
}

// An unknown id is ignored. The host finds out by the 404 on its next read.
void EdgeStore::DropExposure(const std::string& id) {
  std::lock_guard lock(mu_);
  exposures_.erase(id);
}

void EdgeStore::DropIdentity(const std::string& id) {
  std::lock_guard lock(mu_);
  identities_.erase(id);
}

// Known clusters, owned prefixes and the id counters do not count.
bool EdgeStore::Empty() const {
  std::lock_guard lock(mu_);
  return exposures_.empty() && identities_.empty();
}

}  // namespace ze5::e2e
