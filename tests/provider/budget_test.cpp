// ze5_budget through the engine against the fake platform: the create body (always monthly,
// a currency only when given), the record copied into state, the read-back from the list
// (breach month, absence, failures), import, the update that cannot happen, delete.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "harness.h"
#include "replace_only.h"

namespace ze5::provider::testing {
namespace {

using ::testing::ElementsAre;
using Json = nlohmann::json;

const std::string kBudgets = "/v1/budgets";
// The path of the single budget that Budget() and State() describe; only the delete test uses it,
// as reads go through the list.
const std::string kBudget = kBudgets + "/bud-1";
constexpr const char* kType = "ze5_budget";

// A budget as the platform returns it. An empty breached period means no breach so far and is
// stored as null, not as an empty string. The tenant name and creator are sent too, but State()
// has no counterpart for them.
Json Budget(std::int64_t cents, const char* currency, const char* breached = "") {
  return {{"budget_id", "bud-1"}, {"project_id", "p1"},     {"tenant_name", "acme"},
          {"amount_cents", cents}, {"currency", currency},  {"period", "monthly"},
          {"created_by", "ci"},    {"created_at", "2026-12-01T10:00:00Z"}, {"last_breached_period", breached}};
}

std::string Listed(std::vector<Json> budgets) { return Json{{"budgets", budgets}}.dump(); }

tf::Value Opt(const char* s) { return s ? Str(s) : tf::Value::Null(tf::Type::String()); }

class BudgetTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(h.Configure().HasError()); }

  tf::Value Config(std::int64_t cents, const char* currency = nullptr) {
    return h.ResourceConfig(kType, {{"amount_cents", tf::Value::Number(cents)}, {"currency", Opt(currency)}});
  }
  // The project, period and creation time repeat the constants in Budget(), so a change in one has
  // to be made in the other.
  tf::Value State(std::int64_t cents, const char* currency, const char* breached = nullptr) {
    return h.ResourceConfig(kType, {{"id", Str("bud-1")},
                                    {"amount_cents", tf::Value::Number(cents)},
                                    {"currency", Str(currency)},
                                    {"period", Str("monthly")},
                                    {"project_id", Str("p1")},
                                    {"last_breached_period", Opt(breached)},
                                    {"created_at", Str("2026-12-01T10:00:00Z")}});
  }

  Harness h;
};

