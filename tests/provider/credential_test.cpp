// ze5_credential through the engine against the fake platform: the create whose answer alone
// holds the secret, the read that looks the credential up in a lagging list (with its pauses
// and a context that ends during one), replacement on every change, revoke and import.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "harness.h"

namespace ze5::provider::testing {
namespace {

using ::testing::ElementsAre;
using Json = nlohmann::json;
using namespace std::chrono_literals;

const std::string kCredentials = "/v1/credentials";
constexpr const char* kType = "ze5_credential";

// Records each pause instead of sleeping; from pause `stop_at` on (1-based) it ends the
// context it was given the cancel of, as a host that gives up would.
class Pauses final : public client::Timing {
 public:
  // Takes no real time, so a read with several five-second pauses ends at once. It works like a
  // real wait: a nil error lets the caller go on, and a context that has ended gives back that
  // context's error.
  Err Sleep(const Context& ctx, Clock::duration d) const override {
    std::lock_guard lock(mu_);
    taken_.push_back(d);
    // The cancel runs before the Done() check below, so the very pause that reaches stop_at_
    // already returns the error. With stop_at_ 3, pauses one and two return no error and the third
    // fails. It runs while mu_ is held, and std::mutex is not recursive, so a cancel function that
    // called back into this class would deadlock.
    if (stop_at_ > 0 && static_cast<int>(taken_.size()) >= stop_at_ && cancel_) cancel_();
    return ctx.Done() ? ctx.Error() : Err();
  }
  std::vector<Clock::duration> Taken() const {
    std::lock_guard lock(mu_);
    return taken_;
  }
  // Resets the count as well as the stop, because Sleep counts by the size of taken_. A test that
  // uses both calls this before StopAt; the other order would wipe the stop just set.
  void Clear() {
    std::lock_guard lock(mu_);
    taken_.clear();
    stop_at_ = 0;
    cancel_ = nullptr;
  }
  // The number counts from the last Clear, not from this call: pauses already in taken_ count
  // towards n.
  void StopAt(int n, Context::CancelFunc cancel) {
    std::lock_guard lock(mu_);
    stop_at_ = n;
    cancel_ = std::move(cancel);
  }

 private:
  // Mutable, like taken_, because Sleep is const in the interface it overrides and still has to
  // lock and record.
  mutable std::mutex mu_;
  mutable std::vector<Clock::duration> taken_;
  int stop_at_ = 0;
  Context::CancelFunc cancel_;
};

// One credential as the platform words it. An empty `expires` becomes a JSON null under
// expires_at, while an empty `secret` leaves client_secret out altogether, as in a list entry. The
// client id follows from the id: "c1" gives "cid-c1".
Json CredentialJSON(const std::string& id, const std::string& expires = "", const std::string& secret = "") {
  Json c = {{"id", id},          {"kind", "api-key"},  {"tier", 1},
            {"label", "ci"},     {"project_id", "p1"}, {"project_name", "Team"},
            {"created_at", "2026-12-16T10:00:00Z"},    {"revoked", false},
            {"client_id", "cid-" + id}};
  c["expires_at"] = expires.empty() ? Json(nullptr) : Json(expires);
  if (!secret.empty()) c["client_secret"] = secret;
  return c;
}

// The inner pair starts with a string, so nlohmann::json builds an object, not an array. No
// credentials give {"credentials":[]}.
std::string Listed(std::vector<Json> creds) { return Json{{"credentials", creds}}.dump(); }

// A null pointer becomes a null of type string, which stands for an argument the configuration
// leaves out; Num does the same for numbers.
tf::Value Opt(const char* s) { return s ? Str(s) : tf::Value::Null(tf::Type::String()); }
tf::Value Num(std::optional<std::int64_t> n) {
  return n ? tf::Value::Number(*n) : tf::Value::Null(tf::Type::Number());
}

// GoogleTest builds a new fixture for each test, so the fake and the pauses start empty there.
// Cases looped over inside one test share them, which is why those loops call Reset, and Clear
// where pauses are counted.
class CredentialTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(h.Configure().HasError()); }

