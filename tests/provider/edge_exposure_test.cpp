// ze5_edge_exposure through the engine against the fake platform: the create bodies with and
// without a claim, the custom domain claimed, changed and released in place with the requests
// each sends, the empty text that means no domain, replacement of everything else, read,
// delete and import.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "harness.h"
#include "replace_only.h"

namespace ze5::provider::testing {
namespace {

using ::testing::ElementsAre;
using Json = nlohmann::json;

constexpr const char* kType = "ze5_edge_exposure";
const std::string kExposures = "/v1/edge/exposures";
const std::string kExposure = kExposures + "/exp-1";
const std::string kDomain = kExposure + "/domain";

// The platform's exposure; with a domain it carries the claim and its two records.
Json Exposure(const std::string& domain = "", const std::string& verified_at = "") {
  // The token and the domain status follow from the two arguments. No domain gives an empty token
  // and unclaimed; shop.example.com gives tok-shop.example.com and pending_verification; a time
  // besides gives verified. A time without a domain still comes out as unclaimed, because the
  // domain is tested first.
  Json e = {{"id", "exp-1"},          {"name", "web"},
            {"hostname", "web.acme.edge.ze5.cloud"},
            {"target_ip", "203.0.113.5"}, {"target_port", 8443},
            {"protocol", "https"},      {"project_id", "p1"},
            {"tenant_slug", "acme"},    {"created_by", "ci"},
            {"created_at", "2026-12-16T12:00:00Z"},
            {"status", "pending"},      {"custom_domain", domain},
            {"domain_token", domain.empty() ? "" : "tok-" + domain},
            {"domain_verified_at", verified_at},
            {"domain_status", domain.empty() ? "unclaimed" : verified_at.empty() ? "pending_verification" : "verified"}};
  // Without a domain the key is absent, and State then expects empty text, not null, for
  // domain_challenge_name and domain_target.
  if (!domain.empty())
    e["domain_records"] = {
        {"verification", {{"type", "TXT"}, {"name", "_ze5-challenge." + domain}, {"value", "tok-" + domain}}},
        {"traffic", {{"type", "A"}, {"name", domain}, {"value", "198.51.100.1"}}}};
  return e;
}

class EdgeExposureTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(h.Configure().HasError()); }

  // `domain` null leaves custom_domain out of the configuration.
  tf::Value Config(tf::Value domain = {}, const char* name = "web", const char* ip = "203.0.113.5",
                   std::int64_t port = 8443) {
    // The defaults equal the name, address and port in Exposure, so a test that varies one of them
    // differs from the platform's answer in that one alone.
    return h.ResourceConfig(kType, {{"name", Str(name)},
                                    {"target_ip", Str(ip)},
                                    {"target_port", tf::Value::Number(port)},
                                    {"custom_domain", std::move(domain)}});
  }
  // The state for the platform's Exposure(domain, verified_at), with `custom_domain` as given.
  tf::Value State(tf::Value custom_domain, const std::string& domain = "", const std::string& verified_at = "",
                  const char* status = "pending") {
    // The domain status and token come from the same function that builds the fake's answers, so
    // the two cannot drift apart. custom_domain is separate from domain because the stored form
    // may differ from the platform's: State(Str("")) keeps the empty text while the other domain
    // attributes are those of an unclaimed exposure.
    const Json e = Exposure(domain, verified_at);
    return h.ResourceConfig(kType, {{"id", Str("exp-1")},
                                    {"name", Str("web")},
                                    {"target_ip", Str("203.0.113.5")},
                                    {"target_port", tf::Value::Number(8443)},
                                    {"hostname", Str("web.acme.edge.ze5.cloud")},
                                    {"protocol", Str("https")},
                                    {"project_id", Str("p1")},
                                    {"tenant_slug", Str("acme")},
                                    {"status", Str(status)},
                                    {"created_at", Str("2026-12-16T12:00:00Z")},
                                    {"custom_domain", std::move(custom_domain)},
                                    {"domain_status", tf::Value::String(e["domain_status"].get<std::string>())},
                                    {"domain_token", tf::Value::String(e["domain_token"].get<std::string>())},
                                    {"domain_challenge_name", tf::Value::String(domain.empty() ? "" : "_ze5-challenge." + domain)},
                                    {"domain_target", tf::Value::String(domain.empty() ? "" : "198.51.100.1")},
                                    {"domain_verified_at", tf::Value::String(verified_at)}});
  }
  // Gives the log in the "METHOD path" form used by the tables, for example DELETE
  // /v1/edge/exposures/exp-1/domain, so a single comparison checks the number, order and target of
  // the requests.
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    for (const auto& r : h.fake.api.Requests()) out.push_back(r.method + " " + r.path);
    return out;
  }
  Harness h;
};

