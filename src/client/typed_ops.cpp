// Credential, bucket and database operations: each fills the generated client's request model,
// calls its operation, and decodes the untyped answer into the client's record.
#include <string>
#include <vector>

#include "client/answer_shape.h"
#include "client/client.h"
#include "client/opsupport.h"
#include "client/sdk_adapter.h"
#include "client/typed.h"
#include "sdk/ze5api.h"

namespace ze5::client {
namespace {

// Decodes into a default-constructed T through remarshal. A failure is prefixed with the name of
// the answer, as in "decode credential: ...", and carries UndecodedAnswer, which sets an answer
// that arrived but did not decode apart from a call that failed.
template <class T>
Result<T> DecodeAs(const ze5api::Json& value, std::string_view what) {
  T out{};
  if (auto st = remarshal(value, out); !st) {
    return Fail(Err::Wrap("decode " + std::string(what) + ": " + st.error().text(),
                          Err::With(st.error().text(), UndecodedAnswer{})));
  }
  return out;
}

// The same after checking the object against `shape` (answer_shape.h), for the identity `asked`.
template <class T>
Result<T> DecodeShaped(const ze5api::Json& value, std::string_view what, const Shape& shape, std::string_view asked) {
  // The check runs on the raw JSON because that still shows which members came; a T filled with
  // its own defaults does not.
  if (std::string fault = ShapeFault(value, shape, asked); !fault.empty()) {
    return Fail(Err::Wrap("decode " + std::string(what) + ": " + fault, Err::With(fault, UndecodedAnswer{})));
  }
  return DecodeAs<T>(value, what);
}

// The object of an SDK list answer `{key: [...]}` whose identity is `asked`; none when absent.
template <class T>
Result<std::optional<T>> PickFromList(const ze5api::Json& value, const char* key, std::string_view what,
                                      const Shape& shape, std::string_view asked) {
  // Stays null for a missing key, a null member and a null answer. All three end as an empty
  // optional, so {"buckets": null} means "no such bucket" while {"buckets": {}} is an error.
  const Json* list = nullptr;
  if (value.is_object()) {
    if (auto it = value.find(key); it != value.end() && !it->is_null()) list = &*it;
  }
  // Any other non-object answer is refused, because taking it for an empty list would report an
  // existing object as absent.
  if (!value.is_object() && !value.is_null()) return Fail("decode " + std::string(what) + ": not an object");
  if (list && !list->is_array()) return Fail("decode " + std::string(what) + ": " + Quote(key) + " is not a list");
  if (!list) return std::optional<T>();
  // get_ref borrows the array instead of copying it and throws on another type, so the is_array
  // check has to come first.
  auto got = PickShaped<T>(list->get_ref<const Json::array_t&>(), shape, asked);
  if (!got) return Fail("decode " + std::string(what) + ": " + got.error().text());
  return got;
}

// What the resources act on: a credential's id, a bucket's name, a database's identity (engine
// and name), size, replicas and status (the size and replicas are compared with the plan's).
constexpr Need kCredentialNeeds[] = {{"id", Kind::Text}};
// Read as the kind of object, the key that holds its identity, and the members an answer must
// have.
constexpr Shape kCredentialShape{"credential", "id", kCredentialNeeds};
constexpr Need kBucketNeeds[] = {{"name", Kind::Text}};
constexpr Shape kBucketShape{"bucket", "name", kBucketNeeds};
constexpr Need kDatabaseNeeds[] = {{"name", Kind::Text},
                                   {"engine", Kind::Text},
                                   {"size_gb", Kind::Number},
                                   {"replicas", Kind::Number},
                                   {"status", Kind::Text}};
constexpr Shape kDatabaseShape{"database", "name", kDatabaseNeeds};
// A shape holds one identity key but a database is known by two, so the engine has its own shape,
// with no needed members.
constexpr Shape kDatabaseEngine{"database engine", "engine", {}};
// A create's or a resize's answer: its identity only, a read follows.
constexpr Shape kDatabaseAnswer{"database", "name", {}};

// Checks the engine first, then the name through DecodeShaped. The name alone is not enough: asked
// for "main" under one engine, an answer for "main" under another would pass. The caller picks
// `shape`: kDatabaseShape for a read, kDatabaseAnswer after a write.
Result<Database> DecodeDatabase(const ze5api::Json& value, std::string_view engine, std::string_view name,
                                const Shape& shape) {
  if (std::string fault = ShapeFault(value, kDatabaseEngine, engine); !fault.empty()) {
    return Fail(Err::Wrap("decode database: " + fault, Err::With(fault, UndecodedAnswer{})));
  }
  return DecodeShaped<Database>(value, "database", shape, name);
}

// Lets BucketVersioningGet go through DecodeAs like the other reads and still hand out plain text.
struct VersioningState {
  std::string status;
};
// Found by argument-dependent lookup when JSON is converted to a VersioningState, so it must stay
// in the same namespace as the struct.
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

// The numbers are 64-bit here and 32-bit in the request model. narrow32 refuses what does not fit,
// so a tier of 3000000000 (above 2147483647) fails before anything is sent.
Result<Credential> Client::CredentialCreate(const Context& ctx, std::string_view kind, std::int64_t tier,
                                            std::string_view label, std::optional<std::int64_t> expiresInDays) const {
  auto tier32 = narrow32("tier", tier);
  if (!tier32) return Fail(tier32.error());
  ze5api::CredentialCreate body;
  body.SetKind(std::string(kind));
  body.SetTier(*tier32);
  body.SetLabel(std::string(label));
  // Only a missing value leaves the member out. A given 0 is sent as 0, unlike in DatabaseResize,
  // where 0 means "not set".
  if (expiresInDays) {
    auto days = narrow32("expires_in_days", *expiresInDays);
    if (!days) return Fail(days.error());
    body.SetExpiresInDays(*days);
  }
  auto answer = sdk_->CredentialsAPI.CreateCredentialV1CredentialsPost(ctx).CredentialCreate(body).Execute();
  if (answer.error) return Fail(sdkError(answer.error, answer.response));
  // There is no identity to compare with yet, since the id first appears in this answer.
  return DecodeAs<Credential>(answer.value, "credential");
}

// Reads the whole list and picks the entry with this id. An unknown id is a success with an empty
// optional, so a caller can tell "gone" from a failed read. The id never enters a path, hence no
// RequireID.
Result<std::optional<Credential>> Client::CredentialGet(const Context& ctx, std::string_view id) const {
  auto answer = sdk_->CredentialsAPI.ListCredentialsV1CredentialsGet(ctx).Execute();
  if (answer.error) return Fail(sdkError(answer.error, answer.response));
  return PickFromList<Credential>(answer.value, "credentials", "credential list", kCredentialShape, id);
}

// The id becomes a path segment, so it is checked before the call. A not-found answer is returned
// as an error; a caller that accepts "already revoked" has to test for it.
Status Client::CredentialRevoke(const Context& ctx, std::string_view id) const {
  if (auto st = RequireID("id", id); !st) return st;
  auto answer = sdk_->CredentialsAPI.RevokeCredentialV1CredentialsCredentialIdDelete(ctx, std::string(id)).Execute();
  if (answer.error) return Fail(sdkError(answer.error, answer.response));
  return {};
}

// Only success or failure is reported and the answer's body is ignored; the record comes from
// BucketGet.
Status Client::BucketCreate(const Context& ctx, std::string_view name) const {
  ze5api::BucketCreate body;
  body.SetName(std::string(name));
  auto answer = sdk_->ObjectStorageAPI.CreateObjectStorageBucket(ctx).BucketCreate(body).Execute();
  if (answer.error) return Fail(sdkError(answer.error, answer.response));
  return {};
}

// Looks the bucket up by name in the full list, so an absent bucket is an empty optional and not
// an error.
Result<std::optional<Bucket>> Client::BucketGet(const Context& ctx, std::string_view name) const {
  auto answer = sdk_->ObjectStorageAPI.ListObjectStorageBuckets(ctx).Execute();
  if (answer.error) return Fail(sdkError(answer.error, answer.response));
  return PickFromList<Bucket>(answer.value, "buckets", "bucket list", kBucketShape, name);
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
  // A member of a local is not moved implicitly on return, so without std::move the text would be
  // copied.
  return std::move(state->status);
}

// The status text is passed on as given, and the new state is not read back from the answer.
Status Client::BucketVersioningSet(const Context& ctx, std::string_view name, std::string_view status) const {
  if (auto st = RequireID("name", name); !st) return st;
  ze5api::VersioningUpdate body;
  body.SetStatus(std::string(status));
  auto answer =
      sdk_->ObjectStorageAPI.SetObjectStorageBucketVersioning(ctx, std::string(name)).VersioningUpdate(body).Execute();
  if (answer.error) return Fail(sdkError(answer.error, answer.response));
  return {};
}

// All numbers are narrowed before Execute, so a value out of range creates nothing. The size is
// sent whatever it is, an empty version is left out, and zero or negative replicas become 1.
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
  // A backup that is given but not enabled is left out of the request, exactly like no backup at
  // all; "enabled: false" is never sent.
  if (backup && backup->Enabled) {
    ze5api::BackupSpec spec;
    spec.SetEnabled(true);
    // Retention and schedule fall back separately. An enabled backup with RetentionDays 0 and an
    // empty Schedule is sent as 7 days and "0 3 * * *", which in cron notation is daily at 03:00;
    // RetentionDays 30 with an empty Schedule keeps the 30.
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
  // Only engine and name are checked here, so size, replicas and status in this record may be
  // missing from the answer. Use DatabaseGet before comparing them with anything.
  return DecodeDatabase(answer.value, engine, name, kDatabaseAnswer);
}

// Has no empty result, unlike BucketGet: a database the platform does not find comes back as the
// call's error.
Result<Database> Client::DatabaseGet(const Context& ctx, std::string_view engine, std::string_view name) const {
  if (auto st = RequireDatabase(engine, name); !st) return Fail(st.error());
  auto answer = sdk_->DatabasesAPI.GetDatabase(ctx, std::string(engine), std::string(name)).Execute();
  if (answer.error) return Fail(sdkError(answer.error, answer.response));
  return DecodeDatabase(answer.value, engine, name, kDatabaseShape);
}

Status Client::DatabaseDelete(const Context& ctx, std::string_view engine, std::string_view name) const {
  if (auto st = RequireDatabase(engine, name); !st) return st;
  auto answer = sdk_->DatabasesAPI.DeleteDatabase(ctx, std::string(engine), std::string(name)).Execute();
  if (answer.error) return Fail(sdkError(answer.error, answer.response));
  return {};
}

// A size or replica count of zero or less means "leave as it is" and is not sent: sizeGB 100 with
// replicas 0 sends the size alone. With both at zero the request still goes out, carrying neither.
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
  return DecodeDatabase(answer.value, engine, name, kDatabaseAnswer);
}

// Access data has its own operation and record; DatabaseGet does not go through here.
Result<DatabaseCredentials> Client::DatabaseCredentialsGet(const Context& ctx, std::string_view engine,
                                                           std::string_view name) const {
  if (auto st = RequireDatabase(engine, name); !st) return Fail(st.error());
  auto answer = sdk_->DatabasesAPI.GetDatabaseCredentials(ctx, std::string(engine), std::string(name)).Execute();
  if (answer.error) return Fail(sdkError(answer.error, answer.response));
  return DecodeAs<DatabaseCredentials>(answer.value, "database credentials");
}

}  // namespace ze5::client
