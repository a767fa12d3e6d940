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

}  // namespace
}  // namespace ze5::e2e
