/*
 * Creates, reads and deletes webhooks and budgets over plain JSON requests instead of the
 * generated SDK. A create posts a body and decodes the answer straight into the record through the
 * from_json overloads. A read fetches the whole list as raw JSON and lets PickShaped find the
 * asked entry and hold it against its shape. A delete checks the id, then escapes it into the
 * path.
 */
#include "client/w7.h"

#include "client/answer_shape.h"
#include "client/client.h"
#include "client/opsupport.h"
#include "client/url.h"

namespace ze5::client {

namespace {

// What the webhook and budget resources act on; both are replaced on any change, so an answer
// without a configured value would plan a replacement.
constexpr Need kWebhookNeeds[] = {{"id", Kind::Text}, {"url", Kind::Text}, {"topics", Kind::List}, {"enabled", Kind::Bool}};
constexpr Shape kWebhookShape{"webhook", "id", kWebhookNeeds};
constexpr Need kBudgetNeeds[] = {{"budget_id", Kind::Text}, {"amount_cents", Kind::Number}, {"currency", Kind::Text}};
// The identity sits under "budget_id", not "id" as for webhooks.
constexpr Shape kBudgetShape{"budget", "budget_id", kBudgetNeeds};

}  // namespace

void from_json(const Json& j, Webhook& v) {
  RequireObject(j, "Webhook");
  Field(j, "id", v.ID);
  Field(j, "project_id", v.ProjectID);
  Field(j, "url", v.URL);
  Field(j, "topics", v.Topics);
  Field(j, "enabled", v.Enabled);
  Field(j, "created_by", v.CreatedBy);
  Field(j, "created_at", v.CreatedAt);
  Field(j, "secret", v.Secret);
}

void from_json(const Json& j, Budget& v) {
  RequireObject(j, "Budget");
  Field(j, "budget_id", v.BudgetID);
  Field(j, "project_id", v.ProjectID);
  Field(j, "tenant_name", v.TenantName);
  Field(j, "amount_cents", v.AmountCents);
  Field(j, "currency", v.Currency);
  Field(j, "period", v.Period);
  Field(j, "created_by", v.CreatedBy);
  Field(j, "created_at", v.CreatedAt);
  Field(j, "last_breached_period", v.LastBreachedPeriod);
}

Result<Webhook> Client::WebhookCreate(const Context& ctx, std::string_view url, const std::vector<std::string>& topics,
                                      bool enabled) const {
  const Json body = {{"url", url}, {"topics", Json(topics)}, {"enabled", enabled}};
  Webhook w;
  if (auto s = Do(ctx, "POST", "/v1/webhooks", &body, Into(w)); !s) return Fail(s.error());
  // An answer can decode and still carry no id. Without one the new webhook could be neither found
  // nor deleted later, so this is an error even though the POST succeeded.
  if (w.ID.empty()) return Fail(NoIDError("webhook"));
  return w;
}

// Webhooks cannot be read one by one: the list is read whole and the asked one picked.
Result<std::optional<Webhook>> Client::WebhookGet(const Context& ctx, std::string_view id) const {
  std::vector<Json> list;
  if (auto s = Do(ctx, "GET", "/v1/webhooks", nullptr, IntoKey("webhooks", list)); !s) return Fail(s.error());
  // The entries were kept as raw JSON up to here so that missing members can still be noticed; an
  // unknown id gives an empty optional.
  return PickShaped<Webhook>(list, kWebhookShape, id);
}

Status Client::WebhookDelete(const Context& ctx, std::string_view id) const {
  // Must precede building the path: an empty id would leave "/v1/webhooks/", which names no single
  // webhook.
  if (auto s = RequireID("webhook id", id); !s) return s;
  return Do(ctx, "DELETE", "/v1/webhooks/" + PathEscape(id));
}

Result<Budget> Client::BudgetCreate(const Context& ctx, std::int64_t amountCents, std::string_view currency) const {
  // Budgets are monthly; the platform knows no other period.
  Json body = {{"amount_cents", amountCents}, {"period", "monthly"}};
  // An empty currency is left out of the body, not sent as "", so the choice falls to the
  // platform.
  if (!currency.empty()) body["currency"] = currency;
  Budget b;
  if (auto s = Do(ctx, "POST", "/v1/budgets", &body, Into(b)); !s) return Fail(s.error());
  // As in WebhookCreate, a budget without its id could not be managed afterwards.
  if (b.BudgetID.empty()) return Fail(NoIDError("budget"));
  return b;
}

Result<std::optional<Budget>> Client::BudgetGet(const Context& ctx, std::string_view id) const {
  std::vector<Json> list;
  if (auto s = Do(ctx, "GET", "/v1/budgets", nullptr, IntoKey("budgets", list)); !s) return Fail(s.error());
  return PickShaped<Budget>(list, kBudgetShape, id);
}

Status Client::BudgetDelete(const Context& ctx, std::string_view id) const {
  if (auto s = RequireID("budget id", id); !s) return s;
  return Do(ctx, "DELETE", "/v1/budgets/" + PathEscape(id));
}

}  // namespace ze5::client
