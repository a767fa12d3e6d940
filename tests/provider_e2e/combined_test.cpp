// What a first deployment declares, in one configuration that the host applies and destroys
// with ten operations at a time: a network with its subnet, a router on the external network
// with an interface on that subnet, a server on the network with a volume attached, and a
// snapshot of that volume. The compute and networking fakes share one platform.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "compute_fixture.h"
#include "network_fixture.h"

namespace ze5::e2e {
namespace {

using ::testing::HasSubstr;

class TerraformCombined : public ComputeTest {
 protected:
  NetworkStore network{fake.api};
};

TEST_F(TerraformCombined, AppliesPlansEmptyAndDestroysInParallel) {
  network.AddExternalNetwork("public");
  Configure(NetworkBlock("app", "app", "10.0.1.0/24") + RouterBlock("edge", "edge", "public") +
            InterfaceBlock("x", "ze5_router.edge.id", "ze5_network.app.subnet_ids[0]") +
            ServerBlock("web", "fl-small", "  networks  = [ze5_network.app.id]\n") + VolumeBlock("data", 10) +
            AttachmentBlock() +
            // The volume is attached while the snapshot is taken: the service wants force then.
            SnapshotBlock("nightly", "  force     = true\n"));

  Outcome applied = dir.Terraform({"apply", "-auto-approve", "-parallelism=10"});
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  EXPECT_THAT(applied.out, HasSubstr("Apply complete! Resources: 7 added, 0 changed, 0 destroyed."));
  EXPECT_EQ(Values("ze5_server.web")["status"], "ACTIVE");
  EXPECT_EQ(Values("ze5_volume_attachment.att")["volume_id"], Values("ze5_volume.data")["id"]);
  EXPECT_EQ(Values("ze5_router_interface.x")["subnet_id"], Values("ze5_network.app")["subnet_ids"][0]);

  Outcome plan = dir.Terraform({"plan", "-detailed-exitcode", "-parallelism=10"});
  EXPECT_EQ(plan.exit_code, 0) << plan.All();

  Outcome destroyed = dir.Terraform({"destroy", "-auto-approve", "-parallelism=10"});
  ASSERT_EQ(destroyed.exit_code, 0) << destroyed.All();
  EXPECT_THAT(destroyed.out, HasSubstr("Destroy complete! Resources: 7 destroyed."));
  EXPECT_TRUE(store.Empty());
  EXPECT_TRUE(network.Empty());
  EXPECT_TRUE(Addresses().empty());
}

}  // namespace
}  // namespace ze5::e2e
