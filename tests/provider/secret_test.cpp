// ze5_secret through the engine against the fake platform: the upload and its follow-up read,
// a payload that no read ever touches, replacement on every change, removal and import.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "harness.h"

namespace ze5::provider::testing {
namespace {

using ::testing::ElementsAre;
using Json = nlohmann::json;

const std::string kSecrets = kProxy + "key-manager/v1/secrets";
const std::string kSecret = kSecrets + "/abc-1";
constexpr const char* kType = "ze5_secret";
constexpr const char* kRef = "https://kms.example/v1/secrets/abc-1";

tf::Value Opt(const char* s) { return s ? Str(s) : tf::Value::Null(tf::Type::String()); }

// The secret's metadata as the key manager shows it; no default content type when `type` is
// empty.
std::string SecretAnswer(const std::string& name, const std::string& type, const std::string& status = "ACTIVE") {
  Json s = {{"secret_ref", kRef}, {"name", name}, {"status", status}, {"secret_type", "opaque"},
            {"created", "2026-12-16T10:00:00"}, {"expiration", nullptr}};
  s["content_types"] = type.empty() ? Json::object() : Json{{"default", type}};
  return s.dump();
}

class SecretTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(h.Configure().HasError()); }

  tf::Value Config(const char* name, const char* payload, const char* type = nullptr) {
    return h.ResourceConfig(kType, {{"name", Str(name)}, {"payload", Opt(payload)}, {"content_type", Opt(type)}});
  }
  tf::Value State(const char* payload, const char* type = "text/plain") {
    return h.ResourceConfig(kType, {{"id", Str("abc-1")},
                                    {"name", Str("db")},
                                    {"payload", Opt(payload)},
                                    {"content_type", Opt(type)},
                                    {"secret_ref", Str(kRef)},
                                    {"status", Str("ACTIVE")},
                                    {"created_at", Str("2026-12-16T10:00:00")}});
  }
  void ServeUpload() {
    h.fake.api.On("POST", kSecrets, {201, Json{{"secret_ref", std::string(kRef) + "/"}}.dump()});
  }

  Harness h;
};

TEST_F(SecretTest, CreateUploadsOnceAndKeepsThePlannedPayloadAndType) {
  struct Case {
    const char* type;  // configured; nullptr for unset
    const char* sent;
    const char* listed;  // the key manager's default content type
  } cases[] = {
      {nullptr, "text/plain", "text/plain"},
      {"application/octet-stream", "application/octet-stream", "application/octet-stream"},
      // The create keeps what was planned even when the follow-up read words it otherwise.
      {"text/plain; charset=utf-8", "text/plain; charset=utf-8", "text/plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent);
    h.fake.api.Reset();
    ServeUpload();
    h.fake.api.On("GET", kSecret, {200, SecretAnswer("db", c.listed)});
    Step made = h.Create(kType, Config("db", "s3cr3t", c.type));
    ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
    auto sent = h.fake.api.Requests("POST", kSecrets);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Json::parse(sent[0].body), (Json{{"name", "db"},
                                               {"payload", "s3cr3t"},
                                               {"payload_content_type", c.sent},
                                               {"secret_type", "opaque"}}));
    EXPECT_EQ(Attr(made.value, "id"), Str("abc-1"));  // the trailing "/" of the reference is no id
    EXPECT_EQ(Attr(made.value, "secret_ref"), Str(kRef));
    EXPECT_EQ(Attr(made.value, "status"), Str("ACTIVE"));
    EXPECT_EQ(Attr(made.value, "created_at"), Str("2026-12-16T10:00:00"));
    EXPECT_EQ(Attr(made.value, "payload"), Str("s3cr3t"));
    EXPECT_EQ(Attr(made.value, "content_type"), Str(c.sent));
    EXPECT_EQ(h.fake.api.Requests("GET", kSecret).size(), 1u);
  }
  EXPECT_TRUE(h.ResourceSchema(kType).Find("payload")->sensitive);
}

