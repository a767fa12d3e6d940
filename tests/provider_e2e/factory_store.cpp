/*
 * Plays the cluster factory from memory: clusters and autoscaling groups are kept by name, and
 * each create adds the routes for its item. Creation and scaling take effect at once, but deletion
 * has two steps: DELETE marks the item and sets a countdown, and later GETs use it up until one
 * erases the item and answers 404. Handlers run under `mu_`, which Route takes, and the test hooks
 * lock the same mutex, so handlers must not call them.
 */
#include "factory_store.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace ze5::e2e {
namespace {

using Json = nlohmann::json;

fakes::Answer Detail(int status, const std::string& text) { return fakes::Answer(status, Json{{"detail", text}}.dump()); }

// The factory's validation answer for one field.
fakes::Answer Invalid(const std::string& field, const std::string& msg) {
  // Here "detail" is a list holding one object that names the field, while Detail gives plain text
  // under the same key.
  return fakes::Answer(422, Json{{"detail", {{{"loc", {"body", field}}, {"msg", msg}, {"type", "value_error"}}}}}.dump());
}

// Names the factory resolves to ids; any other text is taken as an id.
std::string Resolve(const std::map<std::string, std::string>& names, const std::string& given) {
  // "m1.small" is answered as "f-small", while "f-small" passes through, so an answer may differ
  // from what the host sent.
  auto it = names.find(given);
  return it == names.end() ? given : it->second;
}
const std::map<std::string, std::string> kFlavors = {{"m1.small", "f-small"}, {"m1.large", "f-large"}};
const std::map<std::string, std::string> kImages = {{"ubuntu-24.04", "img-ubuntu"}};
const std::map<std::string, std::string> kNetworks = {{"app-net", "net-app"}};

// The test comes first because reading a missing key of a const object with [] is undefined. The
// null keeps the key present in the answer.
Json OrNull(const Json& in, const char* key) { return in.contains(key) ? in[key] : Json(); }

}  // namespace

FactoryStore::FactoryStore(fakes::Server& factory) : factory_(factory) {
  Route("POST", kClusters, &FactoryStore::CreateCluster);
  Route("POST", kAsgs, &FactoryStore::CreateAsg);
}

void FactoryStore::Route(const std::string& method, const std::string& path, Handler h, const std::string& name) {
  // A name created again after deletion registers the same paths again. Both registrations behave
  // alike, since they carry only the name and look it up on every call.
  factory_.On(method, path, [this, h, name](const fakes::Recorded& r) {
    std::lock_guard lock(mu_);
    return (this->*h)(r, name);
  });
}

// --- Clusters ---

fakes::Answer FactoryStore::CreateCluster(const fakes::Recorded& r, const std::string&) {
  const Json in = Json::parse(r.body, nullptr, false);
  // The object test must come first: value() throws on anything that is not an object.
  if (!in.is_object() || !in.value("name", Json()).is_string()) return Invalid("name", "Field required");
  const std::string name = in["name"];
  // A cluster still being torn down holds its name, so creating it again gets 409 until a lookup
  // has erased it.
  if (clusters_.count(name)) return Detail(409, "cluster " + name + " already exists");
  // One worker when the request gives no count. Desired and ready start equal, so the host has no
  // scaling to wait for.
  const std::int64_t workers = in.value("worker_count", std::int64_t{1});
  Json c = {{"name", name},
            {"namespace", "tenant-p1"},
            {"version", in.value("version", std::string("v1.31.2"))},
            {"endpoint", name + ".k8s.factory.test:6443"},
            {"phase", "Ready"},
            {"workers", {{"desired", workers}, {"ready", workers}}},
            {"autoscaling", {{"enabled", false}, {"min", nullptr}, {"max", nullptr}}},
            {"created", "2026-12-16T12:00:00Z"},
            {"control_plane_ready", true},
            {"machine_deployment", name + "-md-0"}};
  clusters_[name] = c;
  const std::string path = kClusters + "/" + name;
  Route("GET", path, &FactoryStore::GetCluster, name);
  Route("DELETE", path, &FactoryStore::DeleteCluster, name);
  Route("PATCH", path + "/scale", &FactoryStore::ScaleCluster, name);
  Route("PATCH", path + "/autoscaling", &FactoryStore::SetAutoscaling, name);
  return fakes::Answer(201, c.dump());
}

