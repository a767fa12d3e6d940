/*
 * Answers webhook and budget requests on the fake server from two maps in memory. The constructor
 * registers create and list, and each successful create adds a DELETE route for the new id.
 * Requests reach their handler through a lambda that holds the mutex, so handlers must not lock it
 * again, while the public methods that tests call lock it themselves. The routes keep a pointer to
 * the store, which therefore has to live as long as the server may answer.
 */
#include "w7_store.h"

#include <set>
#include <utility>

namespace ze5::e2e {
namespace {

using Json = nlohmann::json;

// The platform's validation answer: one "detail" item per refused field.
fakes::Answer Invalid(const std::string& field, const std::string& msg) {
  // The nested braces make "detail" a list with one object, whose "loc" for a bad url is ["body",
  // "url"].
  return fakes::Answer(422, Json{{"detail", {{{"loc", {"body", field}}, {"msg", msg}, {"type", "value_error"}}}}}.dump());
}

// Here "detail" is a plain string, unlike the list of a validation answer.
fakes::Answer NotFound(const std::string& what) { return fakes::Answer(404, Json{{"detail", what + " not found"}}.dump()); }

}  // namespace

W7Store::W7Store(fakes::Server& api) : api_(api) {
  Route("POST", kWebhooks, &W7Store::CreateWebhook);
  Route("GET", kWebhooks, &W7Store::ListWebhooks);
  Route("POST", kBudgets, &W7Store::CreateBudget);
  Route("GET", kBudgets, &W7Store::ListBudgets);
}

void W7Store::Route(const std::string& method, const std::string& path, Handler h, const std::string& id) {
  // The handler and id are captured by value because the lambda outlives this call. The lock is
  // taken when a request arrives, not at registration, so a create handler can call Route while it
  // holds the mutex.
  api_.On(method, path, [this, h, id](const fakes::Recorded& r) {
    std::lock_guard lock(mu_);
    return (this->*h)(r, id);
  });
}

// The checks run in order and the first failure is the answer. The counter moves only after all of
// them, so a refused request uses up no id.
fakes::Answer W7Store::CreateWebhook(const fakes::Recorded& r, const std::string&) {
  const Json in = Json::parse(r.body, nullptr, false);
  if (!in.is_object()) return Invalid("body", "Input should be a valid dictionary");
  // A missing url becomes null, which fails the string test like any other wrong type.
  const Json url = in.value("url", Json());
  if (!url.is_string() || !url.get<std::string>().starts_with("https://"))
    return Invalid("url", "Value error, webhook url must use https");
  const Json topics = in.value("topics", Json());
  if (!topics.is_array() || topics.empty()) return Invalid("topics", "List should have at least 1 item");
  for (const Json& t : topics)
    if (!t.is_string()) return Invalid("topics", "Input should be a valid string");
  const int n = ++webhooks_made_;
  const std::string id = "wh-" + std::to_string(n);
  // The last digit of the time is n % 10, which keeps the seconds at two digits: wh-12 gets
  // 12:00:02. The stored object and the answer both include the secret.
  Json w = {{"id", id},           {"project_id", "p1"},        {"url", url},
            {"topics", topics},   {"enabled", in.value("enabled", true)},
            {"created_by", "ci"}, {"created_at", "2026-12-16T12:00:0" + std::to_string(n % 10) + "Z"},
            {"secret", "whsec-" + std::to_string(n)}};
  webhooks_[id] = w;
  // The route stays after the webhook is gone, so a second DELETE finds nothing to erase and gets
  // the 404.
  Route("DELETE", kWebhooks + "/" + id, &W7Store::DeleteWebhook, id);
  return fakes::Answer(201, w.dump());
}

// The secret is never listed.
fakes::Answer W7Store::ListWebhooks(const fakes::Recorded&, const std::string&) {
  Json list = Json::array();
  for (const auto& [id, w] : webhooks_) {
    // Erasing from a copy keeps the secret in the stored webhook.
    Json shown = w;
    shown.erase("secret");
    list.push_back(std::move(shown));
  }
  return fakes::Answer(200, Json{{"webhooks", list}}.dump());
}

fakes::Answer W7Store::DeleteWebhook(const fakes::Recorded&, const std::string& id) {
  if (!webhooks_.erase(id)) return NotFound("webhook");
  return fakes::Answer(204);
}

fakes::Answer W7Store::CreateBudget(const fakes::Recorded& r, const std::string&) {
  static const std::set<std::string> currencies = {"EUR", "USD", "CHF"};
  const Json in = Json::parse(r.body, nullptr, false);
  if (!in.is_object()) return Invalid("body", "Input should be a valid dictionary");
  const Json cents = in.value("amount_cents", Json());
  // Only a JSON integer passes: 10.0 is refused here, 0 and negative amounts by the next check.
  if (!cents.is_number_integer()) return Invalid("amount_cents", "Input should be a valid integer");
  if (cents.get<std::int64_t>() <= 0) return Invalid("amount_cents", "Input should be greater than 0");
  // A missing period reads as "" and is refused, whereas a missing currency falls back to the
  // platform's own.
  if (in.value("period", "") != "monthly") return Invalid("period", "Input should be 'monthly'");
  const std::string currency = in.value("currency", kPlatformCurrency);
  if (!currencies.count(currency)) return Invalid("currency", "unsupported currency " + currency);
  const int n = ++budgets_made_;
  const std::string id = "bud-" + std::to_string(n);
  Json b = {{"budget_id", id},          {"project_id", "p1"},        {"tenant_name", "acme"},
            {"amount_cents", cents},    {"currency", currency},      {"period", "monthly"},
            {"created_by", "ci"},       {"created_at", "2026-12-16T13:00:0" + std::to_string(n % 10) + "Z"},
            {"last_breached_period", ""}};
  budgets_[id] = b;
  Route("DELETE", kBudgets + "/" + id, &W7Store::DeleteBudget, id);
  return fakes::Answer(201, b.dump());
}

fakes::Answer W7Store::ListBudgets(const fakes::Recorded&, const std::string&) {
  Json list = Json::array();
  // The ids sort as text, so bud-10 is listed before bud-2.
  for (const auto& [id, b] : budgets_) list.push_back(b);
  return fakes::Answer(200, Json{{"budgets", list}}.dump());
}

fakes::Answer W7Store::DeleteBudget(const fakes::Recorded&, const std::string& id) {
  if (!budgets_.erase(id)) return NotFound("budget");
  return fakes::Answer(204);
}

// Returns a copy made under the lock, so later requests do not change what the test holds.
nlohmann::json W7Store::Webhook(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = webhooks_.find(id);
  return it == webhooks_.end() ? Json() : it->second;
}

void W7Store::DropWebhook(const std::string& id) {
  std::lock_guard lock(mu_);
  webhooks_.erase(id);
}

void W7Store::ChangeWebhook(const std::string& id, const std::string& key, const nlohmann::json& value) {
  std::lock_guard lock(mu_);
  auto it = webhooks_.find(id);
  // An unknown id is ignored without an error; a key the webhook lacks is added.
  if (it != webhooks_.end()) it->second[key] = value;
}

nlohmann::json W7Store::Budget(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = budgets_.find(id);
  return it == budgets_.end() ? Json() : it->second;
}

void W7Store::DropBudget(const std::string& id) {
  std::lock_guard lock(mu_);
  budgets_.erase(id);
}

void W7Store::BreachBudget(const std::string& id, const std::string& month) {
  std::lock_guard lock(mu_);
  auto it = budgets_.find(id);
  // Replaces the empty string set at creation, or an earlier month.
  if (it != budgets_.end()) it->second["last_breached_period"] = month;
}

bool W7Store::Empty() const {
  std::lock_guard lock(mu_);
  return webhooks_.empty() && budgets_.empty();
}

}  // namespace ze5::e2e
