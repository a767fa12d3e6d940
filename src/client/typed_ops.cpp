// Credential, bucket and database operations: each fills the generated client's request model,
// calls its operation, and decodes the untyped answer into the client's record.
#include <string>
#include <vector>

#include "client/client.h"
#include "client/opsupport.h"
#include "client/sdk_adapter.h"
#include "client/typed.h"
#include "sdk/ze5api.h"

namespace ze5::client {
namespace {

template <class T>
Result<T> DecodeAs(const ze5api::Json& value, std::string_view what) {
  T out{};
  if (auto st = remarshal(value, out); !st) {
    return Fail(Err::Wrap("decode " + std::string(what) + ": " + st.error().text(),
                          Err::With(st.error().text(), UndecodedAnswer{})));
  }
  return out;
}

struct CredentialList {
  std::vector<Credential> credentials;
};
void from_json(const Json& j, CredentialList& v) {
  RequireObject(j, "credential list");
  Field(j, "credentials", v.credentials);
}

struct BucketList {
  std::vector<Bucket> buckets;
};
void from_json(const Json& j, BucketList& v) {
  RequireObject(j, "bucket list");
  Field(j, "buckets", v.buckets);
}

struct VersioningState {
  std::string status;
};
void from_json(const Json& j, VersioningState& v) {
  RequireObject(j, "bucket versioning");
  Field(j, "status", v.status);
}

// Engine and name together are the database's identity; both are path segments.
Status RequireDatabase(std::string_view engine, std::string_view name) {
  if (auto st = RequireID("engine", engine); !st) return st;
  return RequireID("name", name);
}

}  // namespace

Result<Credential> Client::CredentialCreate(const Context& ctx, std::string_view kind, std::int64_t tier,
                                            std::string_view label, std::optional<std::int64_t> expiresInDays) const {
  auto tier32 = narrow32("tier", tier);
  if (!tier32) return Fail(tier32.error());
  ze5api::CredentialCreate body;
  body.SetKind(std::string(kind));
  body.SetTier(*tier32);
  body.SetLabel(std::string(label));
  if (expiresInDays) {
    auto days = narrow32("expires_in_days", *expiresInDays);
    if (!days) return Fail(days.error());
    body.SetExpiresInDays(*days);
  }
  auto answer = sdk_->CredentialsAPI.CreateCredentialV1CredentialsPost(ctx).CredentialCreate(body).Execute();
  if (answer.error) return Fail(sdkError(answer.error, answer.response));
  return DecodeAs<Credential>(answer.value, "credential");
}

Result<std::optional<Credential>> Client::CredentialGet(const Context& ctx, std::string_view id) const {
  auto answer = sdk_->CredentialsAPI.ListCredentialsV1CredentialsGet(ctx).Execute();
  if (answer.error) return Fail(sdkError(answer.error, answer.response));
  auto list = DecodeAs<CredentialList>(answer.value, "credential list");
  if (!list) return Fail(list.error());
  for (auto& c : list->credentials) {
    if (c.ID == id) return std::optional<Credential>(std::move(c));
  }
  return std::optional<Credential>();
}

Status Client::CredentialRevoke(const Context& ctx, std::string_view id) const {
  if (auto st = RequireID("id", id); !st) return st;
  auto answer = sdk_->CredentialsAPI.RevokeCredentialV1CredentialsCredentialIdDelete(ctx, std::string(id)).Execute();
  if (answer.error) return Fail(sdkError(answer.error, answer.response));
  return {};
}

Status Client::BucketCreate(const Context& ctx, std::string_view name) const {
  ze5api::BucketCreate body;
  body.SetName(std::string(name));
  auto answer = sdk_->ObjectStorageAPI.CreateObjectStorageBucket(ctx).BucketCreate(body).Execute();
  if (answer.error) return Fail(sdkError(answer.error, answer.response));
  return {};
}

Result<std::optional<Bucket>> Client::BucketGet(const Context& ctx, std::string_view name) const {
  auto answer = sdk_->ObjectStorageAPI.ListObjectStorageBuckets(ctx).Execute();
  if (answer.error) return Fail(sdkError(answer.error, answer.response));
  auto list = DecodeAs<BucketList>(answer.value, "bucket list");
  if (!list) return Fail(list.error());
  for (auto& b : list->buckets) {
    if (b.Name == name) return std::optional<Bucket>(std::move(b));
  }
  return std::optional<Bucket>();
}

Status Client::BucketDelete(const Context& ctx, std::string_view name) const {
  if (auto st = RequireID("name", name); !st) return st;
  auto answer = sdk_->ObjectStorageAPI.DeleteObjectStorageBucket(ctx, std::string(name)).Execute();
  if (answer.error) return Fail(sdkError(answer.error, answer.response));
  return {};
}

Result<std::string> Client::BucketVersioningGet(const Context& ctx, std::string_view name) const {
  if (auto st = RequireID("name", name); !st) return Fail(st.error());
  auto answer = sdk_->ObjectStorageAPI.GetObjectStorageBucketVersioning(ctx, std::string(name)).Execute();
  if (answer.error) return Fail(sdkError(answer.error, answer.response));
  auto state = DecodeAs<VersioningState>(answer.value, "bucket versioning");
  if (!state) return Fail(state.error());
  return std::move(state->status);
}

Status Client::BucketVersioningSet(const Context& ctx, std::string_view name, std::string_view status) const {
  if (auto st = RequireID("name", name); !st) return st;
  ze5api::VersioningUpdate body;
  body.SetStatus(std::string(status));
  auto answer =
      sdk_->ObjectStorageAPI.SetObjectStorageBucketVersioning(ctx, std::string(name)).VersioningUpdate(body).Execute();
  if (answer.error) return Fail(sdkError(answer.error, answer.response));
  return {};
}

Result<Database> Client::DatabaseCreate(const Context& ctx, std::string_view engine, std::string_view name,
                                        std::int64_t sizeGB, std::string_view version, std::int64_t replicas,
                                        const std::optional<DatabaseBackup>& backup) const {
  ze5api::DatabaseCreate body;
  body.SetEngine(std::string(engine));
  body.SetName(std::string(name));
  auto size = narrow32("size_gb", sizeGB);
  if (!size) return Fail(size.error());
  body.SetSizeGb(*size);
  std::int32_t count = 1;  // the platform's own default, sent so the request says what it gets
  if (replicas > 0) {
    auto r = narrow32("replicas", replicas);
    if (!r) return Fail(r.error());
    count = *r;
  }
  body.SetReplicas(count);
  if (!version.empty()) body.SetVersion(std::string(version));
  if (backup && backup->Enabled) {
    ze5api::BackupSpec spec;
    spec.SetEnabled(true);
    std::int32_t days = 7;
    if (backup->RetentionDays > 0) {
      auto d = narrow32("retention_days", backup->RetentionDays);
      if (!d) return Fail(d.error());
      days = *d;
    }
    spec.SetRetentionDays(days);
    spec.SetSchedule(backup->Schedule.empty() ? std::string("0 3 * * *") : backup->Schedule);
    body.SetBackup(std::move(spec));
  }
  auto answer = sdk_->DatabasesAPI.CreateDatabase(ctx).DatabaseCreate(body).Execute();
  if (answer.error) return Fail(sdkError(answer.error, answer.response));
  return DecodeAs<Database>(answer.value, "database");
}

Result<Database> Client::DatabaseGet(const Context& ctx, std::string_view engine, std::string_view name) const {
  if (auto st = RequireDatabase(engine, name); !st) return Fail(st.error());
  auto answer = sdk_->DatabasesAPI.GetDatabase(ctx, std::string(engine), std::string(name)).Execute();
  if (answer.error) return Fail(sdkError(answer.error, answer.response));
  return DecodeAs<Database>(answer.value, "database");
}

Status Client::DatabaseDelete(const Context& ctx, std::string_view engine, std::string_view name) const {
  if (auto st = RequireDatabase(engine, name); !st) return st;
  auto answer = sdk_->DatabasesAPI.DeleteDatabase(ctx, std::string(engine), std::string(name)).Execute();
  if (answer.error) return Fail(sdkError(answer.error, answer.response));
  return {};
}

Result<Database> Client::DatabaseResize(const Context& ctx, std::string_view engine, std::string_view name,
                                        std::int64_t sizeGB, std::int64_t replicas) const {
  if (auto st = RequireDatabase(engine, name); !st) return Fail(st.error());
  ze5api::DatabaseResize body;
  if (sizeGB > 0) {
    auto size = narrow32("size_gb", sizeGB);
    if (!size) return Fail(size.error());
    body.SetSizeGb(*size);
  }
  if (replicas > 0) {
    auto r = narrow32("replicas", replicas);
    if (!r) return Fail(r.error());
    body.SetReplicas(*r);
  }
  auto answer =
      sdk_->DatabasesAPI.ResizeDatabase(ctx, std::string(engine), std::string(name)).DatabaseResize(body).Execute();
  if (answer.error) return Fail(sdkError(answer.error, answer.response));
  return DecodeAs<Database>(answer.value, "database");
}

Result<DatabaseCredentials> Client::DatabaseCredentialsGet(const Context& ctx, std::string_view engine,
                                                           std::string_view name) const {
  if (auto st = RequireDatabase(engine, name); !st) return Fail(st.error());
  auto answer = sdk_->DatabasesAPI.GetDatabaseCredentials(ctx, std::string(engine), std::string(name)).Execute();
  if (answer.error) return Fail(sdkError(answer.error, answer.response));
  return DecodeAs<DatabaseCredentials>(answer.value, "database credentials");
}

}  // namespace ze5::client
