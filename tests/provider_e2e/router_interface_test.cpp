// ze5_router_interface in front of the real host: create with the port found among the
// router's ports, import by "<router_id>/<subnet_id>" into a fresh state, refused import ids,
// and a network rename that leaves the interface alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "generated_config.h"
#include "network_fixture.h"

namespace ze5::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using TerraformRouterInterface = NetworkHost;

// The network and the router live in a configuration of their own, so that the interface's
// import into a fresh state is the only import.
TEST_F(TerraformRouterInterface, LifecycleWithPortDiscoveryAndImport) {
  TerraformDir base;
  base.WriteConfig(Provider() + NetworkBlock("app", "app", "10.0.1.0/24") + RouterBlock("edge", "edge"));
  Outcome made = base.Terraform({"apply", "-auto-approve"});
  ASSERT_EQ(made.exit_code, 0) << made.All();

  store.SetInterfaceAnswersPort(false);
  Configure(InterfaceBlock("x", "\"router-1\"", "\"subnet-1\""));
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  const nlohmann::json v = Values("ze5_router_interface.x");
  EXPECT_EQ(v["id"], "router-1/subnet-1");
  EXPECT_EQ(v["port_id"], "port-1");
  EXPECT_EQ(store.InterfacePort("router-1", "subnet-1"), "port-1");
  const auto listed = fake.api.Requests("GET", kPorts);
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed.front().query, "device_id=router-1");
  ExpectNoChanges();

  Outcome imported = ImportFresh("ze5_router_interface.x", "router-1/subnet-1");
  ASSERT_EQ(imported.exit_code, 0) << imported.All();
  ExpectGeneratedConfigPlans(Provider(), {{"ze5_router_interface.x", "router-1/subnet-1"}});
  EXPECT_EQ(Values("ze5_router_interface.x"), v);
  ExpectNoChanges();

  EXPECT_THAT(Destroy(), ElementsAre("PUT routers/router-1/remove_router_interface"));
  EXPECT_EQ(store.InterfacePort("router-1", "subnet-1"), "");
  ASSERT_EQ(base.Terraform({"destroy", "-auto-approve"}).exit_code, 0);
  EXPECT_TRUE(store.Empty());
}

TEST_F(TerraformRouterInterface, ImportWantsRouterAndSubnet) {
  Configure(InterfaceBlock("x", "\"router-1\"", "\"subnet-1\""));
  // The unit tests take every form; through the host, one without "/" and one with an empty part.
  for (const std::string id : {"router-1", "router-1/"}) {
    SCOPED_TRACE(id);
    Outcome imported = dir.Terraform({"import", "ze5_router_interface.x", id});
    EXPECT_EQ(imported.exit_code, 1) << imported.All();
    EXPECT_THAT(imported.err, HasSubstr("Invalid import id"));
    EXPECT_THAT(imported.err,
                HasSubstr("ze5_router_interface import wants <router_id>/<subnet_id>, got \"" + id + "\""));
  }
  EXPECT_TRUE(Values("ze5_router_interface.x").is_null());
}

// The interface's subnet comes from the network's subnet_ids, which a rename cannot change.
TEST_F(TerraformRouterInterface, ARenamedNetworkKeepsItsInterface) {
  Configure(JoinedBlocks("app"));
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  EXPECT_EQ(Values("ze5_router_interface.x")["id"], "router-1/subnet-1");
  EXPECT_EQ(Values("ze5_router_interface.x")["port_id"], "port-1");
  ExpectNoChanges();

  // The apply shows its plan first.
  Configure(JoinedBlocks("app2"));
  Outcome renamed = Apply();
  ASSERT_EQ(renamed.exit_code, 0) << renamed.All();
  EXPECT_THAT(renamed.out, HasSubstr("ze5_network.app will be updated in-place"));
  EXPECT_THAT(renamed.out, HasSubstr("Plan: 0 to add, 1 to change, 0 to destroy."));
  EXPECT_THAT(renamed.out, Not(HasSubstr("must be replaced")));
  EXPECT_EQ(store.InterfacePort("router-1", "subnet-1"), "port-1");
  ExpectNoChanges();

  // The interface goes first; the network's subnet and the router then go in either order.
  const auto calls = Destroy();
  const auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
  const auto end = static_cast<std::ptrdiff_t>(calls.size());
  ASSERT_LT(at("DELETE networks/net-1"), end) << ::testing::PrintToString(calls);
  ASSERT_LT(at("DELETE routers/router-1"), end) << ::testing::PrintToString(calls);
  EXPECT_EQ(at("PUT routers/router-1/remove_router_interface"), 0) << ::testing::PrintToString(calls);
  EXPECT_LT(at("DELETE subnets/subnet-1"), at("DELETE networks/net-1"));
  EXPECT_TRUE(store.Empty());
}

}  // namespace
}  // namespace ze5::e2e
