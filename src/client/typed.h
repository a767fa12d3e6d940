// Records of the operations that go through the generated platform API client: machine
// credentials, object-storage buckets and managed databases, and the 64-to-32-bit narrowing
// their request models need.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/json.h"
#include "common/result.h"

namespace ze5::client {

// A machine credential of the platform.
struct Credential {
  std::string ID;             // "id"
  std::string Kind;           // "kind"
  std::int64_t Tier = 0;      // "tier"
  std::string Label;          // "label"
  std::string ZitadelUserID;  // "zitadel_user_id"
  std::string ProjectID;      // "project_id"
  std::string ProjectName;    // "project_name"
  std::string OwnerUserID;    // "owner_user_id"
  std::string CreatedAt;      // "created_at"
  std::string ExpiresAt;      // "expires_at"
  bool Revoked = false;       // "revoked"
  std::string ClientID;       // "client_id"
  std::string ClientSecret;   // "client_secret": revealed once, in the answer to the creation
};

struct Bucket {
  std::string Name;            // "name"
  std::int64_t SizeBytes = 0;  // "size_bytes"
  std::int64_t Objects = 0;    // "objects"
  std::string Modified;        // "modified"
};

// Backup settings and state of a database; as an argument of DatabaseCreate only Enabled,
// RetentionDays and Schedule are read.
struct DatabaseBackup {
  bool Enabled = false;            // "enabled"
  std::int64_t RetentionDays = 0;  // "retention_days"
  std::string Schedule;            // "schedule" (cron, five fields)
  std::string LastSuccessful;      // "last_successful_at"
  std::string OldestPitr;          // "oldest_pitr_point"
};

struct Database {
  std::string Name;                      // "name"
  std::string Engine;                    // "engine"
  std::string Version;                   // "version"
  std::string Status;                    // "status"
  std::int64_t SizeGB = 0;               // "size_gb"
  std::string Endpoint;                  // "endpoint"
  bool Ready = false;                    // "ready"
  std::int64_t Replicas = 0;             // "replicas"
  std::optional<DatabaseBackup> Backup;  // "backup"; none when the answer has no object there
};

struct DatabaseCredentials {
  std::string Username;   // "username"
  std::string Password;   // "password"
  std::string Host;       // "host"
  std::int64_t Port = 0;  // "port"
  std::string Database;   // "database"
  std::string URI;        // "uri"
};

void from_json(const Json& j, Credential& v);
void from_json(const Json& j, Bucket& v);
void from_json(const Json& j, DatabaseBackup& v);
void from_json(const Json& j, Database& v);
void from_json(const Json& j, DatabaseCredentials& v);

// The SDK's request models carry 32-bit integers. Keeping only the low bits would send a
// different number than the one configured (4294967297 as 1), so a value outside the range is
// refused with an error naming the field.
Result<std::int32_t> narrow32(std::string_view field, std::int64_t v);

}  // namespace ze5::client
