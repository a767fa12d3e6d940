// ze5_edge_domain_verification through the engine against the fake platform: one verify call
// on create, refused while the challenge is missing and when the platform does not confirm it,
// a read that drops an unverified or gone exposure, the no-op delete, import, replacement.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "harness.h"
#include "replace_only.h"

namespace ze5::provider::testing {
namespace {

using ::testing::ElementsAre;
using Json = nlohmann::json;

constexpr const char* kType = "ze5_edge_domain_verification";
// kVerify is built from this string, and the globals of one file are initialised from top to
// bottom, so kExposure has to stay first.
const std::string kExposure = "/v1/edge/exposures/exp-1";
const std::string kVerify = kExposure + "/verify";
constexpr const char* kVerifiedAt = "2026-12-16T13:00:00Z";

// The status follows from the time: an empty verified_at gives pending_verification, any other
// text gives verified, so a test cannot build an answer in which the two disagree.
Json Exposure(const std::string& verified_at, bool records = true) {
  Json e = {{"id", "exp-1"},
            {"name", "web"},
            {"target_ip", "10.0.0.5"},
            {"target_port", 8080},
            {"custom_domain", "shop.example.com"},
            {"domain_token", "tok-1"},
            {"domain_verified_at", verified_at},
            {"domain_status", verified_at.empty() ? "pending_verification" : "verified"}};
  // With records false the key is absent, not null, and the read test then expects an empty
  // domain_target.
  if (records)
    e["domain_records"] = {
        {"verification", {{"type", "TXT"}, {"name", "_ze5-challenge.shop.example.com"}, {"value", "tok-1"}}},
        {"traffic", {{"type", "A"}, {"name", "shop.example.com"}, {"value", "198.51.100.1"}}}};
  return e;
}

class EdgeDomainVerificationTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(h.Configure().HasError()); }
  tf::Value Config(const char* exposure = "exp-1") { return h.ResourceConfig(kType, {{"exposure_id", Str(exposure)}}); }
  // The defaults mirror Exposure(kVerifiedAt), with domain_target taken from the value of the
  // traffic record, 198.51.100.1. The challenge record and the token are not among the expected
  // attributes.
  tf::Value State(const char* verified_at = kVerifiedAt, const char* target = "198.51.100.1") {
    return h.ResourceConfig(kType, {{"id", Str("exp-1")},
                                    {"exposure_id", Str("exp-1")},
                                    {"custom_domain", Str("shop.example.com")},
                                    {"domain_verified_at", Str(verified_at)},
                                    {"domain_target", Str(target)}});
  }
  Harness h;
};

TEST_F(EdgeDomainVerificationTest, CreateIsOneVerifyCallWithoutABody) {
  h.fake.api.On("POST", kVerify, {200, Exposure(kVerifiedAt).dump()});
  Step made = h.Create(kType, Config());
  ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
  EXPECT_EQ(made.value, State());
  auto sent = h.fake.api.Requests("POST", kVerify);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].body.empty());
  EXPECT_FALSE(sent[0].HasHeader("Content-Type"));
  // Counted over all methods and paths, so an extra read before or after the verify call would
  // fail here.
  EXPECT_EQ(h.fake.api.Requests().size(), 1u);
}

// Nothing is stored on any of these, so the next apply verifies again.
TEST_F(EdgeDomainVerificationTest, CreateFailsUntilThePlatformConfirms) {
  // In the first three rows the expected text is the platform's own detail with the status
  // appended, as in "exposure not found (HTTP 404)". In the last row an empty domain_verified_at
  // turns a 200 into a failure, with a text of the provider's own.
  ExpectCallFailures(
      h, "POST", kVerify,
      {{{409, R"({"detail":"TXT record _ze5-challenge.shop.example.com not found"})"},
        "TXT record _ze5-challenge.shop.example.com not found (HTTP 409)"},
       {{422, R"({"detail":"TXT record _ze5-challenge.shop.example.com holds \"stale\", expected \"tok-1\""})"},
        R"(TXT record _ze5-challenge.shop.example.com holds "stale", expected "tok-1" (HTTP 422))"},
       {{404, R"({"detail":"exposure not found"})"}, "exposure not found (HTTP 404)"},
       // A success that carries no verification time is not a proof.
       {{200, Exposure("").dump()},
        "The platform answered the verification request without a verification time (domain_verified_at), so it "
        "did not confirm the verification. Nothing is stored; check the challenge TXT record and apply again."}},
      "Could not verify the custom domain on exp-1", [&] { return h.Create(kType, Config()); });
  // The log holds one request after four answers, so the count speaks for the last of them: the
  // 200 without a time does not lead to a second try.
  EXPECT_EQ(h.fake.api.Requests("POST", kVerify).size(), 1u);  // one call, no polling
}