TEST_F(EdgeExposureTest, CreateSendsTheClaimOnlyWithADomain) {
  struct Case {
    const char* name;
    tf::Value configured;
    // Compared as parsed JSON, so key order is free but an extra key is not: a custom_domain sent
    // as null or as empty text would fail the first and third rows.
    Json sent;
    Json answer;
    tf::Value state;
  } cases[] = {
      {"no domain", tf::Value(), {{"name", "web"}, {"target_ip", "203.0.113.5"}, {"target_port", 8443}}, Exposure(),
       State(tf::Value())},
      {"domain claimed in the same request", Str("shop.example.com"),
       {{"name", "web"}, {"target_ip", "203.0.113.5"}, {"target_port", 8443}, {"custom_domain", "shop.example.com"}},
       Exposure("shop.example.com"), State(Str("shop.example.com"), "shop.example.com")},
      // The configured empty text stays in state: the host wants it back, and null would plan it again.
      {"empty text", Str(""), {{"name", "web"}, {"target_ip", "203.0.113.5"}, {"target_port", 8443}}, Exposure(),
       State(Str(""))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the request log, without which the counts of one below would fail from the second row
    // on.
    h.fake.api.Reset();
    h.fake.api.On("POST", kExposures, {201, c.answer.dump()});
    Step made = h.Create(kType, Config(c.configured));
    ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
    EXPECT_EQ(made.value, c.state);
    auto sent = h.fake.api.Requests("POST", kExposures);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Json::parse(sent[0].body), c.sent);
    EXPECT_EQ(h.fake.api.Requests().size(), 1u);  // no wait for `active`, no read-back
    // The next plan has nothing to do.
    Step again = h.Plan(kType, made.value, Config(c.configured));
    EXPECT_EQ(again.value, made.value);
  }

  // The platform's detail comes in two shapes, a list of objects or a plain text. From the list
  // the expected message takes msg, and the status is appended in both cases.
  ExpectCallFailures(h, "POST", kExposures,
                     {{{422, R"({"detail":[{"msg":"target_ip 198.51.100.9 is not owned by the project"}]})"},
                       "target_ip 198.51.100.9 is not owned by the project (HTTP 422)"},
                      {{409, R"({"detail":"custom domain shop.example.com is already claimed"})"},
                       "custom domain shop.example.com is already claimed (HTTP 409)"}},
                     "Error creating edge exposure", [&] { return h.Create(kType, Config(Str("shop.example.com"))); });
}

