/*
 * Fills the credential, bucket and database records from JSON, and narrows 64-bit integers for
 * requests going the other way. The JSON library's get<T>() finds each from_json by
 * argument-dependent lookup, so the overloads must stay in the records' own namespace. Each one
 * checks for an object first and then writes field by field into the caller's record, so a throw
 * midway leaves the earlier fields already set.
 */
#include "client/typed.h"

#include <limits>

namespace ze5::client {

void from_json(const Json& j, Credential& v) {
  RequireObject(j, "Credential");
  Field(j, "id", v.ID);
  Field(j, "kind", v.Kind);
  Field(j, "tier", v.Tier);
  Field(j, "label", v.Label);
  Field(j, "zitadel_user_id", v.ZitadelUserID);
  Field(j, "project_id", v.ProjectID);
  Field(j, "project_name", v.ProjectName);
  Field(j, "owner_user_id", v.OwnerUserID);
  Field(j, "created_at", v.CreatedAt);
  Field(j, "expires_at", v.ExpiresAt);
  Field(j, "revoked", v.Revoked);
  Field(j, "client_id", v.ClientID);
  Field(j, "client_secret", v.ClientSecret);
}

void from_json(const Json& j, Bucket& v) {
  RequireObject(j, "Bucket");
  Field(j, "name", v.Name);
  Field(j, "size_bytes", v.SizeBytes);
  Field(j, "objects", v.Objects);
  Field(j, "modified", v.Modified);
}

void from_json(const Json& j, DatabaseBackup& v) {
  RequireObject(j, "DatabaseBackup");
  Field(j, "enabled", v.Enabled);
  Field(j, "retention_days", v.RetentionDays);
  Field(j, "schedule", v.Schedule);
  Field(j, "last_successful_at", v.LastSuccessful);
  Field(j, "oldest_pitr_point", v.OldestPitr);
}

void from_json(const Json& j, Database& v) {
  RequireObject(j, "Database");
  Field(j, "name", v.Name);
  Field(j, "engine", v.Engine);
  Field(j, "version", v.Version);
  Field(j, "status", v.Status);
  Field(j, "size_gb", v.SizeGB);
  Field(j, "endpoint", v.Endpoint);
  Field(j, "ready", v.Ready);
  Field(j, "replicas", v.Replicas);
  // Absent or null leaves Backup untouched, which is none in a fresh record; any other value goes
  // through the DatabaseBackup overload above, including its object check.
  if (auto b = j.find("backup"); b != j.end() && !b->is_null()) {
    v.Backup = b->get<DatabaseBackup>();
  }
}

void from_json(const Json& j, DatabaseCredentials& v) {
  RequireObject(j, "DatabaseCredentials");
  Field(j, "username", v.Username);
  Field(j, "password", v.Password);
  Field(j, "host", v.Host);
  Field(j, "port", v.Port);
  Field(j, "database", v.Database);
  Field(j, "uri", v.URI);
}

Result<std::int32_t> narrow32(std::string_view field, std::int64_t v) {
  // The comparison is made in 64 bits and both limits are accepted: 2147483647 passes, 2147483648
  // is refused.
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    return Fail(std::string(field) + " " + std::to_string(v) + " is outside the 32-bit range the platform accepts");
  }
  // Lossless only because of the range check before it.
  return static_cast<std::int32_t>(v);
}

}  // namespace ze5::client