TEST_F(SecretTest, CreateFailuresAndAFailedFollowUpRead) {
  h.fake.api.On("POST", kSecrets, {400, R"({"title":"Bad Request","description":"Unsupported content type"})"});
  Step refused = h.Create(kType, Config("db", "s3cr3t", "image/png"));
  EXPECT_THAT(Summaries(refused.diags), ElementsAre("Error creating secret"));
  EXPECT_THAT(refused.diags[0].detail, ::testing::HasSubstr("Unsupported content type"));
  EXPECT_THAT(refused.diags[0].detail, ::testing::EndsWith("(HTTP 400)"));
  EXPECT_TRUE(refused.value.IsNull());

  // Stored, but the read after it failed: the secret is not lost, and what is not known yet
  // is empty until the next refresh.
  h.fake.api.Reset();
  ServeUpload();
  h.fake.api.On("GET", kSecret, {503, R"({"message":"key manager down"})"});
  Step made = h.Create(kType, Config("db", "s3cr3t"));
  ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
  EXPECT_EQ(Attr(made.value, "id"), Str("abc-1"));
  EXPECT_EQ(Attr(made.value, "secret_ref"), Str(std::string(kRef).append("/").c_str()));
  EXPECT_EQ(Attr(made.value, "name"), Str("db"));
  EXPECT_EQ(Attr(made.value, "status"), Str(""));
  EXPECT_EQ(Attr(made.value, "created_at"), Str(""));

  h.fake.api.On("GET", kSecret, {200, SecretAnswer("db", "text/plain")});
  Step read = h.Read(kType, made.value);
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  EXPECT_EQ(Attr(read.value, "status"), Str("ACTIVE"));
  EXPECT_EQ(Attr(read.value, "secret_ref"), Str(kRef));
}

TEST_F(SecretTest, ReadRefreshesTheMetadataButNeverThePayload) {
  struct Case {
    const char* listed_type;  // "" for none
    const char* state_type;
    const char* want_type;
  } cases[] = {
      {"application/octet-stream", "text/plain", "application/octet-stream"},
      {"", "application/x-pem", "application/x-pem"},  // nothing listed: the stored one stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listed_type);
    h.fake.api.On("GET", kSecret, {200, SecretAnswer("renamed", c.listed_type, "PENDING")});
    Step read = h.Read(kType, State("s3cr3t", c.state_type));
    ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
    EXPECT_EQ(Attr(read.value, "id"), Str("abc-1"));
    EXPECT_EQ(Attr(read.value, "name"), Str("renamed"));
    EXPECT_EQ(Attr(read.value, "status"), Str("PENDING"));
    EXPECT_EQ(Attr(read.value, "payload"), Str("s3cr3t"));
    EXPECT_EQ(Attr(read.value, "content_type"), Str(c.want_type));
  }
  // Only the metadata is asked for, never the payload.
  for (const auto& r : h.fake.api.Requests()) EXPECT_EQ(r.path, kSecret);
}

// The key manager stores a content type's media type without its parameters and may change its
// letter case: such a type is the same value, so the state keeps what was written, and neither a
// refresh nor a respelled configuration replaces the secret. Another media type still does.
TEST_F(SecretTest, AContentTypeStoredWithoutItsParametersOrInOtherLettersIsTheSameValue) {
  const char* written = "text/plain; charset=utf-8";
  for (const char* listed : {"text/plain", "TEXT/PLAIN", "text/plain;charset=UTF-8"}) {
    SCOPED_TRACE(listed);
    h.fake.api.Reset();
    ServeUpload();
    h.fake.api.On("GET", kSecret, {200, SecretAnswer("db", listed)});
    Step made = h.Create(kType, Config("db", "s3cr3t", written));
    ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
    Step read = h.Read(kType, made.value);
    ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
    EXPECT_EQ(Attr(read.value, "content_type"), Str(written));
    std::vector<tf::Path> replace;
    Step plan = h.Plan(kType, read.value, Config("db", "s3cr3t", written), &replace);
    ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
    EXPECT_EQ(plan.value, read.value);
    EXPECT_TRUE(replace.empty());
  }

  // A state that took the key manager's spelling, under a configuration written otherwise: the
  // type changes in place, without a call, and the state then holds the configured spelling.
  for (const char* configured : {written, "Text/Plain", " text/plain ;format=flowed"}) {
    SCOPED_TRACE(configured);
    h.fake.api.Reset();
    const tf::Value prior = State("s3cr3t", "text/plain");
    const tf::Value config = Config("db", "s3cr3t", configured);
    std::vector<tf::Path> replace;
    Step plan = h.Plan(kType, prior, config, &replace);
    ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
    EXPECT_TRUE(replace.empty());
    Step up = h.Apply(kType, prior, plan.value, config);
    ASSERT_FALSE(up.diags.HasError()) << up.diags.String();
    EXPECT_EQ(up.value, State("s3cr3t", configured));
    EXPECT_TRUE(h.fake.api.Requests().empty());
  }

  // Another media type is another value: configured, it replaces; listed, the state takes it and
  // the next plan replaces.
  std::vector<tf::Path> replace;
  Step other = h.Plan(kType, State("s3cr3t", written), Config("db", "s3cr3t", "application/octet-stream"), &replace);
  ASSERT_FALSE(other.diags.HasError()) << other.diags.String();
  EXPECT_THAT(replace, ElementsAre(tf::Path::Root("content_type")));
  Step bogus = h.Plan(kType, State("s3cr3t", written), Config("db", "s3cr3t", "text/plainer"), &replace);
  ASSERT_FALSE(bogus.diags.HasError()) << bogus.diags.String();
  EXPECT_THAT(replace, ElementsAre(tf::Path::Root("content_type")));
  h.fake.api.On("GET", kSecret, {200, SecretAnswer("db", "application/octet-stream")});
  Step read = h.Read(kType, State("s3cr3t", written));
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  EXPECT_EQ(Attr(read.value, "content_type"), Str("application/octet-stream"));
  Step again = h.Plan(kType, read.value, Config("db", "s3cr3t", written), &replace);
  ASSERT_FALSE(again.diags.HasError()) << again.diags.String();
  EXPECT_THAT(replace, ElementsAre(tf::Path::Root("content_type")));
}

