// Managed databases and object-storage buckets with memory, for the real-host tests.
//
// Databases: engines postgres and kafka, known by engine and name; a size that only grows and
// 1 to 5 replicas; the engine's default version when none is asked for (or none at all, when
// the store is told the platform reports none); a backup that is kept only when enabled, with
// the platform's retention and schedule where none is given. The credentials' password is
// "pw-N", N in order of creation. A test may delete an instance behind the host's back or let
// a base backup run.
//
// Buckets: unique names; versioning "enabled" or "suspended", reported as "unversioned" until
// first set; usage figures a test may change; a bucket that holds objects is not deleted.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/server.h"

namespace ze5::e2e {

inline const std::string kDatabases = "/v1/databases";
inline const std::string kBuckets = "/v1/object-storage/buckets";

class DataStore {
 public:
  explicit DataStore(fakes::Server& api);
  DataStore(const DataStore&) = delete;
  DataStore& operator=(const DataStore&) = delete;

  // Whether the platform reports a version for an instance created without one.
  void ReportDefaultVersion(bool on);

  // The instance "<engine>/<name>" as stored, credentials included; null when there is none.
  nlohmann::json Database(const std::string& id) const;
  // Outside the host: the instance is deleted, or its next base backup has run at `when`.
  void DropDatabase(const std::string& id);
  // Changed outside the host: the instance's `key` now holds `value`, as the service answers it.
  void ChangeDatabase(const std::string& id, const std::string& key, nlohmann::json value);
  void RunBackup(const std::string& id, const std::string& when);
  // Resized outside the host to `size_gb`.
  void GrowDatabase(const std::string& id, int size_gb);

  // The bucket as stored (with "versioning"); null when there is none.
  nlohmann::json Bucket(const std::string& name) const;
  void DropBucket(const std::string& name);
  void SetUsage(const std::string& name, std::int64_t size_bytes, std::int64_t objects);

  // No instance and no bucket is left.
  bool Empty() const;

 private:
  using Json = nlohmann::json;
  using Handler = fakes::Answer (DataStore::*)(const fakes::Recorded& r, const std::string& key);

  // Registers `h` for (method, path), run under the store's lock with `key`.
  void Route(const std::string& method, const std::string& path, Handler h, const std::string& key = "");

  fakes::Answer CreateDatabase(const fakes::Recorded& r, const std::string&);
  fakes::Answer GetDatabase(const fakes::Recorded& r, const std::string& id);
  fakes::Answer ResizeDatabase(const fakes::Recorded& r, const std::string& id);
  fakes::Answer DeleteDatabase(const fakes::Recorded& r, const std::string& id);
  fakes::Answer DatabaseCredentials(const fakes::Recorded& r, const std::string& id);
  fakes::Answer CreateBucket(const fakes::Recorded& r, const std::string&);
  fakes::Answer ListBuckets(const fakes::Recorded& r, const std::string&);
  fakes::Answer DeleteBucket(const fakes::Recorded& r, const std::string& name);
  fakes::Answer GetVersioning(const fakes::Recorded& r, const std::string& name);
  fakes::Answer SetVersioning(const fakes::Recorded& r, const std::string& name);

  fakes::Server& api_;
  mutable std::mutex mu_;
  bool report_default_version_ = true;
  int databases_made_ = 0;
  std::map<std::string, Json> databases_;  // by "<engine>/<name>"
  std::map<std::string, Json> buckets_;
};

}  // namespace ze5::e2e
