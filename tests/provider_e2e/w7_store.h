// The platform's event webhooks and cost budgets with memory, for the real-host tests. As on
// the platform, both are only listed, never read one by one. Webhooks: only https URLs with at
// least one topic are taken; the signing secret is in the create answer and nowhere else.
// Budgets: monthly, a positive amount, one of a few currencies, the platform's own when none is
// given. A test may delete, change or breach them behind the host's back.
//
// Ids are "wh-N" (secrets "whsec-N") and "bud-N", in order of creation.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/server.h"

namespace ze5::e2e {

inline const std::string kWebhooks = "/v1/webhooks";
inline const std::string kBudgets = "/v1/budgets";
inline const std::string kPlatformCurrency = "EUR";

class W7Store {
 public:
  explicit W7Store(fakes::Server& api);
  W7Store(const W7Store&) = delete;
  W7Store& operator=(const W7Store&) = delete;

  // The webhook as the platform holds it (with its secret); null when there is none.
  nlohmann::json Webhook(const std::string& id) const;
  // Outside the host: the webhook is deleted, or `key` of it set to `value`.
  void DropWebhook(const std::string& id);
  void ChangeWebhook(const std::string& id, const std::string& key, const nlohmann::json& value);

  // The budget as the platform holds it; null when there is none.
  nlohmann::json Budget(const std::string& id) const;
  // Outside the host: the budget is deleted, or breached in `month` ("2026-12").
  void DropBudget(const std::string& id);
  void BreachBudget(const std::string& id, const std::string& month);

  // No webhook and no budget is left.
  bool Empty() const;

 private:
  using Json = nlohmann::json;
  using Handler = fakes::Answer (W7Store::*)(const fakes::Recorded& r, const std::string& id);

  // Registers `h` for (method, path), run under the store's lock.
  void Route(const std::string& method, const std::string& path, Handler h, const std::string& id = "");

  fakes::Answer CreateWebhook(const fakes::Recorded& r, const std::string&);
  fakes::Answer ListWebhooks(const fakes::Recorded& r, const std::string&);
  fakes::Answer DeleteWebhook(const fakes::Recorded& r, const std::string& id);
  fakes::Answer CreateBudget(const fakes::Recorded& r, const std::string&);
  fakes::Answer ListBudgets(const fakes::Recorded& r, const std::string&);
  fakes::Answer DeleteBudget(const fakes::Recorded& r, const std::string& id);

  fakes::Server& api_;
  mutable std::mutex mu_;
  int webhooks_made_ = 0;
  std::map<std::string, Json> webhooks_;  // by id; the list shows them in this order
  int budgets_made_ = 0;
  std::map<std::string, Json> budgets_;  // by budget_id
};

}  // namespace ze5::e2e