  // A null `kind` leaves the argument unset, and the provider then fills in "api-key"; empty
  // `days` means no expiry is asked for.
  tf::Value Config(const char* kind, std::int64_t tier, const char* label, std::optional<std::int64_t> days) {
    return h.ResourceConfig(kType, {{"kind", Opt(kind)}, {"tier", Num(tier)}, {"label", Str(label)},
                                    {"expires_in_days", Num(days)}});
  }
  // The state a create of ("api-key", 1, "ci", no expiry) leaves.
  tf::Value State(const char* secret = "shh", const char* client_id = "cid-c1") {
    // expires_in_days and expires_at are left out, as for a credential without expiry. Passing
    // nullptr for both parameters gives the state of an imported credential after its first read.
    return h.ResourceConfig(kType, {{"id", Str("c1")},
                                    {"kind", Str("api-key")},
                                    {"tier", Num(1)},
                                    {"label", Str("ci")},
                                    {"client_id", Opt(client_id)},
                                    {"client_secret", Opt(secret)},
                                    {"project_id", Str("p1")},
                                    {"created_at", Str("2026-12-16T10:00:00Z")},
                                    {"revoked", tf::Value::Bool(false)}});
  }
  std::size_t Lists() const { return h.fake.api.Requests("GET", kCredentials).size(); }

  // Must stay declared before h: members are initialized in declaration order, and h is built from
  // this pointer. The test keeps its share to look at the pauses the provider took.
  std::shared_ptr<Pauses> pauses = std::make_shared<Pauses>();
  Harness h{pauses};
};

TEST_F(CredentialTest, CreateSendsTheArgumentsAndKeepsTheOnlyCopyOfTheSecret) {
  struct Case {
    const char* kind;
    std::optional<std::int64_t> days;
    Json sent;
    const char* expires_at;
  } cases[] = {
      {nullptr, std::nullopt, {{"kind", "api-key"}, {"tier", 1}, {"label", "ci"}}, nullptr},
      {"mcp", 30, {{"kind", "mcp"}, {"tier", 1}, {"label", "ci"}, {"expires_in_days", 30}}, "2027-01-15T10:00:00Z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sent.dump());
    h.fake.api.Reset();
    // The answer words kind and label otherwise: the planned values stay.
    Json answer = CredentialJSON("c1", c.expires_at ? c.expires_at : "", "shh");
    answer["kind"] = "API-KEY";
    answer["label"] = "CI";
    h.fake.api.On("POST", kCredentials, {201, answer.dump()});
    Step made = h.Create(kType, Config(c.kind, 1, "ci", c.days));
    ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
    auto sent = h.fake.api.Requests("POST", kCredentials);
    ASSERT_EQ(sent.size(), 1u);
    // Compared as parsed JSON, so key order does not matter but an extra key does: without a
    // validity, the body must leave expires_in_days out rather than send it as null.
    EXPECT_EQ(Json::parse(sent[0].body), c.sent);
    EXPECT_EQ(Attr(made.value, "id"), Str("c1"));
    EXPECT_EQ(Attr(made.value, "kind"), Str(c.kind ? c.kind : "api-key"));
    EXPECT_EQ(Attr(made.value, "label"), Str("ci"));
    EXPECT_EQ(Attr(made.value, "expires_in_days"), Num(c.days));
    EXPECT_EQ(Attr(made.value, "client_id"), Str("cid-c1"));
    EXPECT_EQ(Attr(made.value, "client_secret"), Str("shh"));
    EXPECT_EQ(Attr(made.value, "project_id"), Str("p1"));
    EXPECT_EQ(Attr(made.value, "created_at"), Str("2026-12-16T10:00:00Z"));
    EXPECT_EQ(Attr(made.value, "expires_at"), Opt(c.expires_at));
    EXPECT_EQ(Attr(made.value, "revoked"), tf::Value::Bool(false));
    EXPECT_EQ(Lists(), 0u);  // the create answer is all that is stored
  }
  EXPECT_TRUE(h.ResourceSchema(kType).Find("client_secret")->sensitive);

  h.fake.api.Reset();
  // A refused create made nothing, so unlike a capped tier it leaves an error and a null state.
  h.fake.api.On("POST", kCredentials, {403, R"({"detail":"tier 2 exceeds your own tier 1"})"});
  Step refused = h.Create(kType, Config(nullptr, 2, "ci", std::nullopt));
  EXPECT_THAT(Summaries(refused.diags), ElementsAre("Error creating credential"));
  EXPECT_THAT(refused.diags[0].detail, ::testing::HasSubstr("(HTTP 403)"));
  EXPECT_TRUE(refused.value.IsNull());
}

TEST_F(CredentialTest, ReadTakesTheListedValuesButNeverTheSecret) {
  // Another secret and client id in the list change nothing; an odd entry before is skipped.
  Json listed = CredentialJSON("c1", "2027-01-01T00:00:00Z", "other");
  listed["client_id"] = "cid-other";
  listed["tier"] = 2;  // a lower one is the platform's cap (CapAtTheCallersTier...)
  listed["label"] = "renamed";
  listed["kind"] = "mcp";
  listed["revoked"] = true;
  // "c10" comes first because it begins with "c1": a lookup that matched on a prefix would take it
  // and report kind "api-key" where "mcp" is expected.
  h.fake.api.On("GET", kCredentials, {200, Listed({CredentialJSON("c10"), listed})});
  Step read = h.Read(kType, State());
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  EXPECT_EQ(Attr(read.value, "id"), Str("c1"));
  EXPECT_EQ(Attr(read.value, "client_secret"), Str("shh"));
  EXPECT_EQ(Attr(read.value, "client_id"), Str("cid-c1"));
  // The validity in days is an argument, not something the list holds. It stays as the state had
  // it, even though the listed entry has an expires_at.
  EXPECT_TRUE(Attr(read.value, "expires_in_days").IsNull());
  EXPECT_EQ(Attr(read.value, "kind"), Str("mcp"));
  EXPECT_EQ(Attr(read.value, "tier"), Num(2));
  EXPECT_EQ(Attr(read.value, "label"), Str("renamed"));
  EXPECT_EQ(Attr(read.value, "expires_at"), Str("2027-01-01T00:00:00Z"));
  EXPECT_EQ(Attr(read.value, "revoked"), tf::Value::Bool(true));
  auto lists = h.fake.api.Requests("GET", kCredentials);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].query, "include_revoked=false");
  EXPECT_TRUE(pauses->Taken().empty());
}