TEST_F(BudgetTest, CreateSendsMonthlyAndACurrencyOnlyWhenGiven) {
  // The configured and the answered currency are kept apart because the state takes the answered
  // one: with none configured the body has no currency key at all, and the "CHF" of the answer is
  // stored.
  struct Case {
    const char* name;
    const char* currency;    // configured
    Json body;               // sent
    const char* answered;    // the answer's currency
  } cases[] = {
      {"platform's currency", nullptr, {{"amount_cents", 50000}, {"period", "monthly"}}, "CHF"},
      {"given currency", "EUR", {{"amount_cents", 50000}, {"period", "monthly"}, {"currency", "EUR"}}, "EUR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.fake.api.Reset();
    h.fake.api.On("POST", kBudgets, {201, Budget(50000, c.answered).dump()});
    Step made = h.Create(kType, Config(50000, c.currency));
    ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
    auto sent = h.fake.api.Requests("POST", kBudgets);
    ASSERT_EQ(sent.size(), 1u);
    // Compares the whole body, so an extra key, such as a null currency, would fail the case.
    EXPECT_EQ(Json::parse(sent[0].body), c.body);
    EXPECT_EQ(made.value, State(50000, c.answered));
    // Counts requests of every kind: the state is built from the answer to the POST, with no read
    // of the list afterwards.
    EXPECT_EQ(h.fake.api.Requests().size(), 1u);
  }

  // The state holds the period the platform names, whatever the request said.
  h.fake.api.Reset();
  Json named = Budget(100, "EUR", "2026-11");
  // Differs from the "monthly" in the request by its capital letter, so a state filled from the
  // request would be noticed.
  named["period"] = "Monthly";
  h.fake.api.On("POST", kBudgets, {201, named.dump()});
  Step made = h.Create(kType, Config(100));
  ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
  EXPECT_EQ(Attr(made.value, "period"), Str("Monthly"));
  EXPECT_EQ(Attr(made.value, "last_breached_period"), Str("2026-11"));

  // The platform words errors in two ways, as a list of objects with a msg or as a plain string,
  // and both have to end as the message followed by the HTTP status. The negative amount gets as
  // far as the POST, so its refusal is the platform's.
  ExpectCallFailures(h, "POST", kBudgets,
                     {{{422, R"({"detail":[{"msg":"amount_cents must be positive"}]})"},
                       "amount_cents must be positive (HTTP 422)"},
                      {{400, R"({"detail":"unknown currency"})"}, "unknown currency (HTTP 400)"}},
                     "Error creating budget", [&] { return h.Create(kType, Config(-1, "XXX")); });
}

TEST_F(BudgetTest, ReadCopiesTheListedBudget) {
  // When gone is true, the amount, currency and breach month are fillers that no check looks at.
  struct Case {
    const char* name;
    std::vector<Json> listed;
    bool gone;
    std::int64_t cents;
    const char* currency;
    const char* breached;
  } cases[] = {
      {"never breached", {Budget(50000, "EUR")}, false, 50000, "EUR", nullptr},
      {"breached since", {Json{{"budget_id", "bud-10"}}, Budget(50000, "EUR", "2026-12")}, false, 50000, "EUR",
       "2026-12"},
      {"changed on the platform", {Budget(70000, "USD")}, false, 70000, "USD", nullptr},
      {"another id only", {Json{{"budget_id", "bud-10"}, {"amount_cents", 1}}}, true, 0, "", nullptr},
      {"empty list", {}, true, 0, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.fake.api.Reset();
    h.fake.api.On("GET", kBudgets, {200, Listed(c.listed)});
    // Each case starts from the same state, so the 70000 and "USD" of the changed budget can only
    // come from the list. The id "bud-10" begins with "bud-1" and stands first or alone in its
    // cases, so only an exact match finds the right entry or none.
    Step read = h.Read(kType, State(50000, "EUR"));
    ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
    if (c.gone) {
      // Absence from a list that was read successfully is no error: the null value drops the
      // budget from the state.
      EXPECT_TRUE(read.value.IsNull());
    } else {
      EXPECT_EQ(read.value, State(c.cents, c.currency, c.breached));
    }
  }

  // A 404 here concerns the list and not this budget, so it is reported like the 503 and not taken
  // as absence. The text comes from a message key this time, where the create failures use detail.
  ExpectCallFailures(h, "GET", kBudgets,
                     {{{404, R"({"message":"billing unavailable"})"}, "billing unavailable (HTTP 404)"},
                      {{503, R"({"message":"billing unavailable"})"}, "billing unavailable (HTTP 503)"}},
                     "Error reading budget", [&] { return h.Read(kType, State(50000, "EUR")); }, State(50000, "EUR"));
}

// A breach is no change of the configuration; a new amount or currency is a new budget.
TEST_F(BudgetTest, PlansReplaceOnlyForTheArguments) {
  // Each row gives the prior state, the configuration and the paths that force a replacement. In
  // the first row the configuration names no currency, so the "CHF" chosen by the platform stays
  // and counts as no difference.
  ExpectReplacePlans(h, kType, {
      {"breached, unset currency", State(50000, "CHF", "2026-12"), Config(50000), {}},
      {"same currency", State(50000, "EUR"), Config(50000, "EUR"), {}},
      {"new amount", State(50000, "EUR"), Config(60000, "EUR"), {tf::Path::Root("amount_cents")}},
      {"new currency", State(50000, "EUR"), Config(50000, "USD"), {tf::Path::Root("currency")}},
  });
}

TEST_F(BudgetTest, ImportRestoresEverythingAtTheRead) {
  Step imported = h.Import(kType, "bud-1");
  ASSERT_FALSE(imported.diags.HasError()) << imported.diags.String();
  // Holds a breach month, which no configuration can supply, so the state compared below shows
  // that the read restores it from the list.
  h.fake.api.On("GET", kBudgets, {200, Listed({Budget(50000, "EUR", "2026-10")})});
  Step read = h.Read(kType, imported.value);
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  EXPECT_EQ(read.value, State(50000, "EUR", "2026-10"));
  Step plan = h.Plan(kType, read.value, Config(50000, "EUR"));
  ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
  // A plan equal to the state means an imported budget needs no change at once, although most of
  // its attributes are absent from the configuration.
  EXPECT_EQ(plan.value, read.value);
}

TEST_F(BudgetTest, UpdateIsRefusedAndDeleteTakesNotFoundAsDone) {
  // A new amount is planned as a replacement, so an update is not reached in normal use. The
  // helper is therefore given the prior and the planned state directly, 50000 against 60000.
  ExpectUpdateRefused(h, kType, State(50000, "EUR"), State(60000, "EUR"), Config(60000, "EUR"), "budget");
  ExpectDeleteTakesNotFoundAsDone(h, kType, State(50000, "EUR"), kBudget, "budget");
}

}  // namespace
}  // namespace ze5::provider::testing