TEST_F(EdgeExposureTest, DomainChangesInPlaceWithItsRequests) {
  struct Case {
    const char* name;
    tf::Value prior;
    tf::Value configured;
    // A null Json stands for an answer without a body and is sent as 204; the others go out as
    // 200.
    std::vector<std::pair<Json, std::string>> answers;  // (answer, "METHOD path") in order
    std::vector<std::string> calls;
    // Null means that no claim is expected and skips the body check. The rows that do claim give
    // one pair in double braces, which the JSON library reads as an object with one key.
    Json claimed;  // body of the claim, when one is sent
    tf::Value state;
  } cases[] = {
      {"claimed on an existing exposure: no read-back", State(tf::Value()), Str("shop.example.com"),
       {{Exposure("shop.example.com"), "POST " + kDomain}}, {"POST " + kDomain}, {{"custom_domain", "shop.example.com"}},
       State(Str("shop.example.com"), "shop.example.com")},
      {"another domain: one claim, nothing released", State(Str("old.example.com"), "old.example.com", "2026-12-16T13:00:00Z"),
       Str("shop.example.com"), {{Exposure("shop.example.com"), "POST " + kDomain}}, {"POST " + kDomain},
       {{"custom_domain", "shop.example.com"}}, State(Str("shop.example.com"), "shop.example.com")},
      {"removed: one release and one read", State(Str("shop.example.com"), "shop.example.com", "2026-12-16T13:00:00Z"),
       tf::Value(), {{Json(), "DELETE " + kDomain}, {Exposure(), "GET " + kExposure}},
       {"DELETE " + kDomain, "GET " + kExposure}, nullptr, State(tf::Value())},
      {"set to the empty text: released, the text kept", State(Str("shop.example.com"), "shop.example.com"), Str(""),
       {{Json(), "DELETE " + kDomain}, {Exposure(), "GET " + kExposure}}, {"DELETE " + kDomain, "GET " + kExposure},
       nullptr, State(Str(""))},
      // Null and the empty text both mean no domain: nothing is sent, the configured form is stored.
      {"null to the empty text", State(tf::Value(), "", "", "active"), Str(""), {}, {}, nullptr,
       State(Str(""), "", "", "active")},
      {"the empty text to null", State(Str(""), "", "", "active"), tf::Value(), {}, {}, nullptr,
       State(tf::Value(), "", "", "active")},
  };
  // The last two rows start from status active, a value Exposure never returns, so finding it in
  // the result shows that it was carried over from the prior state and not fetched.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.fake.api.Reset();
    // A lambda that returns a value cannot use the ASSERT macros, which return void on failure, so
    // the checks inside are EXPECT and the apply runs even after a failed plan.
    Step up = [&] {
      std::vector<tf::Path> replace;
      Step plan = h.Plan(kType, c.prior, Config(c.configured), &replace);
      EXPECT_FALSE(plan.diags.HasError()) << plan.diags.String();
      EXPECT_TRUE(replace.empty());
      for (const auto& [answer, call] : c.answers) {
        const auto space = call.find(' ');
        h.fake.api.On(call.substr(0, space), call.substr(space + 1),
                      {answer.is_null() ? 204 : 200, answer.is_null() ? "" : answer.dump()});
      }
      return h.Apply(kType, c.prior, plan.value, Config(c.configured));
    }();
    ASSERT_FALSE(up.diags.HasError()) << up.diags.String();
    // A change of domain starts verification afresh: the row for another domain has a prior time
    // of 13:00, and its expected state has an empty time and pending_verification, both from the
    // claim's answer.
    EXPECT_EQ(up.value, c.state);
    EXPECT_EQ(Calls(), c.calls);
    if (!c.claimed.is_null()) {
      // The comparison of calls above is not fatal, so the claim may be absent here; at(0) then
      // throws, which fails the test instead of reading out of range.
      EXPECT_EQ(Json::parse(h.fake.api.Requests("POST", kDomain).at(0).body), c.claimed);
    }
    Step again = h.Plan(kType, up.value, Config(c.configured));
    EXPECT_EQ(again.value, up.value);
  }
}

