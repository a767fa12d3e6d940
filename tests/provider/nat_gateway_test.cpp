// ze5_nat_gateway through the engine: its verb-first summaries, Delete failing on a 404, the
// fetching import and the call-free update.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.h"

namespace ze5::provider::testing {
namespace {

using ::testing::ElementsAre;

// Plays canned HTTP answers to the resource through the engine harness and checks the value handed
// back, the diagnostics and, where calls matter, the requests sent. The fixture configures the
// harness before each test, and State builds the prior value that read, destroy and update start
// from. Answers must be registered before the step that uses them, and a second On for the same
// route takes the place of the first, which the create test relies on.
const std::string kNat = "/v1/nat-gateways";
constexpr const char* kType = "ze5_nat_gateway";

class NatGatewayTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
  // provider that failed to configure.
  void SetUp() override { ASSERT_FALSE(h.Configure().HasError()); }
  // created_at here differs from the "t" in the fake answers, so a refreshed value can be told
  // from the prior one.
  tf::Value State(const char* id, const char* status = "ACTIVE") {
    return h.ResourceConfig(kType, {{"id", Str(id)}, {"router_id", Str("r1")}, {"status", Str(status)},
                                    {"created_at", Str("2025-01-01T00:00:00Z")}});
  }
  Harness h;
};

TEST_F(NatGatewayTest, CreatePostsAnEmptyObjectAndStoresTheAnswerAsIs) {
  // A pending gateway is stored as pending; missing keys become empty texts, never null.
  h.fake.api.On("POST", kNat, {201, R"({"id":"nat-1","status":"PENDING"})"});
  Step made = h.Create(kType, h.ResourceConfig(kType, {}));
  ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
  EXPECT_EQ(made.value, h.ResourceConfig(kType, {{"id", Str("nat-1")}, {"router_id", Str("")},
                                                 {"status", Str("PENDING")}, {"created_at", Str("")}}));
  auto sent = h.fake.api.Requests("POST", kNat);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, "{}");

  // Takes over from the 201 answer above. The refused create must return a null value, so that no
  // gateway is recorded that was not made.
  h.fake.api.On("POST", kNat, {409, R"({"message":"quota exceeded"})"});
  Step refused = h.Create(kType, h.ResourceConfig(kType, {}));
  EXPECT_THAT(Summaries(refused.diags), ElementsAre("Create NAT gateway"));
  EXPECT_EQ(refused.diags[0].detail, "quota exceeded (HTTP 409)");
  EXPECT_TRUE(refused.value.IsNull());
}

TEST_F(NatGatewayTest, ReadRefreshesOrRemovesAndDeleteFailsOnNotFound) {
  h.fake.api.On("GET", kNat + "/nat-1", {200, R"({"id":"nat-1","router_id":"r1","status":"ERROR","created_at":"t"})"});
  Step read = h.Read(kType, State("nat-1"));
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  EXPECT_EQ(Attr(read.value, "status"), Str("ERROR"));
  EXPECT_EQ(Attr(read.value, "created_at"), Str("t"));

  h.fake.api.On("GET", kNat + "/nat-2", {404, R"({"message":"no such gateway"})"});
  Step gone = h.Read(kType, State("nat-2"));
  EXPECT_TRUE(gone.diags.Empty()) << gone.diags.String();
  EXPECT_TRUE(gone.value.IsNull());

  h.fake.api.On("GET", kNat + "/nat-3", {500, R"({"message":"boom"})"});
  Step failed = h.Read(kType, State("nat-3"));
  EXPECT_THAT(Summaries(failed.diags), ElementsAre("Read NAT gateway"));

  // The same 404 that Read took as a quiet removal is an error for Delete, with the platform's
  // message and the status joined in the detail.
  h.fake.api.On("DELETE", kNat + "/nat-2", {404, R"({"message":"no such gateway"})"});
  Step del = h.Destroy(kType, State("nat-2"));
  EXPECT_THAT(Summaries(del.diags), ElementsAre("Delete NAT gateway"));
  EXPECT_EQ(del.diags[0].detail, "no such gateway (HTTP 404)");

  h.fake.api.On("DELETE", kNat + "/nat-1", {204});
  EXPECT_TRUE(h.Destroy(kType, State("nat-1")).diags.Empty());
}

TEST_F(NatGatewayTest, UpdateStoresThePlanWithoutACall) {
  // Differs from the prior state in status alone, PENDING against ACTIVE, so the result can equal
  // it only if the plan, not the prior state, is stored.
  const tf::Value planned = State("nat-1", "PENDING");
  Step up = h.Apply(kType, State("nat-1"), planned, h.ResourceConfig(kType, {}));
  EXPECT_TRUE(up.diags.Empty()) << up.diags.String();
  EXPECT_EQ(up.value, planned);
  EXPECT_TRUE(h.fake.api.Requests().empty());
}

TEST_F(NatGatewayTest, ImportFetchesTheGateway) {
  h.fake.api.On("GET", kNat + "/nat-1", {200, R"({"id":"nat-1","router_id":"r1","status":"ACTIVE","created_at":"t"})"});
  Step known = h.Import(kType, "nat-1");
  ASSERT_FALSE(known.diags.HasError()) << known.diags.String();
  EXPECT_EQ(known.value, h.ResourceConfig(kType, {{"id", Str("nat-1")}, {"router_id", Str("r1")},
                                                  {"status", Str("ACTIVE")}, {"created_at", Str("t")}}));

  // The slash in the id must be escaped to stay within one path segment; the message still shows
  // the id as it was typed.
  h.fake.api.On("GET", kNat + "/a%2Fb", {404, R"({"message":"no such gateway"})"});
  Step unknown = h.Import(kType, "a/b");
  EXPECT_THAT(Summaries(unknown.diags), ElementsAre("Import NAT gateway"));
  EXPECT_EQ(unknown.diags[0].detail, "NAT gateway a/b not found");
  EXPECT_TRUE(unknown.value.IsNull());

  // Unlike the 404, which gets its own "not found" text, a 403 passes on the platform's message
  // and status.
  h.fake.api.On("GET", kNat + "/nat-9", {403, R"({"message":"forbidden"})"});
  Step refused = h.Import(kType, "nat-9");
  EXPECT_THAT(Summaries(refused.diags), ElementsAre("Import NAT gateway"));
  EXPECT_EQ(refused.diags[0].detail, "forbidden (HTTP 403)");
}

}  // namespace
}  // namespace ze5::provider::testing
