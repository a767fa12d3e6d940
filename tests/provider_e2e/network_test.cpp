// ze5_network in front of the real host: create with its inline subnet, a rename that is an
// in-place update, import into a fresh state, a destroy that removes the subnet first, and a
// network deleted behind the host's back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "network_fixture.h"

namespace ze5::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using TerraformNetwork = NetworkHost;

TEST_F(TerraformNetwork, RenameIsAnUpdateAndDestroyRemovesTheSubnetFirst) {
  Configure(Network("app", "app", "10.0.1.0/24"));
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  EXPECT_EQ(Values("ze5_network.app")["subnet_ids"], (nlohmann::json{"subnet-1"}));
  EXPECT_EQ(store.Subnet("subnet-1")["name"], "app-subnet");
  Outcome same = Plan();
  EXPECT_EQ(same.exit_code, 0) << same.All();

  Configure(Network("app", "app2", "10.0.1.0/24"));
  Outcome renamed = Apply();
  ASSERT_EQ(renamed.exit_code, 0) << renamed.All();
  EXPECT_THAT(renamed.out, HasSubstr("ze5_network.app will be updated in-place"));
  EXPECT_THAT(renamed.out, Not(HasSubstr("must be replaced")));
  EXPECT_EQ(store.Network("net-1")["name"], "app2");
  EXPECT_EQ(Values("ze5_network.app")["subnet_ids"], (nlohmann::json{"subnet-1"}));
  Outcome after = Plan();
  EXPECT_EQ(after.exit_code, 0) << after.All();

  const std::size_t mark = Mark();
  Outcome destroyed = dir.Terraform({"destroy", "-auto-approve"});
  ASSERT_EQ(destroyed.exit_code, 0) << destroyed.All();
  EXPECT_THAT(Changes(mark), ElementsAre("DELETE subnets/subnet-1", "DELETE networks/net-1"));
  EXPECT_TRUE(store.Empty());
}

// An import knows no CIDR, so the configuration that matches it has none.
TEST_F(TerraformNetwork, ImportIntoAFreshStatePlansNothing) {
  Configure(Network("app", "app"));
  ASSERT_EQ(Apply().exit_code, 0);
  const nlohmann::json created = Values("ze5_network.app");
  Outcome imported = ImportFresh("ze5_network.app", "net-1");
  ASSERT_EQ(imported.exit_code, 0) << imported.All();
  EXPECT_EQ(Values("ze5_network.app"), created);
  Outcome plan = Plan();
  EXPECT_EQ(plan.exit_code, 0) << plan.All();
  ASSERT_EQ(dir.Terraform({"destroy", "-auto-approve"}).exit_code, 0);
  EXPECT_TRUE(store.Empty());
}

TEST_F(TerraformNetwork, DeletedOutsideIsCreatedAgain) {
  Configure(Network("app", "app", "10.0.1.0/24"));
  ASSERT_EQ(Apply().exit_code, 0);
  store.DropNetwork("net-1");

  Outcome plan = Plan();
  EXPECT_EQ(plan.exit_code, 2) << plan.All();
  EXPECT_THAT(plan.out, HasSubstr("ze5_network.app will be created"));
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  EXPECT_EQ(Values("ze5_network.app")["id"], "net-2");
  EXPECT_EQ(Values("ze5_network.app")["subnet_ids"], (nlohmann::json{"subnet-2"}));
  EXPECT_EQ(store.Network("net-2")["subnets"], (nlohmann::json{"subnet-2"}));
  Outcome after = Plan();
  EXPECT_EQ(after.exit_code, 0) << after.All();
}

}  // namespace
}  // namespace ze5::e2e