// Each row fails at a different request: the claim, the release, or the read that follows a
// successful release.
TEST_F(EdgeExposureTest, FailedDomainChangeKeepsThePriorState) {
  const tf::Value without = State(tf::Value());
  const tf::Value with = State(Str("shop.example.com"), "shop.example.com");
  struct Case {
    const char* name;
    tf::Value prior;
    tf::Value configured;
    std::vector<std::pair<std::string, fakes::Answer>> answers;
    std::string detail;
  } cases[] = {
      {"claim refused", without, Str("shop.example.com"),
       {{"POST " + kDomain, {409, R"({"detail":"custom domain shop.example.com is already claimed"})"}}},
       "custom domain shop.example.com is already claimed (HTTP 409)"},
      {"release fails", with, tf::Value(), {{"DELETE " + kDomain, {500, R"({"message":"edge down"})"}}},
       "edge down (HTTP 500)"},
      {"read-back after the release fails", with, tf::Value(),
       {{"DELETE " + kDomain, {204}}, {"GET " + kExposure, {503, R"({"message":"busy"})"}}}, "busy (HTTP 503)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Step plan = h.Plan(kType, c.prior, Config(c.configured));
    h.fake.api.Reset();
    for (const auto& [call, answer] : c.answers) {
      const auto space = call.find(' ');
      h.fake.api.On(call.substr(0, space), call.substr(space + 1), answer);
    }
    Step up = h.Apply(kType, c.prior, plan.value, Config(c.configured));
    // Fatal, because diags[0] is read next. The summary is the same for all three requests, so the
    // detail has to tell them apart.
    ASSERT_THAT(Summaries(up.diags), ElementsAre("Error updating the exposure custom domain"));
    EXPECT_EQ(up.diags[0].detail, c.detail);
    // In the last row the release has already succeeded, yet the state still holds the domain. It
    // therefore still differs from the configuration, and the removal is not taken as finished.
    EXPECT_EQ(up.value, c.prior);
  }
}

// The planned state is handed to Apply directly, since a real plan with an unchanged configuration
// has nothing to do. It differs from the prior state in status alone, pending against active, so
// there is no domain change to send.
TEST_F(EdgeExposureTest, UpdateWithTheSameDomainIsAProviderFault) {
  const tf::Value prior = State(Str("shop.example.com"), "shop.example.com");
  const tf::Value planned = State(Str("shop.example.com"), "shop.example.com", "", "active");
  Step up = h.Apply(kType, prior, planned, Config(Str("shop.example.com")));
  ASSERT_THAT(Summaries(up.diags), ElementsAre("Unexpected edge exposure update"));
  EXPECT_EQ(up.diags[0].detail,
            "ze5_edge_exposure has no updatable attributes besides custom_domain; this is a provider bug.");
  EXPECT_TRUE(h.fake.api.Requests().empty());
}

// Each row after the first changes one argument and expects that one path: port 8443 to 443 gives
// target_port alone. The domain is the same in all rows, so it cannot be the cause.
TEST_F(EdgeExposureTest, NameTargetAndPortReplaceTheExposure) {
  const tf::Value prior = State(Str("shop.example.com"), "shop.example.com");
  ExpectReplacePlans(h, kType, {
      {"unchanged", prior, Config(Str("shop.example.com")), {}},
      {"name", prior, Config(Str("shop.example.com"), "api"), {tf::Path::Root("name")}},
      {"target address", prior, Config(Str("shop.example.com"), "web", "203.0.113.6"), {tf::Path::Root("target_ip")}},
      {"target port", prior, Config(Str("shop.example.com"), "web", "203.0.113.5", 443), {tf::Path::Root("target_port")}},
  });
}

TEST_F(EdgeExposureTest, ReadCopiesThePlatformDropsTheGoneAndReportsFailures) {
  struct Case {
    const char* name;
    tf::Value stored;
    Json answer;
    tf::Value state;
  } cases[] = {
      {"verified since", State(Str("shop.example.com"), "shop.example.com"),
       Exposure("shop.example.com", "2026-12-16T13:00:00Z"),
       State(Str("shop.example.com"), "shop.example.com", "2026-12-16T13:00:00Z")},
      {"claimed elsewhere", State(tf::Value()), Exposure("other.example.com"),
       State(Str("other.example.com"), "other.example.com")},
      {"released elsewhere", State(Str("shop.example.com"), "shop.example.com"), Exposure(), State(tf::Value())},
      {"the empty text kept", State(Str("")), Exposure(), State(Str(""))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.fake.api.Reset();
    h.fake.api.On("GET", kExposure, {200, c.answer.dump()});
    // The read is given the stored state but not the configuration. An empty domain from the
    // platform therefore becomes null when shop.example.com was stored, yet stays the empty text
    // when that was stored, because the stored form is the one trace of what was configured.
    Step read = h.Read(kType, c.stored);
    ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
    EXPECT_EQ(read.value, c.state);
  }

  // A missing exposure is a normal outcome of a read and gives a null state with not even a
  // warning, while the 500 further down must be reported as an error.
  h.fake.api.Reset();
  h.fake.api.On("GET", kExposure, {404, R"({"detail":"exposure not found"})"});
  Step gone = h.Read(kType, State(tf::Value()));
  EXPECT_TRUE(gone.diags.Empty()) << gone.diags.String();
  EXPECT_TRUE(gone.value.IsNull());

  ExpectCallFailures(h, "GET", kExposure, {{{500, R"({"message":"edge down"})"}, "edge down (HTTP 500)"}},
                     "Error reading edge exposure", [&] { return h.Read(kType, State(tf::Value())); },
                     State(tf::Value()));
}

TEST_F(EdgeExposureTest, DeleteTakesNotFoundAsDone) {
  ExpectDeleteTakesNotFoundAsDone(h, kType, State(tf::Value()), kExposure, "edge exposure");
}

TEST_F(EdgeExposureTest, ImportPassesTheIdThenReadFillsEverything) {
  Step imported = h.Import(kType, "exp-1");
  ASSERT_FALSE(imported.diags.HasError()) << imported.diags.String();
  // Nothing but the id is known here, so the read below must take name, target and domain from the
  // platform, with no stored form to compare them with.
  EXPECT_EQ(imported.value, h.ResourceConfig(kType, {{"id", Str("exp-1")}}));
  EXPECT_TRUE(h.fake.api.Requests().empty());

  h.fake.api.On("GET", kExposure, {200, Exposure("shop.example.com", "2026-12-16T13:00:00Z").dump()});
  Step read = h.Read(kType, imported.value);
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  EXPECT_EQ(read.value, State(Str("shop.example.com"), "shop.example.com", "2026-12-16T13:00:00Z"));
}

}  // namespace
}  // namespace ze5::provider::testing

