// ze5_budget in front of the real host: create in the platform's currency, a breach that
// reaches the state at the next refresh without planning anything, import into a fresh state,
// a new currency that replaces the budget, a budget deleted behind the host's back, and an
// amount the platform refuses. After every apply the host's own plan must be empty.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "generated_config.h"
#include "w7_fixture.h"

namespace ze5::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// One budget "monthly" of `cents`, with `extra` attribute lines.
std::string BudgetBlock(const std::string& cents, const std::string& extra = "") {
  return "resource \"ze5_budget\" \"monthly\" {\n  amount_cents = " + cents + "\n" + extra + "}\n";
}

class TerraformBudget : public W7Host {
 protected:
  std::vector<std::string> Calls(std::size_t mark = 0) const { return ChangesUnder(kBudgets, mark); }
};

TEST_F(TerraformBudget, CreateBreachImportReplaceDestroy) {
  Configure(BudgetBlock("50000"));
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  auto posted = fake.api.Requests("POST", kBudgets);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(posted[0].body), (nlohmann::json{{"amount_cents", 50000}, {"period", "monthly"}}));
  nlohmann::json made = Values("ze5_budget.monthly");
  EXPECT_EQ(made["id"], "bud-1");
  EXPECT_EQ(made["amount_cents"], 50000);
  EXPECT_EQ(made["currency"], kPlatformCurrency);
  EXPECT_EQ(made["period"], "monthly");
  EXPECT_EQ(made["project_id"], "p1");
  EXPECT_TRUE(made["last_breached_period"].is_null());
  ExpectNoChanges();

  // The breach changes nothing the configuration says; the next refresh stores the month.
  w7.BreachBudget("bud-1", "2026-12");
  ExpectNoChanges();
  ASSERT_EQ(Apply().exit_code, 0);
  made = Values("ze5_budget.monthly");
  EXPECT_EQ(made["last_breached_period"], "2026-12");

  Outcome imported = ImportFresh("ze5_budget.monthly", "bud-1");
  ASSERT_EQ(imported.exit_code, 0) << imported.All();
  ExpectGeneratedConfigPlans(Provider(), {{"ze5_budget.monthly", "bud-1"}});
  EXPECT_EQ(Values("ze5_budget.monthly"), made);
  ExpectNoChanges();

  Configure(BudgetBlock("50000", "  currency = \"USD\"\n"));
  const std::size_t mark = fake.api.Requests().size();
  Outcome replaced = Apply();
  ASSERT_EQ(replaced.exit_code, 0) << replaced.All();
  EXPECT_THAT(replaced.out, HasSubstr("ze5_budget.monthly must be replaced"));
  EXPECT_THAT(Calls(mark), ElementsAre("DELETE /bud-1", "POST "));
  EXPECT_EQ(w7.Budget("bud-2")["currency"], "USD");
  EXPECT_TRUE(Values("ze5_budget.monthly")["last_breached_period"].is_null());
  ExpectNoChanges();

  const std::size_t before = fake.api.Requests().size();
  Outcome destroyed = dir.Terraform({"destroy", "-auto-approve"});
  ASSERT_EQ(destroyed.exit_code, 0) << destroyed.All();
  EXPECT_THAT(Calls(before), ElementsAre("DELETE /bud-2"));
  EXPECT_TRUE(w7.Empty());
}

TEST_F(TerraformBudget, DeletedOutsideIsMadeAgainAndARefusalLeavesNothing) {
  Configure(BudgetBlock("50000", "  currency = \"EUR\"\n"));
  ASSERT_EQ(Apply().exit_code, 0);
  w7.DropBudget("bud-1");
  Outcome again = Apply();
  ASSERT_EQ(again.exit_code, 0) << again.All();
  EXPECT_THAT(again.out, HasSubstr("ze5_budget.monthly will be created"));
  EXPECT_EQ(Values("ze5_budget.monthly")["id"], "bud-2");
  ExpectNoChanges();

  // A zero amount is refused: the old budget is gone with the replacement, no new one is made.
  Configure(BudgetBlock("0", "  currency = \"EUR\"\n"));
  Outcome refused = Apply();
  EXPECT_EQ(refused.exit_code, 1) << refused.All();
  EXPECT_THAT(refused.err, HasSubstr("Error creating budget"));
  EXPECT_THAT(refused.err, HasSubstr("Input should be greater than 0 (HTTP 422)"));
  EXPECT_TRUE(w7.Empty());
  EXPECT_TRUE(Values("ze5_budget.monthly").is_null());
}

}  // namespace
}  // namespace ze5::e2e
