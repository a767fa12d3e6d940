// Event webhooks and cost budgets of the platform's events and billing services.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/json.h"

namespace ze5::client {

// An outbound event subscription.
struct Webhook {
  std::string ID;                   // "id"
  std::string ProjectID;            // "project_id"
  std::string URL;                  // "url"
  std::vector<std::string> Topics;  // "topics"
  bool Enabled = false;             // "enabled"
  std::string CreatedBy;            // "created_by"
  std::string CreatedAt;            // "created_at"
  std::string Secret;               // "secret": the signing secret, only in the create answer
};

// A monthly cost threshold.
struct Budget {
  std::string BudgetID;            // "budget_id"
  std::string ProjectID;           // "project_id"
  std::string TenantName;          // "tenant_name"
  std::int64_t AmountCents = 0;    // "amount_cents"
  std::string Currency;            // "currency"
  std::string Period;              // "period"
  std::string CreatedBy;           // "created_by"
  std::string CreatedAt;           // "created_at"
  std::string LastBreachedPeriod;  // "last_breached_period"
};

void from_json(const Json& j, Webhook& v);
void from_json(const Json& j, Budget& v);

}  // namespace ze5::client
