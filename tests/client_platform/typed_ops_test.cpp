// The typed surfaces (credentials, object storage buckets, databases) against the fake
// platform: the request each operation sends, the record it decodes, and its refusals.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "client/error.h"
#include "client/typed.h"
#include "fakes/client_fixture.h"

namespace ze5::client::testing {
namespace {

// Checks three groups of typed operations at the HTTP boundary. A table pairs requests with canned
// answers and callbacks, and RunCases plays it. Separate tests then cover what goes wrong at
// successive stages: arguments refused before sending, a connection that cannot be opened, an
// error status from the platform, and an answer that does not decode. A shared set of three
// operations stands for the different result kinds in the status and connection checks. The
// literals here serve as answers, and ExpectOrders verifies the database one wherever it is
// returned.
const char* kDatabase = R"({"name":"orders","engine":"postgres","version":"16","status":"ready","size_gb":20,
  "endpoint":"orders.db.ze5:5432","ready":true,"replicas":2,"extra":1,
  "backup":{"enabled":true,"retention_days":14,"schedule":"0 4 * * *","last_successful_at":"2026-12-01T04:00:00Z",
            "oldest_pitr_point":"2026-11-17T04:00:00Z"}})";

// The database kDatabase describes, as answered for the engine and name of kOddID.
const std::string kOddDatabase =
    AnsweredFor(AnsweredFor(kDatabase, nullptr, kOddID, "name"), nullptr, kOddID, "engine");

// Takes the whole Result so a failed call prints its error text. The engine and name are
// parameters because kOddDatabase replaces just those two. An ASSERT here leaves only this helper,
// not the calling test.
void ExpectOrders(const Result<Database>& db, const std::string& engine = "postgres",
                  const std::string& name = "orders") {
  ASSERT_TRUE(db) << db.error().text();
  EXPECT_EQ(db->Name, name);
  EXPECT_EQ(db->Engine, engine);
  EXPECT_EQ(db->Version, "16");
  EXPECT_EQ(db->Status, "ready");
  EXPECT_EQ(db->SizeGB, 20);
  EXPECT_EQ(db->Endpoint, "orders.db.ze5:5432");
  EXPECT_TRUE(db->Ready);
  EXPECT_EQ(db->Replicas, 2);
  // Guards the dereferences below; a database without backup has an empty optional here.
  ASSERT_TRUE(db->Backup.has_value());
  EXPECT_EQ(db->Backup->RetentionDays, 14);
  EXPECT_EQ(db->Backup->Schedule, "0 4 * * *");
  EXPECT_EQ(db->Backup->LastSuccessful, "2026-12-01T04:00:00Z");
  EXPECT_EQ(db->Backup->OldestPitr, "2026-11-17T04:00:00Z");
}

// Built to trip a loose match: "C9" differs from "c9" only in case, and "c9" occurs twice. Asking
// for "c9" must skip the first entry and stop at the second, labelled "first".
const char* kCredentials = R"({"credentials":[{"id":"C9","label":"upper"},
  {"id":"c9","label":"first","tier":3,"revoked":true},{"id":"c9","label":"second"}]})";
// "Logs" comes first and has no size, so a match that ignored case would pick it and fail the size
// check.
const char* kBuckets =
    R"({"buckets":[{"name":"Logs"},{"name":"logs","size_bytes":1048576,"objects":12,"modified":"2026-12-02T10:00:00Z"}]})";