fakes::Answer FactoryStore::GetCluster(const fakes::Recorded&, const std::string& name) {
  auto it = clusters_.find(name);
  // The count is compared before it is lowered: with 2, two lookups answer 200 and the third
  // erases the cluster and answers 404; with 0 the first lookup already does.
  if (it == clusters_.end()) return Detail(404, "cluster " + name + " not found");
  // A cluster being torn down answers its lookups until the teardown is done.
  if (auto t = tearing_down_.find(name); t != tearing_down_.end() && t->second-- <= 0) {
    // Both entries go together, so a new cluster of this name does not inherit an old countdown.
    clusters_.erase(it);
    tearing_down_.erase(t);
    return Detail(404, "cluster " + name + " not found");
  }
  return fakes::Answer(200, it->second.dump());
}

fakes::Answer FactoryStore::ScaleCluster(const fakes::Recorded& r, const std::string& name) {
  auto it = clusters_.find(name);
  if (it == clusters_.end()) return Detail(404, "cluster " + name + " not found");
  const Json in = Json::parse(r.body, nullptr, false);
  if (!in.is_object() || !in.value("worker_count", Json()).is_number_integer())
    return Invalid("worker_count", "Input should be a valid integer");
  Json& c = it->second;
  // The count can be set by hand again once SetAutoscaling has turned autoscaling off.
  if (c["autoscaling"]["enabled"] == true)
    return Detail(409, "cluster " + name + " is autoscaled: the autoscaler owns the worker count");
  c["workers"] = {{"desired", in["worker_count"]}, {"ready", in["worker_count"]}};
  return fakes::Answer(200, c.dump());
}

fakes::Answer FactoryStore::SetAutoscaling(const fakes::Recorded& r, const std::string& name) {
  auto it = clusters_.find(name);
  if (it == clusters_.end()) return Detail(404, "cluster " + name + " not found");
  const Json in = Json::parse(r.body, nullptr, false);
  if (!in.is_object() || !in.value("enabled", Json()).is_boolean()) return Invalid("enabled", "Input should be a valid boolean");
  Json& c = it->second;
  if (in["enabled"] == true) {
    // An absent max and an explicit null both end up null here and are refused alike.
    const Json max = OrNull(in, "max");
    if (!max.is_number_integer()) return Invalid("max", "Field required");
    // A ceiling equal to the quota is accepted. The checks come before any write, so a refusal
    // leaves the cluster unchanged.
    if (max.get<std::int64_t>() > worker_quota_)
      return Detail(409, "autoscaling ceiling " + max.dump() + " exceeds the project's quota of " +
                             std::to_string(worker_quota_) + " workers");
    // Without a floor the factory reports its own, 0.
    const Json min = in.contains("min") ? in["min"] : Json(0);
    // A min sent as null is stored as null and sets no floor below; only a min left out becomes 0.
    c["autoscaling"] = {{"enabled", true}, {"min", min}, {"max", max}};
    // The autoscaler brings the pool into its range.
    std::int64_t desired = c["workers"]["desired"];
    // With min 2 and max 5, a pool of 9 comes down to 5 and a pool of 1 goes up to 2.
    desired = std::min(desired, max.get<std::int64_t>());
    if (min.is_number_integer()) desired = std::max(desired, min.get<std::int64_t>());
    c["workers"] = {{"desired", desired}, {"ready", desired}};
  } else {
    // The workers stay at the count the autoscaler left; only the range is cleared.
    c["autoscaling"] = {{"enabled", false}, {"min", nullptr}, {"max", nullptr}};
  }
  // The answer leaves out the worker count, so a host that needs the adjusted number has to GET
  // the cluster.
  return fakes::Answer(200, Json{{"name", name}, {"autoscaling", c["autoscaling"]}}.dump());
}

fakes::Answer FactoryStore::DeleteCluster(const fakes::Recorded&, const std::string& name) {
  auto it = clusters_.find(name);
  if (it == clusters_.end()) return Detail(404, "cluster " + name + " not found");
  it->second["phase"] = "Deleting";
  // A repeated DELETE does not restart the countdown, nor does one sent after
  // DeleteClusterElsewhere.
  if (!tearing_down_.count(name)) tearing_down_[name] = teardown_lookups_;
  // 202 because the entry remains: even with a countdown of 0 it takes one more GET to erase it.
  return fakes::Answer(202, Json{{"name", name}, {"phase", "Deleting"}}.dump());
}

