// The records behind the generated-client operations, decoded the way those operations get
// them (the SDK's untyped answer, numbers as doubles, turned into a record), and the narrowing
// of their 64-bit arguments to the SDK's 32-bit fields.
#include "client/typed.h"

#include <gtest/gtest.h>

#include <functional>

namespace ze5::client {
namespace {

// Every number as a double, as the SDK's untyped values hold them.
Json Untyped(const char* text) {
  Json j = Json::parse(text);
  // A std::function and not a plain auto lambda, because the body calls itself by name. It takes
  // the value by reference and edits the tree in place.
  std::function<void(Json&)> walk = [&](Json& v) {
    // Turns 20 into 20.0, for example. The parser stores such a literal as an integer, which would
    // not exercise the decoding of doubles into integer fields.
    if (v.is_number()) v = v.get<double>();
    // True for objects and arrays alike, so numbers nested in "backup" or "extra" are converted
    // too.
    if (v.is_structured()) {
      for (auto& e : v) walk(e);
    }
  };
  walk(j);
  return j;
}

TEST(TypedRecords, DecodeFromUntypedAnswers) {
  Database db;
  // Integer fields must accept whole doubles: size_gb arrives as 20.0 and has to come out as 20.
  // The unknown "extra" key must not make the decode fail.
  ASSERT_TRUE(remarshal(Untyped(R"({"name":"orders","engine":"postgres","version":"16","status":"running","size_gb":20,
      "endpoint":"orders.db.ze5.example:5432","ready":true,"replicas":2,"extra":{"x":1},
      "backup":{"enabled":true,"retention_days":14,"schedule":"0 3 * * *","last_successful_at":"2026-03-01T03:00:00Z",
                "oldest_pitr_point":"2026-02-15T03:00:00Z"}})"),
                        db));
  EXPECT_EQ(db.Name, "orders");
  EXPECT_EQ(db.Engine, "postgres");
  EXPECT_EQ(db.Version, "16");
  EXPECT_EQ(db.Status, "running");
  EXPECT_EQ(db.SizeGB, 20);
  EXPECT_EQ(db.Endpoint, "orders.db.ze5.example:5432");
  EXPECT_TRUE(db.Ready);
  EXPECT_EQ(db.Replicas, 2);
  ASSERT_TRUE(db.Backup.has_value());
  EXPECT_TRUE(db.Backup->Enabled);
  EXPECT_EQ(db.Backup->RetentionDays, 14);
  EXPECT_EQ(db.Backup->Schedule, "0 3 * * *");
  EXPECT_EQ(db.Backup->LastSuccessful, "2026-03-01T03:00:00Z");
  EXPECT_EQ(db.Backup->OldestPitr, "2026-02-15T03:00:00Z");

  Database bare;
  // Keys that are absent do not fail the decode, and an explicit null backup leaves the optional
  // empty.
  ASSERT_TRUE(remarshal(Untyped(R"({"name":"q","backup":null})"), bare));
  EXPECT_FALSE(bare.Backup.has_value());

  Credential cr;
  ASSERT_TRUE(remarshal(Untyped(R"({"id":"cr-1","kind":"machine","tier":2,"label":"ci","zitadel_user_id":"zu-1",
      "project_id":"proj-1","project_name":"main","owner_user_id":"u-1","created_at":"2026-03-01",
      "expires_at":"2026-06-01","revoked":false,"client_id":"cid","client_secret":"csecret"})"),
                        cr));
  EXPECT_EQ(cr.ID, "cr-1");
  EXPECT_EQ(cr.Kind, "machine");
  EXPECT_EQ(cr.Tier, 2);
  EXPECT_EQ(cr.Label, "ci");
  EXPECT_EQ(cr.ZitadelUserID, "zu-1");
  EXPECT_EQ(cr.ProjectID, "proj-1");
  EXPECT_EQ(cr.ProjectName, "main");
  EXPECT_EQ(cr.OwnerUserID, "u-1");
  EXPECT_EQ(cr.CreatedAt, "2026-03-01");
  EXPECT_EQ(cr.ExpiresAt, "2026-06-01");
  EXPECT_FALSE(cr.Revoked);
  EXPECT_EQ(cr.ClientID, "cid");
  EXPECT_EQ(cr.ClientSecret, "csecret");

  Bucket b;
  ASSERT_TRUE(remarshal(Untyped(R"({"name":"logs","size_bytes":1048576,"objects":12,"modified":"2026-03-01"})"), b));
  EXPECT_EQ(b.Name, "logs");
  // 1048576 is 2^20, which a double holds exactly, so the round trip loses nothing.
  EXPECT_EQ(b.SizeBytes, 1048576);
  EXPECT_EQ(b.Objects, 12);
  EXPECT_EQ(b.Modified, "2026-03-01");

  DatabaseCredentials dc;
  ASSERT_TRUE(remarshal(Untyped(R"({"username":"app","password":"pw","host":"h","port":5432,"database":"orders",
      "uri":"postgres://app:pw@h:5432/orders"})"),
                        dc));
  EXPECT_EQ(dc.Username, "app");
  EXPECT_EQ(dc.Password, "pw");
  EXPECT_EQ(dc.Host, "h");
  EXPECT_EQ(dc.Port, 5432);
  EXPECT_EQ(dc.Database, "orders");
  EXPECT_EQ(dc.URI, "postgres://app:pw@h:5432/orders");
}

// These inputs must be refused, not coerced: 1.5 may not become 1, and the number 12 may not
// become the text "12". Only the return value is checked, so nothing is promised about the record
// after a failed decode.
TEST(TypedRecords, RefuseWhatDoesNotFit) {
  Database db;
  EXPECT_FALSE(remarshal(Untyped(R"({"size_gb":1.5})"), db)) << "a fraction in an integer field";
  EXPECT_FALSE(remarshal(Untyped(R"({"backup":7})"), db)) << "a number where the backup object belongs";
  Credential cr;
  EXPECT_FALSE(remarshal(Untyped(R"({"id":12})"), cr)) << "a number where text belongs";
  EXPECT_FALSE(remarshal(Untyped(R"([])"), cr)) << "a list where the record belongs";
}

TEST(Narrow32, RefusesValuesOutsideTheRange) {
  // The table brackets both ends of the signed 32-bit range: 2147483647 and -2147483648 pass, and
  // one step further out, 2147483648 and -2147483649, fails. 4294967297 is there because cutting
  // it to 32 bits would give 1, a value that looks valid.
  struct Case {
    std::int64_t in;
    bool ok;
  } cases[] = {{0, true},           {-1, true},         {2147483647, true},  {-2147483648LL, true},
               {2147483648LL, false}, {4294967297LL, false}, {-2147483649LL, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = narrow32("tier", c.in);
    // Must stop the test on a mismatch, since the branches below read the value or the error
    // according to c.ok.
    ASSERT_EQ(r.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*r, c.in);
    } else {
      // The message repeats the original 64-bit number and the field name passed in, so the caller
      // sees which argument was refused and what it held.
      EXPECT_EQ(r.error().text(), "tier " + std::to_string(c.in) + " is outside the 32-bit range the platform accepts");
    }
  }
}

}  // namespace
}  // namespace ze5::client