std::vector<OpCase> Cases() {
  // The engine and the name are separate path segments, and the calls pass kOddID for both, so
  // both must appear as kOddSeg.
  const std::string db = std::string("/v1/databases/") + kOddSeg + "/" + kOddSeg;
  const std::string bucket = std::string("/v1/object-storage/buckets/") + kOddSeg;
  return {
      {"CredentialCreate", Service::API, "POST", "/v1/credentials",
       fakes::Answer(200, R"({"id":"c1","kind":"api-key","tier":2,"label":"ci","zitadel_user_id":"z1","project_id":"p1","project_name":"Team",
           "owner_user_id":"u1","created_at":"2026-12-01T00:00:00Z","expires_at":"2026-12-31T00:00:00Z","revoked":false,
           "client_id":"cid","client_secret":"shh"})"),
       [](const Client& c, const Context& ctx) {
         // The argument 30 goes out as expires_in_days, while the record's ExpiresAt is the
         // timestamp from the answer.
         auto r = c.CredentialCreate(ctx, "api-key", 2, "ci", 30);
         ASSERT_TRUE(r) << r.error().text();
         EXPECT_EQ(r->ID, "c1");
         EXPECT_EQ(r->Tier, 2);
         EXPECT_EQ(r->ZitadelUserID, "z1");
         EXPECT_EQ(r->ProjectName, "Team");
         EXPECT_EQ(r->OwnerUserID, "u1");
         EXPECT_EQ(r->ExpiresAt, "2026-12-31T00:00:00Z");
         EXPECT_EQ(r->ClientID, "cid");
         EXPECT_EQ(r->ClientSecret, "shh");
       },
       R"({"kind":"api-key","tier":2,"label":"ci","expires_in_days":30})"},
      {"CredentialCreate without expiry", Service::API, "POST", "/v1/credentials", fakes::Answer(200, "{}"),
       [](const Client& c, const Context& ctx) {
         // With no expiry the key is left out of the body altogether, not sent as null or 0. The
         // empty answer also shows that this create does not insist on an id: the record just has
         // an empty one.
         auto r = c.CredentialCreate(ctx, "mcp", 1, "x", std::nullopt);
         ASSERT_TRUE(r) << r.error().text();
         EXPECT_EQ(r->ID, "");
       },
       R"({"kind":"mcp","tier":1,"label":"x"})"},
      {"CredentialGet picks the first exact match", Service::API, "GET", "/v1/credentials",
       fakes::Answer(200, kCredentials),
       [](const Client& c, const Context& ctx) {
         // A get is served by the list endpoint: the client fetches the list and picks the entry
         // itself.
         auto r = c.CredentialGet(ctx, "c9");
         ASSERT_TRUE(r) << r.error().text();
         ASSERT_TRUE(r->has_value());
         EXPECT_EQ((*r)->Label, "first");
         EXPECT_EQ((*r)->Tier, 3);
         // The query asks for include_revoked=false, yet a revoked entry in the answer is still
         // returned, so the client matches by id alone and does not filter again.
         EXPECT_TRUE((*r)->Revoked);
       },
       std::nullopt, "include_revoked=false"},
      {"CredentialGet without an exact match is none", Service::API, "GET", "/v1/credentials",
       fakes::Answer(200, kCredentials),
       [](const Client& c, const Context& ctx) {
         auto none = c.CredentialGet(ctx, "c");
         // "c" is a prefix of two listed ids but equals none. Finding no match is a success with
         // an empty optional, not an error.
         ASSERT_TRUE(none) << none.error().text();
         EXPECT_FALSE(none->has_value());
       },
       std::nullopt, "include_revoked=false"},
      {"CredentialRevoke", Service::API, "DELETE", std::string("/v1/credentials/") + kOddSeg,
       fakes::Answer(200, R"({"revoked":true})"),
       [](const Client& c, const Context& ctx) {
         auto st = c.CredentialRevoke(ctx, kOddID);
         EXPECT_TRUE(st) << st.error().text();
       }},
      {"BucketCreate", Service::API, "POST", "/v1/object-storage/buckets", fakes::Answer(200, R"({"name":"logs"})"),
       [](const Client& c, const Context& ctx) {
         auto st = c.BucketCreate(ctx, "logs");
         EXPECT_TRUE(st) << st.error().text();
       },
       R"({"name":"logs"})"},
      {"BucketGet", Service::API, "GET", "/v1/object-storage/buckets", fakes::Answer(200, kBuckets),
       [](const Client& c, const Context& ctx) {
         // Like a credential, a bucket is looked up in the list answer, so the expected path holds
         // no bucket name.
         auto r = c.BucketGet(ctx, "logs");
         ASSERT_TRUE(r) << r.error().text();
         ASSERT_TRUE(r->has_value());
         EXPECT_EQ((*r)->SizeBytes, 1048576);
         EXPECT_EQ((*r)->Objects, 12);
         EXPECT_EQ((*r)->Modified, "2026-12-02T10:00:00Z");
       }},
      {"BucketGet matches the name exactly", Service::API, "GET", "/v1/object-storage/buckets",
       fakes::Answer(200, kBuckets),
       [](const Client& c, const Context& ctx) {
         auto none = c.BucketGet(ctx, "LOGS");
         ASSERT_TRUE(none) << none.error().text();
         EXPECT_FALSE(none->has_value());
       }},
      {"BucketDelete", Service::API, "DELETE", bucket, fakes::Answer(200, ""), [](const Client& c, const Context& ctx) {
         auto st = c.BucketDelete(ctx, kOddID);
         EXPECT_TRUE(st) << st.error().text();
       }},
      {"BucketVersioningGet", Service::API, "GET", bucket + "/versioning",
       fakes::Answer(200, R"({"status":"enabled"})"),
       [](const Client& c, const Context& ctx) {
         auto r = c.BucketVersioningGet(ctx, kOddID);
         ASSERT_TRUE(r) << r.error().text();
         // The operation unwraps the answer and returns just the status string.
         EXPECT_EQ(*r, "enabled");
       }},
      {"BucketVersioningSet", Service::API, "PUT", bucket + "/versioning",
       fakes::Answer(200, R"({"status":"suspended"})"),
       [](const Client& c, const Context& ctx) {
         auto st = c.BucketVersioningSet(ctx, kOddID, "suspended");
         EXPECT_TRUE(st) << st.error().text();
       },
       R"({"status":"suspended"})"},
      {"DatabaseCreate with defaults filled", Service::API, "POST", "/v1/databases", fakes::Answer(200, kDatabase),
       [](const Client& c, const Context& ctx) {
         // Only Enabled is set, yet the body carries 7 retention days and the schedule "0 3 * *
         // *". Of the other arguments, replicas 0 becomes 1 and the empty version is dropped, but
         // size 0 is sent as it is, as size_gb 0.
         DatabaseBackup b;
         b.Enabled = true;
         ExpectOrders(c.DatabaseCreate(ctx, "postgres", "orders", 0, "", 0, b));
       },
       R"({"engine":"postgres","name":"orders","size_gb":0,"replicas":1,
           "backup":{"enabled":true,"retention_days":7,"schedule":"0 3 * * *"}})"},
      {"DatabaseCreate as given", Service::API, "POST", "/v1/databases", fakes::Answer(200, kDatabase),
       [](const Client& c, const Context& ctx) {
         // The positional values are enabled, retention days and schedule, then two strings that
         // are not part of the request body.
         DatabaseBackup b{true, 14, "0 4 * * *", "", ""};
         // Three replicas are asked for, but ExpectOrders wants the 2 from the answer: the record
         // reflects what the platform returned and does not echo the arguments.
         ExpectOrders(c.DatabaseCreate(ctx, "postgres", "orders", 20, "16", 3, b));
       },
       R"({"engine":"postgres","name":"orders","size_gb":20,"version":"16","replicas":3,
           "backup":{"enabled":true,"retention_days":14,"schedule":"0 4 * * *"}})"},
      {"DatabaseCreate with backup off", Service::API, "POST", "/v1/databases",
       fakes::Answer(200, R"({"name":"events","backup":null})"),
       [](const Client& c, const Context& ctx) {
         // Because Enabled is false, the 30 days and the schedule "x" are ignored and the body has
         // no backup key. The replica count -2 is raised to 1, just as 0 is.
         DatabaseBackup off{false, 30, "x", "", ""};
         auto r = c.DatabaseCreate(ctx, "kafka", "events", 5, "", -2, off);
         ASSERT_TRUE(r) << r.error().text();
         EXPECT_EQ(r->Name, "events");
         // A null backup in the answer decodes to an empty optional.
         EXPECT_FALSE(r->Backup.has_value());
       },
       R"({"engine":"kafka","name":"events","size_gb":5,"replicas":1})"},
      {"DatabaseGet", Service::API, "GET", db, fakes::Answer(200, kOddDatabase),
       [](const Client& c, const Context& ctx) { ExpectOrders(c.DatabaseGet(ctx, kOddID, kOddID), kOddID, kOddID); }},
      {"DatabaseDelete", Service::API, "DELETE", db,
       fakes::Answer(200, R"({"deleted":true})"),
       [](const Client& c, const Context& ctx) {
         auto st = c.DatabaseDelete(ctx, kOddID, kOddID);
         EXPECT_TRUE(st) << st.error().text();
       }},
      {"DatabaseResize size only", Service::API, "PATCH", db, fakes::Answer(200, kOddDatabase),
       [](const Client& c, const Context& ctx) {
         // In a resize, 0 means leave unchanged, so replicas is omitted, whereas the create turns
         // 0 into 1. The canned answer still says 20 GB, which is what ExpectOrders checks.
         ExpectOrders(c.DatabaseResize(ctx, kOddID, kOddID, 40, 0), kOddID, kOddID);
       },
       R"({"size_gb":40})"},
      {"DatabaseResize nothing", Service::API, "PATCH", db, fakes::Answer(200, kOddDatabase),
       [](const Client& c, const Context& ctx) {
         // With nothing to change the client still sends the PATCH, with an empty object as its
         // body, and decodes the returned record.
         ExpectOrders(c.DatabaseResize(ctx, kOddID, kOddID, 0, 0), kOddID, kOddID);
       },
       "{}"},
      {"DatabaseCredentialsGet", Service::API, "GET", db + "/credentials",
       fakes::Answer(200, R"({"username":"app","password":"pw","host":"orders.db.ze5","port":5432,"database":"orders",
           "uri":"postgres://app:pw@orders.db.ze5:5432/orders"})"),
       [](const Client& c, const Context& ctx) {
         auto r = c.DatabaseCredentialsGet(ctx, kOddID, kOddID);
         ASSERT_TRUE(r) << r.error().text();
         EXPECT_EQ(r->Username, "app");
         EXPECT_EQ(r->Password, "pw");
         EXPECT_EQ(r->Host, "orders.db.ze5");
         EXPECT_EQ(r->Port, 5432);
         EXPECT_EQ(r->Database, "orders");
         EXPECT_EQ(r->URI, "postgres://app:pw@orders.db.ze5:5432/orders");
       }},
  };
}