namespace ze5::provider::testing {
namespace {

// Host names do not depend on case, and the platform writes them in lower case: a name or domain
// configured in other letters stays as written through the create and every refresh (the host
// would refuse the create's result, and every plan would show the change again).
TEST_F(EdgeExposureTest, ANameOrDomainInOtherLettersStaysAsWritten) {
  struct Case {
    const char* name;
    const char* domain;
  } cases[] = {{"Web", "Shop.Example.COM"}, {"WEB", "shop.example.com"}, {"web", "SHOP.example.com"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.domain);
    h.fake.api.Reset();
    // The platform answers with the same lower-case web and shop.example.com in each round,
    // whatever was configured, so a capital letter in the results can come only from the
    // provider's side.
    h.fake.api.On("POST", kExposures, {201, Exposure("shop.example.com").dump()});
    h.fake.api.On("GET", kExposure, {200, Exposure("shop.example.com").dump()});
    const tf::Value config = Config(Str(c.domain), c.name);
    Step made = h.Create(kType, config);
    ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
    EXPECT_EQ(Attr(made.value, "name"), Str(c.name));
    EXPECT_EQ(Attr(made.value, "custom_domain"), Str(c.domain));
    Step read = h.Read(kType, made.value);
    ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
    // The refresh has just the stored text to compare with: Shop.Example.COM and shop.example.com
    // differ in case alone, so the stored one is kept.
    EXPECT_EQ(read.value, made.value);
    std::vector<tf::Path> replace;
    // A changed name forces replacement, so a refresh that stored web in place of Web would make
    // this plan replace the exposure.
    EXPECT_EQ(h.Plan(kType, read.value, config, &replace).value, read.value);
    EXPECT_TRUE(replace.empty());
  }
  // A domain that differs in more than its letters is the platform's, as before.
  h.fake.api.On("GET", kExposure, {200, Exposure("shop.example.org").dump()});
  Step moved = h.Read(kType, State(Str("Shop.Example.COM"), "shop.example.com"));
  ASSERT_FALSE(moved.diags.HasError()) << moved.diags.String();
  EXPECT_EQ(Attr(moved.value, "custom_domain"), Str("shop.example.org"));
}

}  // namespace
}  // namespace ze5::provider::testing
