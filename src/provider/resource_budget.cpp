// ze5_budget: a monthly cost budget of the caller's project, whose breach the platform
// publishes as "billing.budget.breached". The billing service has no update call, so every
// argument replaces the budget.
#include <string>

#include "client/w7.h"
#include "framework/plan_modifier.h"
#include "framework/validator.h"
#include "provider/provider.h"
#include "provider/resource_base.h"

namespace ze5::provider {
namespace {

// Turns create, read and delete of a budget into single client calls and copies each answer into
// the model that becomes state. The base class reads the model from plan or state and checks for a
// client before any step here runs, so the steps use `client_` directly. Create takes the identity
// from the platform's answer, and the later read and delete address the budget by that `id` alone.
// Update reports an error without calling the platform.
struct budgetModel {
  tf::String id;
  tf::Int64 amount_cents;
  tf::String currency, period, project_id, last_breached_period, created_at;
  // Each name ties a member to the schema attribute spelled the same, so a new attribute needs an
  // entry both here and in Schema.
  static constexpr auto Fields() {
    return tf::Fields(tf::Field("id", &budgetModel::id), tf::Field("amount_cents", &budgetModel::amount_cents),
                      tf::Field("currency", &budgetModel::currency), tf::Field("period", &budgetModel::period),
                      tf::Field("project_id", &budgetModel::project_id),
                      tf::Field("last_breached_period", &budgetModel::last_breached_period),
                      tf::Field("created_at", &budgetModel::created_at));
  }
};

// The platform's record; `id` stays as it is. A budget never breached has no breach month.
void applyBudget(budgetModel& m, const client::Budget& b) {
  // The amount comes from the platform even on a refresh: if state held 5000 and the platform
  // reports 6000, state becomes 6000, and a configuration still saying 5000 plans a replacement.
  m.amount_cents = tf::Int64(b.AmountCents);
  m.currency = tf::String(b.Currency);
  m.period = tf::String(b.Period);
  m.project_id = tf::String(b.ProjectID);
  m.created_at = tf::String(b.CreatedAt);
  // An empty month becomes null, while "2026-11" is stored as it is.
  m.last_breached_period = NullIfEmpty(b.LastBreachedPeriod);
}

class budgetResource final : public ModelResource<budgetModel> {
 public:
  budgetResource() : ModelResource("budget") {}

  void Schema(tf::SchemaResponse& resp) override {
    const tf::Type str = tf::Type::String();
    resp.schema.description =
        "Manages an ZE5 monthly cost budget of the caller's project, through `POST/GET/DELETE "
        "/v1/budgets`. When the month's spending passes the threshold, the platform publishes the "
        "event `billing.budget.breached`, to which a `ze5_webhook` can subscribe.\n\n"
        "The period is always monthly. The billing service has no update call, so every change "
        "replaces the budget. Import takes the budget id.";
    // Both configurable attributes, `amount_cents` and `currency`, carry RequiresReplace. One
    // added without it could be planned as an in-place change, which OnUpdate can only answer with
    // an error.
    resp.schema.attributes = {
        {.name = "id", .type = str, .computed = true, .description = "The platform's budget id (`budget_id`).",
         .plan_modifiers = {tf::UseStateForUnknown()}},
        {.name = "amount_cents", .type = tf::Type::Number(), .required = true,
         .description = "The monthly threshold in cents of the currency. A change replaces the budget.",
         .plan_modifiers = {tf::RequiresReplace()}},
        {.name = "currency", .type = str, .optional = true, .computed = true,
         .description = "The currency, e.g. `EUR`; unset, the platform's configured currency (which the "
                        "state then holds; `\"\"` is refused). A change replaces the budget.",
         .plan_modifiers = {tf::RequiresReplace()},
         // An empty currency is sent as none and the platform's comes back.
         .validators = {tf::NotEmpty()}},
        {.name = "period", .type = str, .computed = true,
         .description = "The budget period as the platform reports it (`monthly`)."},
        {.name = "project_id", .type = str, .computed = true,
         .description = "The project the budget covers: the caller's project, chosen by the platform.",
         .plan_modifiers = {tf::UseStateForUnknown()}},
        {.name = "last_breached_period", .type = str, .computed = true,
         .description = "The last month in which the budget was breached (year and month, e.g. `2026-11`); "
                        "null when never. Changes on the platform's side and shows at the next refresh."},
        {.name = "created_at", .type = str, .computed = true, .description = "The creation time.",
         .plan_modifiers = {tf::UseStateForUnknown()}},
    };
  }

  // Only the amount and currency are sent; period, project and creation time come out of the
  // answer, so no read-back follows.
  void OnCreate(const Context& ctx, const tf::CreateRequest&, budgetModel& m, tf::CreateResponse& resp) override {
    // An unset currency is sent as none: the platform's own applies.
    auto made = client_->BudgetCreate(ctx, m.amount_cents.Get(), m.currency.Get());
    // The platform assigns the id, so without a readable answer there is nothing to track and no
    // state is written. For 5000 the error names the object as "budget of 5000 cents", to help
    // find it in the list and import it.
    if (!made)
      return CreateAnswerLost(resp.diags, "Error creating budget", made.error(), TypeName(),
                              "budget of " + std::to_string(m.amount_cents.Get()) + " cents",
                              "GET /v1/budgets lists the budgets with their ids");
    // applyBudget leaves `id` alone, so it has to be set here before the state is written.
    m.id = tf::String(made->BudgetID);
    applyBudget(m, *made);
    resp.state.Set(m, resp.diags);
  }

  void OnRead(const Context& ctx, budgetModel& m, tf::ReadResponse& resp) override {
    auto got = client_->BudgetGet(ctx, m.id.Get());
    // An empty answer removes the budget from state without an error; a failed call adds the error
    // and returns before state is written.
    if (!ReadFound(got, resp, "Error reading budget")) return;
    applyBudget(m, **got);
    resp.state.Set(m, resp.diags);
  }

  void OnUpdate(const Context&, const tf::UpdateRequest&, budgetModel&, budgetModel&,
                tf::UpdateResponse& resp) override {
    // Replaces the base class's default message with the one for services that have no update
    // call.
    NoUpdateCall(resp.diags);
  }

  void OnDelete(const Context& ctx, budgetModel& m, tf::DeleteResponse& resp) override {
    // A 404 counts as success, so repeating a destroy is harmless. The result can be ignored
    // because nothing follows, and any other failure is already in the diagnostics.
    DeleteGone(client_->BudgetDelete(ctx, m.id.Get()), resp.diags, "Error deleting budget");
  }
};

}  // namespace

std::unique_ptr<tf::Resource> NewBudgetResource() { return std::make_unique<budgetResource>(); }

}  // namespace ze5::provider