// The typed surfaces on the fixture's client, which names a project.
class TypedOpsTest : public OpsTest {};

TEST_F(TypedOpsTest, EachOperationSendsItsRequestAndDecodesItsAnswer) { RunCases(Cases()); }

// One operation of each kind: record result, list pick, error only.
struct FailCase {
  const char* name;
  const char* method;
  std::string path;
  // Yields the error of the call, or an empty Err when the call succeeded, so operations with
  // different result types fit one table.
  std::function<Err(const Client&, const Context&)> run;
};

std::vector<FailCase> FailCases() {
  // Generic because the operations return different types; it needs only a truth test and error().
  // The lambdas in the table copy it, so they stay valid after this function returns.
  auto err = [](auto r) { return r ? Err() : r.error(); };
  return {
      {"DatabaseGet", "GET", "/v1/databases/postgres/orders",
       [err](const Client& c, const Context& ctx) { return err(c.DatabaseGet(ctx, "postgres", "orders")); }},
      {"BucketGet", "GET", "/v1/object-storage/buckets",
       [err](const Client& c, const Context& ctx) { return err(c.BucketGet(ctx, "logs")); }},
      {"CredentialRevoke", "DELETE", "/v1/credentials/c1",
       [err](const Client& c, const Context& ctx) { return err(c.CredentialRevoke(ctx, "c1")); }},
  };
}

