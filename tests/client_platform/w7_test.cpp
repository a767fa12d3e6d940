// Event webhooks and budgets against the fake platform.
#include "client/w7.h"

#include "fakes/client_fixture.h"

namespace ze5::client::testing {
namespace {

// A complete webhook record, used alone as the create reply and spliced into a list for the
// lookup, so it must stay a single JSON object. ExpectHook repeats its values; change both
// together.
constexpr const char* kHook = R"({"id":"wh-1","project_id":"proj-1","url":"https://hooks.acme.test/ze5",
  "topics":["server.created","volume.deleted"],"enabled":true,"created_by":"user-9",
  "created_at":"2026-03-01T10:00:00Z","secret":"whsec_abc"})";

// The record carries two ids on purpose: budget_id is the real one and "not-the-budget-id" is a
// decoy. Code that decoded BudgetID from id would fail ExpectBudget.
constexpr const char* kBudget = R"({"budget_id":"b-1","project_id":"proj-1","tenant_name":"acme","amount_cents":250000,
  "currency":"EUR","period":"monthly","created_by":"user-9","created_at":"2026-03-01T10:00:00Z",
  "last_breached_period":"2026-02","id":"not-the-budget-id"})";

// Uses EXPECT rather than ASSERT so one run reports every field that differs. Callers must first
// assert that there is a webhook to dereference.
void ExpectHook(const Webhook& w) {
  EXPECT_EQ(w.ID, "wh-1");
  EXPECT_EQ(w.ProjectID, "proj-1");
  EXPECT_EQ(w.URL, "https://hooks.acme.test/ze5");
  // Order matters in this comparison. The outer parentheses keep the preprocessor from splitting
  // the macro argument at the comma inside the braces.
  EXPECT_EQ(w.Topics, (std::vector<std::string>{"server.created", "volume.deleted"}));
  EXPECT_TRUE(w.Enabled);
  EXPECT_EQ(w.CreatedBy, "user-9");
  EXPECT_EQ(w.CreatedAt, "2026-03-01T10:00:00Z");
  EXPECT_EQ(w.Secret, "whsec_abc");
}

void ExpectBudget(const Budget& b) {
  EXPECT_EQ(b.BudgetID, "b-1");
  EXPECT_EQ(b.ProjectID, "proj-1");
  EXPECT_EQ(b.TenantName, "acme");
  EXPECT_EQ(b.AmountCents, 250000);
  EXPECT_EQ(b.Currency, "EUR");
  EXPECT_EQ(b.Period, "monthly");
  EXPECT_EQ(b.CreatedBy, "user-9");
  EXPECT_EQ(b.CreatedAt, "2026-03-01T10:00:00Z");
  EXPECT_EQ(b.LastBreachedPeriod, "2026-02");
}