// --- Autoscaling groups ---

fakes::Answer FactoryStore::CreateAsg(const fakes::Recorded& r, const std::string&) {
  const Json in = Json::parse(r.body, nullptr, false);
  if (!in.is_object()) return Invalid("body", "Input should be a valid dictionary");
  // The loops stop at the first bad field, so an answer names one field even when several are
  // wrong.
  for (const char* key : {"name", "flavor", "image"})
    if (!in.value(key, Json()).is_string()) return Invalid(key, "Field required");
  for (const char* key : {"min", "max"})
    if (!in.value(key, Json()).is_number_integer()) return Invalid(key, "Field required");
  const std::string name = in["name"];
  // A draining group is still in the map, so its name stays taken until its last lookup.
  if (asgs_.count(name)) return Detail(409, "asg " + name + " already exists");
  const std::int64_t min = in["min"], max = in["max"];
  if (min > max) return Invalid("min", "min must not exceed max");
  // Without a health check the group gets type "nova", and the answer shows that default.
  Json check = in.value("health_check", Json{{"type", "nova"}});
  std::string type = check.value("type", "nova");
  // The type is stored in lower case, so "NOVA" comes back as "nova". The unsigned char matters
  // because tolower is undefined for negative values.
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char ch) { return std::tolower(ch); });
  check["type"] = type;
  // A group created without a desired size starts at its min.
  const std::int64_t desired = in.value("desired", min);
  // "pinned" records whether the request set a desired size; UpdateAsg depends on it. It is
  // bookkeeping inside the stored JSON, so whatever hands a group out erases it from a copy first.
  Json g = {{"name", name},
            {"project_id", "p1"},
            {"min", min},
            {"max", max},
            {"desired", desired},
            {"current", desired},
            {"status", "active"},
            {"degraded", Json::array()},
            {"cooldown_until", nullptr},
            {"flavor", Resolve(kFlavors, in["flavor"])},
            {"image", Resolve(kImages, in["image"])},
            {"network_id", Resolve(kNetworks, in.value("network", std::string("net-project")))},
            {"health_check", check},
            {"lb_pool_id", OrNull(in, "lb_pool_id")},
            {"lb_pool_member_port", OrNull(in, "lb_pool_member_port")},
            {"scale_out_alarm", OrNull(in, "scale_out_alarm")},
            {"scale_in_alarm", OrNull(in, "scale_in_alarm")},
            {"cooldown_seconds", in.value("cooldown_seconds", std::int64_t{300})},
            {"members", Json::array()},
            {"created_by", "e2e-client"},
            {"created_at", "2026-12-16T12:30:00Z"},
            {"pinned", in.contains("desired")}};
  asgs_[name] = g;
  // A countdown left under this name would make the new group vanish on a lookup.
  draining_.erase(name);
  const std::string path = kAsgs + "/" + name;
  Route("GET", path, &FactoryStore::GetAsg, name);
  Route("PATCH", path, &FactoryStore::UpdateAsg, name);
  Route("DELETE", path, &FactoryStore::DeleteAsg, name);
  Json shown = g;
  shown.erase("pinned");
  return fakes::Answer(201, shown.dump());
}

fakes::Answer FactoryStore::GetAsg(const fakes::Recorded&, const std::string& name) {
  auto it = asgs_.find(name);
  if (it == asgs_.end()) return Detail(404, "asg " + name + " not found");
  Json shown = it->second;
  shown.erase("pinned");
  // A draining group answers its lookups until the last member is gone.
  if (auto d = draining_.find(name); d != draining_.end() && d->second-- <= 0) {
    asgs_.erase(it);
    draining_.erase(d);
    return Detail(404, "asg " + name + " not found");
  }
  return fakes::Answer(200, shown.dump());
}