TEST_F(TypedOpsTest, PlatformRefusalsBecomeErrorsWithTheirStatus) {
  for (const FailCase& f : FailCases()) {
    // The 404 matters here: for these operations it is an error, also for BucketGet, whose empty
    // optional is kept for a list that lacks the name.
    for (int status : {404, 422}) {
      SCOPED_TRACE(std::string(f.name) + " " + std::to_string(status));
      // Resets the fake between rounds, since the same method and path is registered again with
      // another status.
      p.api.Reset();
      p.api.On(f.method, f.path, fakes::Answer(status, R"({"detail":"no such thing"})"));
      Err e = f.run(*client, ctx);
      // An empty Err would mean the refused call was taken for a success.
      ASSERT_TRUE(e);
      // AsError can give a null pointer, so it is asserted before its fields are read.
      const Error* pe = AsError(e);
      ASSERT_NE(pe, nullptr) << e.text();
      EXPECT_EQ(pe->Status, status);
      EXPECT_EQ(pe->Message, "no such thing");
    }
  }
  // The second half needs a client of its own: its endpoint points at a port where nothing
  // listens, so no HTTP answer can arrive.
  auto cfg = p.ConfigFor();
  cfg.Endpoint = "https://127.0.0.1:" + std::to_string(fakes::ClosedPort());
  auto down = MustNew(cfg);
  for (const FailCase& f : FailCases()) {
    SCOPED_TRACE(std::string(f.name) + " connection refused");
    Err e = f.run(*down, ctx);
    const Error* pe = AsError(e);
    ASSERT_NE(pe, nullptr) << e.text();
    // No answer means no HTTP status, so it stays 0 and the code is what tells this failure from a
    // platform refusal.
    EXPECT_EQ(pe->Status, 0);
    EXPECT_EQ(pe->Code, "connection_error");
  }
}

