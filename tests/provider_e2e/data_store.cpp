/*
 * Plays the database and bucket endpoints of a fake API server, with two maps in memory as the
 * only state behind the answers. The constructor registers the collection routes, and a successful
 * create adds the routes of the new object, bound to its key. Requests reach the handlers through
 * Route, which holds the mutex around them; the public methods called by tests take the same
 * mutex, so a change made by a test is seen by the next request. Handlers look their object up
 * again on each call, because it may have been deleted since its routes were added.
 */
#include "data_store.h"

namespace ze5::e2e {
namespace {

using Json = nlohmann::json;

// The refusals in CreateDatabase and ResizeDatabase spell this limit out as "between 1 and 5", so
// their text has to change with it.
constexpr std::int64_t kMaxReplicas = 5;

fakes::Answer Refused(int status, const std::string& detail) {
  return fakes::Answer(status, Json{{"detail", detail}}.dump());
}

std::string DefaultVersion(const std::string& engine) { return engine == "postgres" ? "16" : "3.7"; }
std::int64_t DefaultPort(const std::string& engine) { return engine == "postgres" ? 5432 : 9092; }

// The record as the platform answers it: everything but the credentials.
Json Shown(const Json& db) {
  // Erases from a copy, since DatabaseCredentials still answers from the stored record.
  Json out = db;
  out.erase("credentials");
  return out;
}

}  // namespace

DataStore::DataStore(fakes::Server& api) : api_(api) {
  Route("POST", kDatabases, &DataStore::CreateDatabase);
  Route("POST", kBuckets, &DataStore::CreateBucket);
  Route("GET", kBuckets, &DataStore::ListBuckets);
}

void DataStore::Route(const std::string& method, const std::string& path, Handler h, const std::string& key) {
  // The lambda keeps its own copies of the handler pointer and key, as the arguments are gone by
  // the time a request comes. The mutex is not recursive: a handler that locked it again, or
  // called a public method such as Database, would break.
  api_.On(method, path, [this, h, key](const fakes::Recorded& r) {
    std::lock_guard lock(mu_);
    return (this->*h)(r, key);
  });
}

fakes::Answer DataStore::CreateDatabase(const fakes::Recorded& r, const std::string&) {
  const Json in = Json::parse(r.body, nullptr, false);
  if (!in.is_object()) return Refused(400, "body must be a JSON object");
  const std::string engine = in.value("engine", "");
  const std::string name = in.value("name", "");
  if (engine != "postgres" && engine != "kafka") return Refused(422, "engine must be one of postgres, kafka");
  if (name.empty()) return Refused(422, "name must not be empty");
  // A missing size or replica count becomes 0 and fails the range checks below, so both are
  // required. The typed zero makes value() return 64 bits instead of an int.
  const std::int64_t size = in.value("size_gb", std::int64_t{0});
  const std::int64_t replicas = in.value("replicas", std::int64_t{0});
  if (size <= 0) return Refused(422, "size_gb must be positive");
  if (replicas < 1 || replicas > kMaxReplicas) return Refused(422, "replicas must be between 1 and 5");
  const std::string id = engine + "/" + name;
  // The engine is part of the key, so postgres/main and kafka/main can exist side by side.
  if (databases_.count(id)) return Refused(409, "database " + id + " already exists");
  // The counter never goes back on a delete: a database deleted and made again under the same name
  // gets a new password, pw-2 after pw-1.
  const int n = ++databases_made_;
  std::string version = in.value("version", "");
  // With reporting switched off, a version that was not asked for stays an empty string in the
  // record.
  if (version.empty() && report_default_version_) version = DefaultVersion(engine);
  Json db = {{"name", name},          {"engine", engine},  {"version", version},
             {"status", "running"},   {"size_gb", size},   {"endpoint", name + "." + engine + ".svc"},
             {"ready", true},         {"replicas", replicas}};
  // A missing or disabled backup leaves no "backup" key at all, which is what RunBackup tests for.
  // The two time fields start empty until a backup has run.
  if (in.contains("backup") && in["backup"].value("enabled", false)) {
    db["backup"] = {{"enabled", true},
                    {"retention_days", in["backup"].value("retention_days", 7)},
                    {"schedule", in["backup"].value("schedule", "0 3 * * *")},
                    {"last_successful_at", ""},
                    {"oldest_pitr_point", ""}};
  }
  const std::string password = "pw-" + std::to_string(n);
  const std::string host = name + "." + engine + ".svc";
  const std::int64_t port = DefaultPort(engine);
  db["credentials"] = {{"username", "app"},
                       {"password", password},
                       {"host", host},
                       {"port", port},
                       {"database", name},
                       {"uri", engine + "://app:" + password + "@" + host + ":" + std::to_string(port) + "/" + name}};
  databases_[id] = db;
  const std::string path = kDatabases + "/" + id;
  // These routes are not removed on delete; the handlers then find no record and answer 404.
  Route("GET", path, &DataStore::GetDatabase, id);
  Route("PATCH", path, &DataStore::ResizeDatabase, id);
  Route("DELETE", path, &DataStore::DeleteDatabase, id);
  Route("GET", path + "/credentials", &DataStore::DatabaseCredentials, id);
  return fakes::Answer(201, Shown(db).dump());
}

fakes::Answer DataStore::GetDatabase(const fakes::Recorded&, const std::string& id) {
  auto it = databases_.find(id);
  if (it == databases_.end()) return Refused(404, "database not found");
  return fakes::Answer(200, Shown(it->second).dump());
}

fakes::Answer DataStore::ResizeDatabase(const fakes::Recorded& r, const std::string& id) {
  auto it = databases_.find(id);
  if (it == databases_.end()) return Refused(404, "database not found");
  const Json in = Json::parse(r.body, nullptr, false);
  if (!in.is_object() || in.empty()) return Refused(422, "nothing to resize");
  Json& db = it->second;
  if (in.contains("size_gb")) {
    const std::int64_t size = in["size_gb"].get<std::int64_t>();
    // An equal size passes; going from 10 to 5 is refused before the record is touched.
    if (size < db["size_gb"].get<std::int64_t>()) return Refused(422, "size_gb cannot shrink");
    db["size_gb"] = size;
  }
  if (in.contains("replicas")) {
    const std::int64_t replicas = in["replicas"].get<std::int64_t>();
    if (replicas < 1 || replicas > kMaxReplicas) return Refused(422, "replicas must be between 1 and 5");
    db["replicas"] = replicas;
  }
  return fakes::Answer(200, Shown(db).dump());
}

fakes::Answer DataStore::DeleteDatabase(const fakes::Recorded&, const std::string& id) {
  // erase returns the number of records removed, so 0 means the id was unknown. The record is gone
  // at once, although the answer is 202.
  if (!databases_.erase(id)) return Refused(404, "database not found");
  return fakes::Answer(202, Json{{"deleted", true}}.dump());
}

fakes::Answer DataStore::DatabaseCredentials(const fakes::Recorded&, const std::string& id) {
  auto it = databases_.find(id);
  if (it == databases_.end()) return Refused(404, "database not found");
  return fakes::Answer(200, it->second["credentials"].dump());
}

fakes::Answer DataStore::CreateBucket(const fakes::Recorded& r, const std::string&) {
  const Json in = Json::parse(r.body, nullptr, false);
  if (!in.is_object() || in.value("name", "").empty()) return Refused(422, "name must not be empty");
  const std::string name = in["name"];
  if (buckets_.count(name)) return Refused(409, "bucket " + name + " already exists");
  buckets_[name] = {{"name", name},
                    {"size_bytes", 0},
                    {"objects", 0},
                    {"modified", "2026-12-16T10:00:00Z"},
                    {"versioning", "unversioned"}};
  const std::string path = kBuckets + "/" + name;
  Route("DELETE", path, &DataStore::DeleteBucket, name);
  Route("GET", path + "/versioning", &DataStore::GetVersioning, name);
  Route("PUT", path + "/versioning", &DataStore::SetVersioning, name);
  return fakes::Answer(201, Json{{"name", name}}.dump());
}

fakes::Answer DataStore::ListBuckets(const fakes::Recorded&, const std::string&) {
  Json list = Json::array();
  // The map is ordered, so buckets are listed by name. Versioning is left out here and has to be
  // read from its own route.
  for (const auto& [name, b] : buckets_) {
    Json shown = b;
    shown.erase("versioning");
    list.push_back(shown);
  }
  return fakes::Answer(200, Json{{"buckets", list}}.dump());
}

fakes::Answer DataStore::DeleteBucket(const fakes::Recorded&, const std::string& name) {
  auto it = buckets_.find(name);
  if (it == buckets_.end()) return Refused(404, "bucket not found");
  // The object count moves only through SetUsage, so a test decides whether the delete is refused.
  if (it->second["objects"].get<std::int64_t>() > 0) return Refused(409, "bucket " + name + " is not empty");
  buckets_.erase(it);
  return fakes::Answer(204);
}

fakes::Answer DataStore::GetVersioning(const fakes::Recorded&, const std::string& name) {
  auto it = buckets_.find(name);
  if (it == buckets_.end()) return Refused(404, "bucket not found");
  return fakes::Answer(200, Json{{"status", it->second["versioning"]}}.dump());
}

fakes::Answer DataStore::SetVersioning(const fakes::Recorded& r, const std::string& name) {
  auto it = buckets_.find(name);
  if (it == buckets_.end()) return Refused(404, "bucket not found");
  const Json in = Json::parse(r.body, nullptr, false);
  // A body that is not an object counts as an empty status and gets the same 422 as an unknown
  // one.
  const std::string status = in.is_object() ? in.value("status", "") : "";
  if (status != "enabled" && status != "suspended") return Refused(422, "status must be enabled or suspended");
  it->second["versioning"] = status;
  return fakes::Answer(200, Json{{"status", status}}.dump());
}

void DataStore::ReportDefaultVersion(bool on) {
  std::lock_guard lock(mu_);
  // Read at creation only, so databases already stored keep their version.
  report_default_version_ = on;
}

nlohmann::json DataStore::Database(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = databases_.find(id);
  return it == databases_.end() ? Json() : it->second;
}

void DataStore::ChangeDatabase(const std::string& id, const std::string& key, Json value) {
  std::lock_guard lock(mu_);
  // at() throws for an unknown id, unlike the other changes made by tests, which ignore one. A key
  // that is not in the record yet is added.
  databases_.at(id)[key] = std::move(value);
}

void DataStore::DropDatabase(const std::string& id) {
  std::lock_guard lock(mu_);
  // The routes stay registered, so the host's next read gets a 404.
  databases_.erase(id);
}

void DataStore::GrowDatabase(const std::string& id, int size_gb) {
  std::lock_guard lock(mu_);
  // Sets the size directly, without the shrink check that a resize request goes through.
  if (auto it = databases_.find(id); it != databases_.end()) it->second["size_gb"] = size_gb;
}

void DataStore::RunBackup(const std::string& id, const std::string& when) {
  std::lock_guard lock(mu_);
  auto it = databases_.find(id);
  if (it == databases_.end() || !it->second.contains("backup")) return;
  Json& b = it->second["backup"];
  b["last_successful_at"] = when;
  // Only the first run sets the oldest point: after runs on the 17th and the 18th it stays at the
  // 17th, while the last success moves to the 18th.
  if (b["oldest_pitr_point"] == "") b["oldest_pitr_point"] = when;
}

nlohmann::json DataStore::Bucket(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = buckets_.find(name);
  return it == buckets_.end() ? Json() : it->second;
}

void DataStore::DropBucket(const std::string& name) {
  std::lock_guard lock(mu_);
  buckets_.erase(name);
}

void DataStore::SetUsage(const std::string& name, std::int64_t size_bytes, std::int64_t objects) {
  std::lock_guard lock(mu_);
  auto it = buckets_.find(name);
  if (it == buckets_.end()) return;
  // Both figures replace the old ones instead of adding to them, so passing 0 objects makes the
  // bucket deletable again.
  it->second["size_bytes"] = size_bytes;
  it->second["objects"] = objects;
}

bool DataStore::Empty() const {
  std::lock_guard lock(mu_);
  return databases_.empty() && buckets_.empty();
}

}  // namespace ze5::e2e