TEST_F(SecretTest, ReadOfAGoneSecretLeavesTheStateOtherFailuresKeepIt) {
  h.fake.api.On("GET", kSecret, {404, R"({"code":404,"title":"Not Found","description":"Secret not found."})"});
  Step gone = h.Read(kType, State("s3cr3t"));
  EXPECT_TRUE(gone.diags.Empty()) << gone.diags.String();
  EXPECT_TRUE(gone.value.IsNull());

  h.fake.api.On("GET", kSecret, {503, R"({"message":"key manager down"})"});
  Step busy = h.Read(kType, State("s3cr3t"));
  EXPECT_THAT(Summaries(busy.diags), ElementsAre("Error reading secret"));
  EXPECT_EQ(busy.diags[0].detail, "key manager down (HTTP 503)");
}

TEST_F(SecretTest, EveryChangeIsAReplacementAndUpdateIsAProviderFault) {
  const tf::Value prior = State("s3cr3t");
  for (const tf::Value& changed :
       {Config("db2", "s3cr3t"), Config("db", "rotated"), Config("db", "s3cr3t", "application/octet-stream")}) {
    SCOPED_TRACE(changed.String());
    std::vector<tf::Path> replace;
    Step plan = h.Plan(kType, prior, changed, &replace);
    ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
    EXPECT_EQ(replace.size(), 1u);
  }
  // The same configuration (the default type left unset) plans nothing.
  std::vector<tf::Path> replace;
  Step same = h.Plan(kType, prior, Config("db", "s3cr3t"), &replace);
  EXPECT_EQ(same.value, prior);
  EXPECT_TRUE(replace.empty());

  Step up = h.Apply(kType, prior, State("rotated"), Config("db", "rotated"));
  EXPECT_THAT(Summaries(up.diags), ElementsAre("Unexpected secret update"));
  EXPECT_EQ(up.diags[0].detail, "ze5_secret has no updatable attributes; this is a provider bug.");
  EXPECT_TRUE(h.fake.api.Requests().empty());
}

TEST_F(SecretTest, DeleteTreatsNotFoundAsSuccess) {
  struct Case {
    int status;
    std::vector<std::string> summaries;
  } cases[] = {{204, {}}, {404, {}}, {500, {"Error deleting secret"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    h.fake.api.Reset();
    h.fake.api.On("DELETE", kSecret, {c.status, c.status >= 400 ? R"({"message":"x"})" : ""});
    Step del = h.Destroy(kType, State("s3cr3t"));
    EXPECT_EQ(Summaries(del.diags), c.summaries);
    EXPECT_EQ(h.fake.api.Requests("DELETE", kSecret).size(), 1u);
  }
}

TEST_F(SecretTest, ImportHasNoPayloadSoTheConfiguredOneReplaces) {
  Step imported = h.Import(kType, "abc-1");
  ASSERT_FALSE(imported.diags.HasError()) << imported.diags.String();
  EXPECT_EQ(Attr(imported.value, "id"), Str("abc-1"));
  EXPECT_TRUE(h.fake.api.Requests().empty());

  h.fake.api.On("GET", kSecret, {200, SecretAnswer("db", "text/plain")});
  Step read = h.Read(kType, imported.value);
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  EXPECT_EQ(read.value, State(nullptr));

  std::vector<tf::Path> replace;
  Step plan = h.Plan(kType, read.value, Config("db", "s3cr3t"), &replace);
  ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
  EXPECT_THAT(replace, ElementsAre(tf::Path::Root("payload")));
}

}  // namespace
}  // namespace ze5::provider::testing