fakes::Answer FactoryStore::UpdateAsg(const fakes::Recorded& r, const std::string& name) {
  auto it = asgs_.find(name);
  // A draining group refuses updates with 404 although GET still finds it.
  if (it == asgs_.end() || draining_.count(name)) return Detail(404, "asg " + name + " not found");
  const Json in = Json::parse(r.body, nullptr, false);
  if (!in.is_object()) return Invalid("body", "Input should be a valid dictionary");
  // Changes are made on a copy and stored only after all the checks, so a refused PATCH changes
  // nothing, not even the keys that were valid.
  Json g = it->second;
  for (const char* key : {"min", "max", "desired"}) {
    if (!in.contains(key)) continue;
    if (!in[key].is_number_integer()) return Invalid(key, "Input should be a valid integer");
    g[key] = in[key];
  }
  // Nothing in this handler clears the flag, so one explicit desired size holds for later updates
  // too.
  if (in.contains("desired")) g["pinned"] = true;
  const std::int64_t min = g["min"], max = g["max"];
  if (min > max) return Invalid("min", "min must not exceed max");
  std::int64_t desired = g["desired"];
  // Desired 2 with a new min of 3 becomes 3 if unpinned but stays 2 if pinned. std::clamp is
  // undefined when min exceeds max, which the check above rules out.
  if (!g["pinned"].get<bool>()) desired = std::clamp(desired, min, max);
  // Checked after the clamp, so raising min can also reach the quota; exactly 20 is accepted.
  if (desired > 20) return Detail(409, "desired " + std::to_string(desired) + " exceeds the project's quota of 20 instances");
  g["desired"] = desired;
  g["current"] = desired;
  // Stored before "pinned" is erased. The other way round the flag would be lost, and the next
  // update would throw when reading it.
  it->second = g;
  g.erase("pinned");
  return fakes::Answer(200, g.dump());
}

fakes::Answer FactoryStore::DeleteAsg(const fakes::Recorded&, const std::string& name) {
  auto it = asgs_.find(name);
  if (it == asgs_.end()) return Detail(404, "asg " + name + " not found");
  it->second["status"] = "deleting";
  // As with clusters, a second DELETE keeps the countdown already running.
  if (!draining_.count(name)) draining_[name] = drain_lookups_;
  return fakes::Answer(202);
}

// --- Test hooks ---

nlohmann::json FactoryStore::Cluster(const std::string& name) const {
  // Reading through this hook uses up no lookup, so a test can inspect a cluster during its
  // teardown.
  std::lock_guard lock(mu_);
  auto it = clusters_.find(name);
  return it == clusters_.end() ? Json() : it->second;
}

// Gives the same fields as the HTTP answers, again without using up a lookup.
nlohmann::json FactoryStore::Asg(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = asgs_.find(name);
  if (it == asgs_.end()) return Json();
  Json shown = it->second;
  shown.erase("pinned");
  return shown;
}

void FactoryStore::DropCluster(const std::string& name) {
  std::lock_guard lock(mu_);
  // Gone at once, without a teardown: the host's next GET is a 404.
  clusters_.erase(name);
  tearing_down_.erase(name);
}

void FactoryStore::ChangeAsg(const std::string& name, const std::string& key, Json value) {
  std::lock_guard lock(mu_);
  // Written without UpdateAsg's checks, and "current" does not follow a changed "desired". An
  // unknown group throws std::out_of_range.
  asgs_.at(name)[key] = std::move(value);
}

void FactoryStore::DropAsg(const std::string& name) {
  std::lock_guard lock(mu_);
  asgs_.erase(name);
  draining_.erase(name);
}

void FactoryStore::DeleteClusterElsewhere(const std::string& name, int lookups) {
  std::lock_guard lock(mu_);
  // at() throws for an unknown cluster before any countdown is set. Unlike DELETE, this replaces a
  // countdown already running.
  clusters_.at(name)["phase"] = "Deleting";
  tearing_down_[name] = lookups;
}

void FactoryStore::DeleteAsgElsewhere(const std::string& name, int lookups) {
  std::lock_guard lock(mu_);
  asgs_.at(name)["status"] = "deleting";
  // `lookups` applies to this deletion alone and does not change the default from SetDrainLookups.
  draining_[name] = lookups;
}

void FactoryStore::SetWorkerQuota(std::int64_t n) {
  std::lock_guard lock(mu_);
  // Looked at only when autoscaling is turned on, so ceilings already accepted stay.
  worker_quota_ = n;
}

void FactoryStore::SetDrainLookups(int n) {
  std::lock_guard lock(mu_);
  // Read when a DELETE arrives, so groups already draining keep their count.
  drain_lookups_ = n;
}

void FactoryStore::SetTeardownLookups(int n) {
  std::lock_guard lock(mu_);
  teardown_lookups_ = n;
}

bool FactoryStore::Empty() const {
  std::lock_guard lock(mu_);
  // Items being deleted still count until a lookup has erased them.
  return clusters_.empty() && asgs_.empty();
}

}  // namespace ze5::e2e
