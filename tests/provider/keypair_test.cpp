// ze5_keypair through the engine against the fake platform: create, read, replace, delete and
// import, with the requests they send.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "harness.h"

namespace ze5::provider::testing {
namespace {

using ::testing::ElementsAre;

// Tests register canned HTTP answers on the harness's fake API, run a provider operation, then
// check the returned state, the diagnostics and, in several cases, the recorded requests.
// KeypairAnswer builds the platform's side, while Config and State build what the user wrote and
// what was stored earlier. The stored fingerprint is fp:0 and the answered one fp:1, so a
// refreshed value can be told from a kept one. An answer has to be registered before the operation
// that asks for it.
const std::string kKeypairs = kProxy + "compute/v2.1/os-keypairs";
constexpr const char* kKey = "ssh-ed25519 AAAAC3Nza test@host";

// An empty public_key leaves the field out of the JSON instead of sending an empty string, so the
// caller can imitate an answer without a key.
std::string KeypairAnswer(const std::string& name, const std::string& public_key) {
  nlohmann::json kp = {{"name", name}, {"fingerprint", "fp:1"}, {"type", "ssh"}};
  if (!public_key.empty()) kp["public_key"] = public_key;
  return nlohmann::json{{"keypair", kp}}.dump();
}

class KeypairTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp skips the test body, so no test runs against an unconfigured
  // provider.
  void SetUp() override { ASSERT_FALSE(h.Configure().HasError()); }
  tf::Value Config(const char* name, const char* key = kKey) {
    return h.ResourceConfig("ze5_keypair", {{"name", Str(name)}, {"public_key", Str(key)}});
  }
  // A nullptr id or name becomes a default tf::Value, which lets a test describe a state that
  // lacks that attribute.
  tf::Value State(const char* id, const char* name, const char* key = kKey) {
    return h.ResourceConfig("ze5_keypair", {{"id", id ? Str(id) : tf::Value()},
                                            {"name", name ? Str(name) : tf::Value()},
                                            {"public_key", Str(key)},
                                            {"fingerprint", Str("fp:0")},
                                            {"type", Str("ssh")}});
  }
  Harness h;
};

TEST_F(KeypairTest, CreateSendsNameAndKeyAndStoresThePlatformsValues) {
  // The create answer carries no public key: the planned one stays in state.
  h.fake.api.On("POST", kKeypairs, {200, KeypairAnswer("k1", "")});
  Step made = h.Create("ze5_keypair", Config("k1"));
  ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
  EXPECT_EQ(Attr(made.value, "id"), Str("k1"));
  EXPECT_EQ(Attr(made.value, "name"), Str("k1"));
  EXPECT_EQ(Attr(made.value, "public_key"), Str(kKey));
  EXPECT_EQ(Attr(made.value, "fingerprint"), Str("fp:1"));
  EXPECT_EQ(Attr(made.value, "type"), Str("ssh"));

  auto sent = h.fake.api.Requests("POST", kKeypairs);
  ASSERT_EQ(sent.size(), 1u);
  // The whole body is compared, so an extra field in the request fails the test just as a missing
  // one does.
  EXPECT_EQ(nlohmann::json::parse(sent[0].body),
            (nlohmann::json{{"keypair", {{"name", "k1"}, {"public_key", kKey}}}}));
  EXPECT_EQ(sent[0].Header("X-OpenStack-Nova-API-Version"), "2.52");
  EXPECT_EQ(sent[0].Header("User-Agent"), "terraform-provider-ze5/" + std::string(ze5::provider::kVersion));
}

TEST_F(KeypairTest, CreateFailureWritesNoState) {
  h.fake.api.On("POST", kKeypairs, {409, R"({"message":"Key pair 'k1' already exists"})"});
  Step made = h.Create("ze5_keypair", Config("k1"));
  // The count is asserted fatally because the next lines index the first diagnostic.
  ASSERT_EQ(made.diags.Size(), 1u);
  EXPECT_EQ(made.diags[0].summary, "Error creating keypair");
  EXPECT_THAT(made.diags[0].detail, ::testing::StartsWith("Key pair 'k1' already exists (HTTP 409)"));
  EXPECT_FALSE(made.diags[0].path);
  EXPECT_TRUE(made.value.IsNull());
}

TEST_F(KeypairTest, ChangingNameOrKeyPlansAReplacement) {
  const tf::Value prior = State("k1", "k1");
  // Each variant differs from the prior state in one attribute, the name or the key, hence the
  // single replacement path expected below.
  for (const tf::Value& changed : {Config("k2"), Config("k1", "ssh-ed25519 BBBB other")}) {
    SCOPED_TRACE(changed.String());
    std::vector<tf::Path> replace;
    Step plan = h.Plan("ze5_keypair", prior, changed, &replace);
    ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
    EXPECT_EQ(replace.size(), 1u);
  }
  // And the same configuration plans nothing.
  std::vector<tf::Path> replace;
  Step same = h.Plan("ze5_keypair", prior, Config("k1"), &replace);
  // The configuration sets no id, fingerprint or type, so equality also shows that the plan
  // carries these over from the prior state.
  EXPECT_EQ(same.value, prior);
  EXPECT_TRUE(replace.empty());
}

TEST_F(KeypairTest, UpdateIsAProviderFault) {
  // Apply is called directly with a planned state that differs in the key, because going through
  // Plan would yield a replacement instead.
  Step up = h.Apply("ze5_keypair", State("k1", "k1"), State("k1", "k1", "other"), Config("k1", "other"));
  ASSERT_EQ(up.diags.Size(), 1u);
  EXPECT_EQ(up.diags[0].summary, "Unexpected keypair update");
  EXPECT_EQ(up.diags[0].detail, "All configurable ze5_keypair attributes force replacement; this is a provider bug.");
  // The fault has to be raised before anything is sent to the platform.
  EXPECT_TRUE(h.fake.api.Requests().empty());
}

TEST_F(KeypairTest, ReadRefreshesRemovesOnNotFoundAndReportsOtherFailures) {
  // An odd name travels as one escaped segment; a state without name uses its id.
  h.fake.api.On("GET", kKeypairs + "/a%2Fb%20c", {200, KeypairAnswer("a/b c", "ssh-ed25519 FROM-PLATFORM")});
  Step read = h.Read("ze5_keypair", State("a/b c", nullptr));
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  EXPECT_EQ(Attr(read.value, "name"), Str("a/b c"));
  // The prior state held kKey, so a key in the answer overrides the stored one.
  EXPECT_EQ(Attr(read.value, "public_key"), Str("ssh-ed25519 FROM-PLATFORM"));
  EXPECT_EQ(Attr(read.value, "fingerprint"), Str("fp:1"));

  h.fake.api.On("GET", kKeypairs + "/gone", {404, R"({"itemNotFound":{"message":"Keypair gone not found"}})"});
  Step gone = h.Read("ze5_keypair", State("gone", "gone"));
  EXPECT_TRUE(gone.diags.Empty()) << gone.diags.String();
  // A null value drops the keypair from state, and the 404 leaves no diagnostic behind.
  EXPECT_TRUE(gone.value.IsNull());

  h.fake.api.On("GET", kKeypairs + "/busy", {503, R"({"message":"down"})"});
  const tf::Value busy_state = State("busy", "busy");
  Step busy = h.Read("ze5_keypair", busy_state);
  EXPECT_THAT(Summaries(busy.diags), ElementsAre("Error reading keypair"));
  EXPECT_EQ(busy.diags[0].detail, "down (HTTP 503)");
}

TEST_F(KeypairTest, DeleteTreatsNotFoundAsSuccess) {
  struct Case {
    int status;
    std::vector<std::string> summaries;
  } cases[] = {{204, {}}, {404, {}}, {500, {"Error deleting keypair"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Requests are counted per case: without a reset, the second case would count two deletes
    // instead of one.
    h.fake.api.Reset();
    h.fake.api.On("DELETE", kKeypairs + "/a%2Fb%20c", {c.status, c.status >= 400 ? R"({"message":"x"})" : ""});
    Step del = h.Destroy("ze5_keypair", State("a/b c", "a/b c"));
    EXPECT_EQ(Summaries(del.diags), c.summaries);
    // One request is expected for the 500 as well, so a failed delete is not sent again.
    EXPECT_EQ(h.fake.api.Requests("DELETE", kKeypairs + "/a%2Fb%20c").size(), 1u);
  }
}

TEST_F(KeypairTest, ImportSetsIdAndNameThenReadFillsTheRest) {
  Step imported = h.Import("ze5_keypair", "k1");
  ASSERT_FALSE(imported.diags.HasError()) << imported.diags.String();
  EXPECT_EQ(Attr(imported.value, "id"), Str("k1"));
  EXPECT_EQ(Attr(imported.value, "name"), Str("k1"));
  EXPECT_TRUE(Attr(imported.value, "fingerprint").IsNull());
  // Import works from the given id alone, which is why the GET answer is registered only
  // afterwards, for the read.
  EXPECT_TRUE(h.fake.api.Requests().empty());

  h.fake.api.On("GET", kKeypairs + "/k1", {200, KeypairAnswer("k1", kKey)});
  Step read = h.Read("ze5_keypair", imported.value);
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  EXPECT_EQ(Attr(read.value, "public_key"), Str(kKey));
  EXPECT_EQ(Attr(read.value, "type"), Str("ssh"));
}

}  // namespace
}  // namespace ze5::provider::testing