// The platform caps a tier above the caller's own: the credential it made is tracked with the tier
// asked for and a warning that says what it acts with, and neither the refresh nor the next plan
// makes it again. A tier within the caller's is stored as it is, without a warning.
TEST_F(CredentialTest, ATierAboveTheCallersIsCappedOnceAndNeverMadeAgain) {
  struct Case {
    std::int64_t asked, made;  // the tier configured, the tier the platform gives the credential
    bool warned;
  } cases[] = {{2, 1, true}, {1, 0, true}, {1, 1, false}, {0, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.asked) + " -> " + std::to_string(c.made));
    h.fake.api.Reset();
    Json answer = CredentialJSON("c1", "", "shh");
    answer["tier"] = c.made;
    h.fake.api.On("POST", kCredentials, {201, answer.dump()});
    const tf::Value config = Config(nullptr, c.asked, "ci", std::nullopt);
    Step made = h.Create(kType, config);
    ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
    ASSERT_FALSE(made.value.IsNull()) << "the credential the platform made is not tracked";
    EXPECT_EQ(Attr(made.value, "id"), Str("c1"));
    EXPECT_EQ(Attr(made.value, "client_secret"), Str("shh"));
    // The state holds the tier asked for, not the one given. For 2 -> 1, storing 1 would differ
    // from the configured 2 at the next plan, and since a tier change forces a replacement, each
    // apply would make the credential again.
    EXPECT_EQ(Attr(made.value, "tier"), Num(c.asked));
    if (c.warned) {
      ASSERT_EQ(made.diags.Size(), 1u) << made.diags.String();
      EXPECT_EQ(made.diags[0].severity, tf::Severity::Warning);
      EXPECT_EQ(made.diags[0].summary, "Credential tier capped");
      ASSERT_TRUE(made.diags[0].path.has_value());
      EXPECT_EQ(made.diags[0].path->String(), "tier");
      const std::string a = std::to_string(c.asked), m = std::to_string(c.made);
      EXPECT_THAT(made.diags[0].detail,
                  ::testing::StartsWith("tier " + a + " was asked, above your own tier " + m +
                                        ": the platform made the credential with tier " + m));
    } else {
      EXPECT_TRUE(made.diags.Empty()) << made.diags.String();
    }

    h.fake.api.On("GET", kCredentials, {200, Listed({answer})});
    Step read = h.Read(kType, made.value);
    ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
    // The list shows the capped tier, yet the refresh must leave the state as it was: for 2 -> 1,
    // a listed 1 below the stored 2 is taken as the cap and the 2 stays.
    EXPECT_EQ(read.value, made.value);
    std::vector<tf::Path> replace;
    Step plan = h.Plan(kType, read.value, config, &replace);
    ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
    EXPECT_EQ(plan.value, read.value);
    EXPECT_TRUE(replace.empty());
    EXPECT_TRUE(h.fake.api.Requests("DELETE", kCredentials + "/c1").empty());
    EXPECT_EQ(h.fake.api.Requests("POST", kCredentials).size(), 1u);
  }
  // A credential read for the first time (an import) takes the listed tier.
  Json listed = CredentialJSON("c1");
  listed["tier"] = 1;
  // Takes the place of the last case's list, whose tier is 0. An imported state has no tier to
  // compare with, so the listed 1 is stored as it is.
  h.fake.api.On("GET", kCredentials, {200, Listed({listed})});
  Step read = h.Read(kType, h.Import(kType, "c1").value);
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  EXPECT_EQ(Attr(read.value, "tier"), Num(1));
}

