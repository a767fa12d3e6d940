// A network, a router or a router interface that goes away behind the host's back: the next
// plan creates it again (and only it), the apply does, and the plan after that is empty.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "network_fixture.h"

namespace ze5::e2e {
namespace {

using ::testing::HasSubstr;

struct Outside {
  const char* name;
  std::string config;
  std::string address;
  std::function<void(NetworkStore&)> drop;
  // Whether the object is back on the platform after the apply.
  std::function<bool(const NetworkStore&)> back;
};

class TerraformOutside : public NetworkHost, public ::testing::WithParamInterface<Outside> {};

TEST_P(TerraformOutside, IsCreatedAgain) {
  const Outside& c = GetParam();
  Configure(c.config);
  Outcome made = Apply();
  ASSERT_EQ(made.exit_code, 0) << made.All();
  c.drop(store);
  ASSERT_FALSE(c.back(store));

  // The apply shows its plan first.
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  EXPECT_THAT(applied.out, HasSubstr(c.address + " will be created"));
  EXPECT_THAT(applied.out, HasSubstr("Plan: 1 to add, 0 to change, 0 to destroy."));
  EXPECT_TRUE(c.back(store));
  ExpectNoChanges();
}

INSTANTIATE_TEST_SUITE_P(
    Networking, TerraformOutside,
    ::testing::Values(
        Outside{"Network", NetworkBlock("app", "app", "10.0.1.0/24"), "ze5_network.app",
                [](NetworkStore& s) { s.DropNetwork("net-1"); },
                [](const NetworkStore& s) {
                  const nlohmann::json n = s.Network("net-2");
                  return n.is_object() && n["subnets"] == nlohmann::json{"subnet-2"};
                }},
        Outside{"Router", RouterBlock("edge", "edge"), "ze5_router.edge",
                [](NetworkStore& s) { s.DropRouter("router-1"); },
                [](const NetworkStore& s) { return !s.Router("router-2").is_null(); }},
        Outside{"RouterInterface", JoinedBlocks("app"), "ze5_router_interface.x",
                [](NetworkStore& s) { s.DropInterface("router-1", "subnet-1"); },
                [](const NetworkStore& s) { return s.InterfacePort("router-1", "subnet-1") == "port-2"; }}),
    [](const auto& info) { return std::string(info.param.name); });

// The inline subnet deleted outside (it takes the interface's port with it): the refresh reads
// the network without it, the plan makes it again on the same network, in place, and the
// interface that reads `subnet_ids[0]` is planned anew; one apply does both, and the destroy
// after it removes everything.
using TerraformSubnetOutside = NetworkHost;

TEST_F(TerraformSubnetOutside, InlineSubnetDeletedOutsideIsMadeAgainInPlace) {
  Configure(JoinedBlocks("app"));
  Outcome made = Apply();
  ASSERT_EQ(made.exit_code, 0) << made.All();
  const std::string network = Values("ze5_network.app")["id"];
  const std::string subnet = Values("ze5_network.app")["subnet_ids"][0];
  store.DropSubnet(subnet);

  Outcome plan = Plan();
  EXPECT_EQ(plan.exit_code, 2) << plan.All();
  EXPECT_THAT(plan.out, HasSubstr("ze5_network.app will be updated in-place"));
  EXPECT_THAT(plan.out, HasSubstr("+ cidr"));
  EXPECT_THAT(plan.out, HasSubstr("ze5_router_interface.x will be created"));
  EXPECT_THAT(plan.out, HasSubstr("Plan: 1 to add, 1 to change, 0 to destroy."));
  EXPECT_THAT(plan.out, ::testing::Not(HasSubstr("must be replaced")));

  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  EXPECT_THAT(applied.All(), ::testing::Not(HasSubstr("inconsistent")));
  const nlohmann::json n = Values("ze5_network.app");
  EXPECT_EQ(n["id"], network);
  EXPECT_EQ(n["cidr"], "10.0.1.0/24");
  ASSERT_EQ(n["subnet_ids"].size(), 1u);
  const std::string again = n["subnet_ids"][0];
  EXPECT_NE(again, subnet);
  EXPECT_EQ(store.Subnet(again)["cidr"], "10.0.1.0/24");
  EXPECT_EQ(store.Subnet(again)["name"], "app-subnet");
  EXPECT_EQ(Values("ze5_router_interface.x")["subnet_id"], again);
  ExpectNoChanges();

  Destroy();
  EXPECT_TRUE(store.Empty());
}

// A network imported without its CIDR, configured with the one its subnet has: the apply takes
// that subnet as its own, in place and without a call that makes anything, and the destroy
// removes it with the network.
TEST_F(TerraformSubnetOutside, ImportedNetworkTakesItsSubnetOfTheConfiguredCIDR) {
  Configure(NetworkBlock("app", "app", "10.0.1.0/24"));
  ASSERT_EQ(Apply().exit_code, 0);
  const std::string subnet = Values("ze5_network.app")["subnet_ids"][0];
  ASSERT_EQ(ImportFresh("ze5_network.app", "net-1").exit_code, 0);
  EXPECT_TRUE(Values("ze5_network.app")["cidr"].is_null());

  const std::size_t mark = fake.api.Requests().size();
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  EXPECT_THAT(applied.out, HasSubstr("0 added, 1 changed, 0 destroyed"));
  EXPECT_TRUE(Changes(mark).empty()) << ::testing::PrintToString(Changes(mark));
  EXPECT_EQ(Values("ze5_network.app")["cidr"], "10.0.1.0/24");
  EXPECT_EQ(Values("ze5_network.app")["subnet_ids"], nlohmann::json({subnet}));
  ExpectNoChanges();

  Destroy();
  EXPECT_TRUE(store.Empty());
}

}  // namespace
}  // namespace ze5::e2e