// Each row gives a label, the service, method and path, the canned reply and the call to make.
// Rows that POST add the JSON body; the GET and DELETE rows leave it out.
TEST_F(OpsTest, WebhookAndBudgetOperations) {
  RunCases({
      {"webhook create", Service::API, "POST", "/v1/webhooks", {201, kHook},
       [](const Client& c, const Context& ctx) {
         auto r = c.WebhookCreate(ctx, "https://hooks.acme.test/ze5", {"server.created", "volume.deleted"}, true);
         // Must stay an ASSERT: it leaves the lambda on failure, before the line below
         // dereferences an empty result.
         ASSERT_TRUE(r) << r.error().text();
         ExpectHook(*r);
       },
       R"({"url":"https://hooks.acme.test/ze5","topics":["server.created","volume.deleted"],"enabled":true})"},
      {"webhook create with no topics sends an empty list", Service::API, "POST", "/v1/webhooks", {201, kHook},
       [](const Client& c, const Context& ctx) { ASSERT_TRUE(c.WebhookCreate(ctx, "https://h.test", {}, false)); },
       R"({"url":"https://h.test","topics":[],"enabled":false})"},
      {"webhook create answered without an id fails", Service::API, "POST", "/v1/webhooks", {201, R"({"url":"x"})"},
       [](const Client& c, const Context& ctx) {
         // A 201 is not enough for success. The reply has a url but no id, and the caller could
         // not look up or delete the webhook without one.
         auto r = c.WebhookCreate(ctx, "x", {}, true);
         ASSERT_FALSE(r);
         EXPECT_EQ(r.error().text(), "webhook created but the platform returned no id");
       },
       R"({"url":"x","topics":[],"enabled":true})"},
      {"webhook get picks by id", Service::API, "GET", "/v1/webhooks",
       {200, std::string(R"({"webhooks":[{"id":"wh-0","url":"u0"},)") + kHook + "]}"},
       [](const Client& c, const Context& ctx) {
         // The request path is the plain listing, so the id is matched on the client side. "wh-0"
         // comes first in the reply, which catches a client that just takes the first entry.
         auto r = c.WebhookGet(ctx, "wh-1");
         ASSERT_TRUE(r) << r.error().text();
         // Two layers are checked apart: r says whether the call worked, *r whether a webhook was
         // found. That is why the record is reached as **r.
         ASSERT_TRUE(r->has_value());
         ExpectHook(**r);
       }},
      {"webhook get without a match is absent", Service::API, "GET", "/v1/webhooks", {200, R"({"webhooks":[{"id":"wh-0"}]})"},
       [](const Client& c, const Context& ctx) {
         // No match is a successful call with an empty optional, not an error.
         auto r = c.WebhookGet(ctx, "wh-1");
         ASSERT_TRUE(r) << r.error().text();
         EXPECT_FALSE(r->has_value());
       }},
      {"webhook get keeps a 404 of the listing an error", Service::API, "GET", "/v1/webhooks", {404},
       [](const Client& c, const Context& ctx) {
         // Here the 404 answers the listing itself, so it says nothing about "wh-1". Reporting it
         // as absent would hide a failed call.
         auto r = c.WebhookGet(ctx, "wh-1");
         ASSERT_FALSE(r);
         EXPECT_EQ(PlatformError(r.error()).Status, 404);
       }},
      {"webhook delete", Service::API, "DELETE", std::string("/v1/webhooks/") + kOddSeg, {204},
       [](const Client& c, const Context& ctx) {
         // The raw id goes in and the path must end in kOddSeg, its form as a path segment.
         auto s = c.WebhookDelete(ctx, kOddID);
         EXPECT_TRUE(s) << s.error().text();
       }},
      {"budget create with a currency", Service::API, "POST", "/v1/budgets", {201, kBudget},
       [](const Client& c, const Context& ctx) {
         // The period is not an argument, yet "monthly" is expected in the body. The next row
         // passes "" as currency and expects the key to be left out, not sent empty.
         auto r = c.BudgetCreate(ctx, 250000, "EUR");
         ASSERT_TRUE(r) << r.error().text();
         ExpectBudget(*r);
       },
       R"({"amount_cents":250000,"period":"monthly","currency":"EUR"})"},
      {"budget create without a currency", Service::API, "POST", "/v1/budgets", {201, kBudget},
       [](const Client& c, const Context& ctx) { ASSERT_TRUE(c.BudgetCreate(ctx, 100, "")); },
       R"({"amount_cents":100,"period":"monthly"})"},
      {"budget create answered without a budget id fails", Service::API, "POST", "/v1/budgets",
       {201, R"({"id":"b-1"})"},
       [](const Client& c, const Context& ctx) {
         // The reply does have an id, but not a budget_id, and the client must not fall back from
         // one to the other.
         auto r = c.BudgetCreate(ctx, 100, "");
         ASSERT_FALSE(r);
         EXPECT_EQ(r.error().text(), "budget created but the platform returned no id");
       },
       R"({"amount_cents":100,"period":"monthly"})"},
      {"budget get matches budget_id, not id", Service::API, "GET", "/v1/budgets",
       {200, std::string(R"({"budgets":[{"budget_id":"b-0","id":"b-1"},)") + kBudget + "]}"},
       [](const Client& c, const Context& ctx) {
         // The first entry is a trap: its id is "b-1" but its budget_id is "b-0". Matching on id
         // would return it, and ExpectBudget would fail.
         auto r = c.BudgetGet(ctx, "b-1");
         ASSERT_TRUE(r) << r.error().text();
         ASSERT_TRUE(r->has_value());
         ExpectBudget(**r);
       }},
      {"budget get without a match is absent", Service::API, "GET", "/v1/budgets",
       {200, R"({"budgets":[{"budget_id":"b-0","id":"b-1"}]})"},
       [](const Client& c, const Context& ctx) {
         // Only the trap entry is listed this time, so the right answer is absent.
         auto r = c.BudgetGet(ctx, "b-1");
         ASSERT_TRUE(r) << r.error().text();
         EXPECT_FALSE(r->has_value());
       }},
      {"budget delete", Service::API, "DELETE", std::string("/v1/budgets/") + kOddSeg, {204},
       [](const Client& c, const Context& ctx) {
         auto s = c.BudgetDelete(ctx, kOddID);
         EXPECT_TRUE(s) << s.error().text();
       }},
  });
}

}  // namespace
}  // namespace ze5::client::testing