TEST_F(CredentialTest, ReadLooksAgainAfterEachMissThenDropsTheCredential) {
  // A read asks for the list at most seven times and pauses five seconds after each miss, the last
  // one included. Six misses give seven lists and six pauses, and the credential is kept; seven
  // misses give seven lists and seven pauses, and the state becomes null without a diagnostic,
  // which Terraform takes as an object that is gone.
  struct Case {
    int misses;  // lists without the credential before it shows; 7 or more: never
    std::size_t lists;
    bool kept;
  } cases[] = {{2, 3, true}, {6, 7, true}, {7, 7, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.misses);
    h.fake.api.Reset();
    pauses->Clear();
    // Queued answers are used up first, then the standing one set by On. The misses list another
    // credential, so it is the absent id that counts as a miss and not an empty list.
    for (int i = 0; i < c.misses; ++i) h.fake.api.Queue("GET", kCredentials, {200, Listed({CredentialJSON("c2")})});
    h.fake.api.On("GET", kCredentials, {200, Listed({CredentialJSON("c1")})});
    Step read = h.Read(kType, State());
    EXPECT_TRUE(read.diags.Empty()) << read.diags.String();
    EXPECT_EQ(!read.value.IsNull(), c.kept);
    EXPECT_EQ(Lists(), c.lists);
    EXPECT_EQ(pauses->Taken(), std::vector<client::Timing::Clock::duration>(c.misses, 5s));
  }
}

TEST_F(CredentialTest, ReadFailuresWriteNothing) {
  // A failed list is not a miss: the read ends with the error after one request, with no pause and
  // no second look.
  h.fake.api.On("GET", kCredentials, {502, R"({"detail":"upstream down"})"});
  Step failed = h.Read(kType, State());
  EXPECT_THAT(Summaries(failed.diags), ElementsAre("Error reading credential"));
  EXPECT_EQ(failed.diags[0].detail, "upstream down (HTTP 502)");
  EXPECT_EQ(Lists(), 1u);
  EXPECT_TRUE(pauses->Taken().empty());
}

TEST_F(CredentialTest, AContextEndingInAPauseEndsTheRead) {
  // Stopping at pause 7 is the delicate case. All seven lists have missed by then, so a read that
  // ignored the error of its last pause would report the credential as gone; a canceled read has
  // to end in an error instead.
  struct Case {
    int stop_at;  // the pause during which the context ends
    std::size_t lists;
    const char* detail;  // nullptr: any text
  } cases[] = {{3, 3, nullptr}, {7, 7, "context canceled"}};
  const tf::Type t = h.ResourceSchema(kType).ValueType();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stop_at);
    h.fake.api.Reset();
    pauses->Clear();
    h.fake.api.On("GET", kCredentials, {200, Listed({})});
    auto [ctx, cancel] = Context::Background().WithCancel();
    // Has to follow Clear, which would set the stop back to none.
    pauses->StopAt(c.stop_at, cancel);
    // Calls the server directly so that the read runs under the context canceled above; the prior
    // state therefore has to be encoded here with the schema's type.
    auto r = h.server->ReadResource(ctx, {kType, Encode(State(), t), ""});
    EXPECT_THAT(Summaries(r.diags), ElementsAre("Error reading credential"));
    // The check above does not end the test when it fails, so an empty list must be ruled out
    // before indexing.
    if (c.detail && !r.diags.Empty()) {
      EXPECT_EQ(r.diags[0].detail, c.detail);
    }
    EXPECT_EQ(Lists(), c.lists);  // the list after the pause never reaches the platform
    EXPECT_EQ(pauses->Taken().size(), static_cast<std::size_t>(c.stop_at));
  }
}