TEST_F(EdgeDomainVerificationTest, ReadKeepsOnlyAVerifiedExposure) {
  struct Case {
    const char* name;
    fakes::Answer answer;
    tf::Value state;  // null: removed without a diagnostic
  } cases[] = {
      {"verified", {200, Exposure("2026-12-16T14:00:00Z").dump()}, State("2026-12-16T14:00:00Z")},
      {"without domain records", {200, Exposure(kVerifiedAt, false).dump()}, State(kVerifiedAt, "")},
      {"no longer verified", {200, Exposure("").dump()}, tf::Value()},
      {"exposure gone", {404, R"({"detail":"exposure not found"})"}, tf::Value()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.fake.api.Reset();
    h.fake.api.On("GET", kExposure, c.answer);
    // The stored state is the same verified one for each row, so a different result can come only
    // from the answer: a later time replaces 13:00 with 14:00, and missing records empty
    // domain_target.
    Step read = h.Read(kType, State());
    EXPECT_TRUE(read.diags.Empty()) << read.diags.String();
    if (c.state.IsNull()) {
      EXPECT_TRUE(read.value.IsNull());
    } else {
      EXPECT_EQ(read.value, c.state);
    }
  }
  // Unlike the 404 above, a 500 does not tell whether the exposure still exists, so it has to
  // surface as an error and not as a removal.
  ExpectCallFailures(h, "GET", kExposure, {{{500, R"({"message":"edge down"})"}, "edge down (HTTP 500)"}},
                     "Error reading the verified exposure", [&] { return h.Read(kType, State()); }, State());
}

TEST_F(EdgeDomainVerificationTest, DeleteSendsNothing) {
  Step gone = h.Destroy(kType, State());
  EXPECT_TRUE(gone.diags.Empty()) << gone.diags.String();
  EXPECT_TRUE(gone.value.IsNull());
  // Removing the resource leaves the exposure and its verification as they are on the platform,
  // since no request goes out at all.
  EXPECT_TRUE(h.fake.api.Requests().empty());
}

TEST_F(EdgeDomainVerificationTest, AnotherExposureReplacesAndUpdateIsRefused) {
  ExpectReplacePlans(h, kType, {
      {"same exposure", State(), Config(), {}},
      {"other exposure", State(), Config("exp-2"), {tf::Path::Root("exposure_id")}},
  });
  // The two states differ just in the verification time, 13:00 against 14:00, under one
  // configuration; even that change has no update path.
  ExpectUpdateRefused(h, kType, State(), State("2026-12-16T14:00:00Z"), Config(), "edge domain verification");
}

TEST_F(EdgeDomainVerificationTest, ImportSetsBothIdsThenReadDecides) {
  Step imported = h.Import(kType, "exp-1");
  ASSERT_FALSE(imported.diags.HasError()) << imported.diags.String();
  EXPECT_EQ(imported.value, h.ResourceConfig(kType, {{"id", Str("exp-1")}, {"exposure_id", Str("exp-1")}}));
  EXPECT_TRUE(h.fake.api.Requests().empty());

  h.fake.api.On("GET", kExposure, {200, Exposure(kVerifiedAt).dump()});
  Step read = h.Read(kType, imported.value);
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  EXPECT_EQ(read.value, State());

  h.fake.api.Reset();
  h.fake.api.On("GET", kExposure, {200, Exposure("").dump()});
  // The same imported value is read again, this time with an unverified answer: the import then
  // ends with nothing in state instead of an unproven domain.
  EXPECT_TRUE(h.Read(kType, imported.value).value.IsNull());
}

}  // namespace
}  // namespace ze5::provider::testing
