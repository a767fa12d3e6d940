// ze5_network in front of the real host: create with its inline subnet, a rename that is an
// in-place update, a range the service refuses stopped at plan, import into a fresh state, and a
// destroy that removes the subnet first.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "generated_config.h"
#include "network_fixture.h"

namespace ze5::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using TerraformNetwork = NetworkHost;

TEST_F(TerraformNetwork, RenameIsAnUpdateAndDestroyRemovesTheSubnetFirst) {
  Configure(NetworkBlock("app", "app", "10.0.1.0/24"));
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  EXPECT_EQ(Values("ze5_network.app")["subnet_ids"], (nlohmann::json{"subnet-1"}));
  EXPECT_EQ(store.Subnet("subnet-1")["name"], "app-subnet");
  ExpectNoChanges();

  Configure(NetworkBlock("app", "app2", "10.0.1.0/24"));
  Outcome renamed = Apply();
  ASSERT_EQ(renamed.exit_code, 0) << renamed.All();
  EXPECT_THAT(renamed.out, HasSubstr("ze5_network.app will be updated in-place"));
  EXPECT_THAT(renamed.out, Not(HasSubstr("must be replaced")));
  EXPECT_EQ(store.Network("net-1")["name"], "app2");
  EXPECT_EQ(Values("ze5_network.app")["subnet_ids"], (nlohmann::json{"subnet-1"}));
  ExpectNoChanges();

  EXPECT_THAT(Destroy(), ElementsAre("DELETE subnets/subnet-1", "DELETE networks/net-1"));
  EXPECT_TRUE(store.Empty());
}

// A range with host bits set is no subnet: the change fails the plan, before the replacement
// would delete the network, and the network stays with its subnet.
TEST_F(TerraformNetwork, ARangeWithHostBitsSetFailsThePlanAndTheNetworkStays) {
  Configure(NetworkBlock("app", "app", "10.0.1.0/24"));
  ASSERT_EQ(Apply().exit_code, 0);
  Configure(NetworkBlock("app", "app", "10.0.2.5/24"));
  const std::size_t mark = fake.api.Requests().size();
  for (bool apply : {false, true}) {
    Outcome refused = apply ? dir.Terraform({"apply", "-auto-approve"}) : Plan();
    EXPECT_EQ(refused.exit_code, 1) << refused.All();
    EXPECT_THAT(refused.err, HasSubstr("10.0.2.0/24"));
  }
  EXPECT_TRUE(Changes(mark).empty());
  EXPECT_EQ(store.Network("net-1")["subnets"].size(), 1u);
  EXPECT_EQ(Values("ze5_network.app")["cidr"], "10.0.1.0/24");
  Configure(NetworkBlock("app", "app", "10.0.1.0/24"));
  ExpectNoChanges();
  EXPECT_THAT(Destroy(), ElementsAre("DELETE subnets/subnet-1", "DELETE networks/net-1"));
}

// An import knows no CIDR, so the configuration that matches it has none.
TEST_F(TerraformNetwork, ImportIntoAFreshStatePlansNothing) {
  Configure(NetworkBlock("app", "app"));
  ASSERT_EQ(Apply().exit_code, 0);
  const nlohmann::json created = Values("ze5_network.app");
  Outcome imported = ImportFresh("ze5_network.app", "net-1");
  ASSERT_EQ(imported.exit_code, 0) << imported.All();
  ExpectGeneratedConfigPlans(Provider(), {{"ze5_network.app", "net-1"}});
  EXPECT_EQ(Values("ze5_network.app"), created);
  ExpectNoChanges();
  EXPECT_THAT(Destroy(), ElementsAre("DELETE networks/net-1"));
  EXPECT_TRUE(store.Empty());
}

}  // namespace
}  // namespace ze5::e2e