TEST_F(CredentialTest, EveryChangeIsAReplacementAndUpdateIsAProviderFault) {
  const tf::Value prior = State();
  // Each configuration differs from the prior state in one argument: kind, tier, label, then
  // validity. That is why exactly one path is expected in `replace`.
  for (const tf::Value& changed : {Config("mcp", 1, "ci", std::nullopt), Config(nullptr, 2, "ci", std::nullopt),
                                   Config(nullptr, 1, "cd", std::nullopt), Config(nullptr, 1, "ci", 30)}) {
    SCOPED_TRACE(changed.String());
    std::vector<tf::Path> replace;
    Step plan = h.Plan(kType, prior, changed, &replace);
    ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
    EXPECT_EQ(replace.size(), 1u);
  }
  std::vector<tf::Path> replace;
  // The unset kind plans as "api-key", equal to the prior one, and the computed values carry over,
  // so the plan is the prior state itself.
  Step same = h.Plan(kType, prior, Config(nullptr, 1, "ci", std::nullopt), &replace);
  EXPECT_EQ(same.value, prior);
  EXPECT_TRUE(replace.empty());

  // Passes an existing prior and planned state straight to apply to reach the update, which the
  // plans above avoid by asking for a replacement. It must fail without a request to the platform.
  Step up = h.Apply(kType, prior, prior, Config(nullptr, 1, "ci", std::nullopt));
  EXPECT_THAT(Summaries(up.diags), ElementsAre("Unexpected credential update"));
  EXPECT_EQ(up.diags[0].detail, "ze5_credential has no updatable attributes; this is a provider bug.");
  EXPECT_TRUE(h.fake.api.Requests().empty());
}

TEST_F(CredentialTest, RevokeTreatsNotFoundAsSuccess) {
  struct Case {
    int status;
    std::vector<std::string> summaries;
  } cases[] = {{200, {}}, {404, {}}, {500, {"Error revoking credential"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    h.fake.api.Reset();
    h.fake.api.On("DELETE", kCredentials + "/c1", {c.status, c.status >= 400 ? R"({"detail":"x"})" : "{}"});
    Step del = h.Destroy(kType, State());
    EXPECT_EQ(Summaries(del.diags), c.summaries);
    EXPECT_EQ(h.fake.api.Requests("DELETE", kCredentials + "/c1").size(), 1u);
  }
}

TEST_F(CredentialTest, ImportHasNoSecretAndAConfiguredValidityReplaces) {
  Step imported = h.Import(kType, "c1");
  ASSERT_FALSE(imported.diags.HasError()) << imported.diags.String();
  EXPECT_EQ(Attr(imported.value, "id"), Str("c1"));
  // The import itself sends nothing and does not check that the id exists; the read that follows
  // fills in the rest.
  EXPECT_TRUE(h.fake.api.Requests().empty());

  h.fake.api.On("GET", kCredentials, {200, Listed({CredentialJSON("c1")})});
  Step read = h.Read(kType, imported.value);
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  // The client id stays null as well as the secret, although the list entry holds "cid-c1": a read
  // does not take either of them from the list.
  EXPECT_EQ(read.value, State(nullptr, nullptr));

  std::vector<tf::Path> replace;
  Step same = h.Plan(kType, read.value, Config(nullptr, 1, "ci", std::nullopt), &replace);
  EXPECT_EQ(same.value, read.value);
  EXPECT_TRUE(replace.empty());
  // The imported state has no validity, so a configured 30 differs from null and forces a
  // replacement. `replace` can be used again here because the plan before left it empty.
  Step plan = h.Plan(kType, read.value, Config(nullptr, 1, "ci", 30), &replace);
  ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
  EXPECT_THAT(replace, ElementsAre(tf::Path::Root("expires_in_days")));
}

}  // namespace
}  // namespace ze5::provider::testing