TEST_F(TypedOpsTest, AnswerOfTheWrongShapeIsTheOperationsDecodeError) {
  p.api.On("GET", "/v1/databases/postgres/orders", fakes::Answer(200, R"({"size_gb":"big"})"));
  auto db = client->DatabaseGet(ctx, "postgres", "orders");
  ASSERT_FALSE(db);
  // rfind with position 0 can only match at the start, so a result of 0 means the text begins with
  // this prefix. The rest of the message is left open and printed on failure.
  EXPECT_EQ(db.error().text().rfind("decode database: ", 0), 0u) << db.error().text();

  // The buckets value is an object where a list belongs. The wrong shape must be reported, not
  // read as an empty list.
  p.api.On("GET", "/v1/object-storage/buckets", fakes::Answer(200, R"({"buckets":{"name":"logs"}})"));
  auto b = client->BucketGet(ctx, "logs");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().text().rfind("decode bucket list: ", 0), 0u) << b.error().text();

  // A list answer without its key is an empty list, not an error.
  p.api.On("GET", "/v1/object-storage/buckets", fakes::Answer(200, R"({})"));
  // This relies on the second answer registered for the same method and path replacing the
  // malformed one above.
  auto none = client->BucketGet(ctx, "logs");
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_FALSE(none->has_value());
}

TEST_F(TypedOpsTest, RefusedBeforeSending) {
  // 1 << 32 is 4294967296, whose low 32 bits are zero, so plain truncation would quietly ask for 0
  // retention days.
  DatabaseBackup longKeep{true, std::int64_t{1} << 32, "", "", ""};
  struct Refusal {
    const char* name;
    Err err;
    const char* text;
  };
  auto err = [](auto r) { return r ? Err() : r.error(); };
  // The calls run while this array is being built, before any answer is registered. The numbers
  // sit just past the 32-bit limits: tier 4294967297 is 2^32 + 1 and would truncate to a plausible
  // 1, and the expiry -2147483649 is one below the minimum. The last column is the start of the
  // expected message, which names the offending argument.
  const Refusal cases[] = {
      {"tier beyond 32 bits", err(client->CredentialCreate(ctx, "api-key", 4294967297, "x", std::nullopt)), "tier"},
      {"expiry below 32 bits", err(client->CredentialCreate(ctx, "api-key", 1, "x", -2147483649LL)), "expires_in_days"},
      {"size beyond 32 bits", err(client->DatabaseCreate(ctx, "postgres", "o", 2147483648LL, "", 0, std::nullopt)),
       "size_gb"},
      {"replicas beyond 32 bits", err(client->DatabaseResize(ctx, "postgres", "o", 0, 2147483648LL)), "replicas"},
      {"retention beyond 32 bits", err(client->DatabaseCreate(ctx, "postgres", "o", 1, "", 1, longKeep)),
       "retention_days"},
      {"empty credential id", err(client->CredentialRevoke(ctx, "")), "id must not be empty"},
      {"empty bucket name", err(client->BucketDelete(ctx, "")), "name must not be empty"},
      {"empty versioning bucket", err(client->BucketVersioningSet(ctx, "", "enabled")), "name must not be empty"},
      {"empty engine", err(client->DatabaseGet(ctx, "", "o")), "engine must not be empty"},
      {"empty database name", err(client->DatabaseDelete(ctx, "postgres", "")), "name must not be empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.err);
    // Only the beginning of the text is compared, so the number cases check just the field name
    // and the empty cases the full phrase.
    EXPECT_EQ(c.err.text().rfind(c.text, 0), 0u) << c.err.text();
  }
  // The int32 bounds themselves go out.
  p.api.On("POST", "/v1/credentials", fakes::Answer(200, "{}"));
  // Uses the largest value for tier and the smallest for the expiry, so an off-by-one at either
  // end of the range check would refuse this call.
  auto edge = client->CredentialCreate(ctx, "api-key", 2147483647, "x", -2147483648LL);
  ASSERT_TRUE(edge) << edge.error().text();
  auto reqs = p.api.Requests();
  // The fake has not been reset since the refusals, so a count of one also proves that none of
  // them reached the platform.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(reqs[0].body),
            nlohmann::json::parse(R"({"kind":"api-key","tier":2147483647,"label":"x","expires_in_days":-2147483648})"));
}

}  // namespace
}  // namespace ze5::client::testing
