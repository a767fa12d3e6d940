// Objects the platform is still working on, in front of the real host: one being deleted
// (elsewhere, or by a destroy the user interrupted) reads as gone, so the next plan makes it
// again, and a create of its name waits for it to go; one busy with an earlier write (made
// elsewhere, the platform holding it for a few seconds) is waited for, then written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <functional>
#include <thread>

#include "compute_fixture.h"
#include "factory_fixture.h"
#include "loadbalancer_store.h"
#include "network_fixture.h"
#include "security_group_store.h"

namespace ze5::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// How long the platform holds an object busy: longer than the host's plan before the write,
// so that the write meets the object still busy.
constexpr auto kHold = 6s;

bool Eventually(const std::function<bool()>& ready) {
  const auto until = std::chrono::steady_clock::now() + 1min;
  while (std::chrono::steady_clock::now() < until) {
    if (ready()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

class BusyCompute : public ComputeTest {
 protected:
  void ExpectPlansCreate(const std::string& address) const {
    Outcome plan = Plan();
    EXPECT_EQ(plan.exit_code, 2) << plan.All();
    EXPECT_THAT(plan.out, HasSubstr(address + " will be created"));
  }
  void ExpectNoChanges() const {
    Outcome plan = Plan();
    EXPECT_EQ(plan.exit_code, 0) << plan.All();
  }
};

TEST_F(BusyCompute, ObjectsBeingDeletedElsewhereReadAsGoneAndAreMadeAgain) {
  Configure(ServerBlock("web", "fl-small") + VolumeBlock("data", 10) + SnapshotBlock("s1"));
  ASSERT_EQ(Apply().exit_code, 0);
  ASSERT_EQ(Values("ze5_volume_snapshot.snap")["id"], "snap-1");

  // The snapshot first (the volume cannot go while it has one), then the volume, the server.
  store.DeleteSnapshotElsewhere("snap-1", 1h);
  ExpectPlansCreate("ze5_volume_snapshot.snap");
  store.SoftDeleteServer("srv-1");
  Outcome plan = Plan();
  EXPECT_THAT(plan.out, HasSubstr("ze5_server.web will be created"));
  EXPECT_THAT(plan.out, HasSubstr("ze5_volume_snapshot.snap will be created"));

  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  EXPECT_EQ(Values("ze5_server.web")["id"], "srv-2");
  EXPECT_EQ(Values("ze5_volume_snapshot.snap")["id"], "snap-2");
  ExpectNoChanges();

  store.DeleteVolumeElsewhere("vol-1", 1h);
  Outcome volume = Plan();
  EXPECT_THAT(volume.out, HasSubstr("ze5_volume.data will be created"));
}

// A resize made elsewhere is under way (RESIZE); the configuration asks for the
// flavor it goes to. The apply waits for it, confirms it and succeeds.
TEST_F(BusyCompute, AResizeUnderWayIsWaitedForThenConfirmed) {
  Configure(ServerBlock("web", "fl-small"));
  ASSERT_EQ(Apply().exit_code, 0);
  Configure(ServerBlock("web", "fl-large"));
  store.ResizeElsewhere("srv-1", "fl-large", kHold);
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  EXPECT_EQ(store.Server("srv-1")["status"], "ACTIVE");
  EXPECT_EQ(store.Server("srv-1")["flavor"]["original_name"], "m1.large");
  EXPECT_EQ(Values("ze5_server.web")["flavor_id"], "fl-large");
  // The platform's resize was confirmed, not sent again.
  std::vector<std::string> actions;
  for (const auto& r : fake.api.Requests("POST", kServers + "/srv-1/action")) actions.push_back(r.body);
  EXPECT_THAT(actions, ElementsAre(R"({"confirmResize":null})"));
  ExpectNoChanges();
}

TEST_F(BusyCompute, AnExtendUnderWayIsWaitedForThenTheVolumeGrows) {
  Configure(VolumeBlock("data", 10));
  ASSERT_EQ(Apply().exit_code, 0);
  Configure(VolumeBlock("data", 30));
  store.ExtendElsewhere("vol-1", 20, kHold);
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  EXPECT_EQ(store.Volume("vol-1")["size"], 30);
  EXPECT_EQ(store.Volume("vol-1")["status"], "available");
  EXPECT_EQ(Values("ze5_volume.data")["size_gb"], 30);
  ExpectNoChanges();
}

class BusyLoadBalancer : public NetworkHost {
 protected:
  static std::string Block(const std::string& description) {
    return "resource \"ze5_loadbalancer\" \"lb\" {\n  name = \"web\"\n  vip_subnet_id = \"subnet-1\"\n"
           "  description = \"" + description + "\"\n  internet_facing = false\n  manage_security_group = false\n}\n";
  }

  LoadBalancerStore lbs{fake.api, 0};
  SecurityGroupStore groups{fake.api};
};

TEST_F(BusyLoadBalancer, ADescriptionWrittenWhileAnOutsideUpdateIsPendingWaitsAndLands) {
  Configure(Block("one"));
  ASSERT_EQ(Apply().exit_code, 0);
  Configure(Block("two"));
  lbs.UpdateElsewhere("lb-1", "outside", kHold);
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  EXPECT_EQ(lbs.LoadBalancer("lb-1")["description"], "two");
  EXPECT_EQ(lbs.LoadBalancer("lb-1")["provisioning_status"], "ACTIVE");
}

TEST_F(BusyLoadBalancer, ABalancerDeletedElsewhereReadsAsGoneAndItsDestroyWaitsForIt) {
  Configure(Block("one"));
  ASSERT_EQ(Apply().exit_code, 0);
  lbs.DeleteElsewhere("lb-1", 1h);
  Outcome plan = Plan();
  EXPECT_EQ(plan.exit_code, 2) << plan.All();
  EXPECT_THAT(plan.out, HasSubstr("ze5_loadbalancer.lb will be created"));

  // The destroy: its refresh drops the going balancer; nothing is left to do.
  Outcome destroyed = dir.Terraform({"destroy", "-auto-approve"});
  EXPECT_EQ(destroyed.exit_code, 0) << destroyed.All();
  EXPECT_TRUE(dir.Terraform({"state", "list"}).out.empty());
  lbs.Drop("lb-1");

  // A destroy that does not refresh meets the balancer still PENDING_DELETE: it waits for it
  // to go instead of sending a delete the service refuses.
  dir.RemoveFile("terraform.tfstate");
  Configure(Block("one"));
  ASSERT_EQ(Apply().exit_code, 0);
  const std::string id = Values("ze5_loadbalancer.lb")["id"];
  lbs.DeleteElsewhere(id, kHold);
  Outcome waited = dir.Terraform({"destroy", "-auto-approve", "-refresh=false"});
  EXPECT_EQ(waited.exit_code, 0) << waited.All();
  EXPECT_TRUE(fake.api.Requests("DELETE", kLoadBalancers + "/" + id).empty());
  EXPECT_TRUE(lbs.LoadBalancer(id).is_null());
  EXPECT_TRUE(lbs.Empty());
}

class GoingFactory : public FactoryHost {
 protected:
  static std::string AsgBlock() {
    return "resource \"ze5_asg\" \"g\" {\n  name = \"web\"\n  flavor = \"m1.small\"\n  image = \"ubuntu-24.04\"\n"
           "  min = 1\n  max = 2\n}\n";
  }
  static std::string ClusterBlock() { return "resource \"ze5_cluster\" \"c\" {\n  name = \"kube\"\n}\n"; }
};

// Deleted elsewhere and still draining: the plan makes it again, and the create waits for the
// old one to free the name.
TEST_F(GoingFactory, AGroupOrClusterBeingTornDownIsMadeAgainOnceItsNameIsFree) {
  Configure(AsgBlock() + ClusterBlock());
  ASSERT_EQ(Apply().exit_code, 0);
  factory.DeleteAsgElsewhere("web", 3);
  factory.DeleteClusterElsewhere("kube", 3);
  Outcome plan = Plan();
  EXPECT_EQ(plan.exit_code, 2) << plan.All();
  EXPECT_THAT(plan.out, HasSubstr("ze5_asg.g will be created"));
  EXPECT_THAT(plan.out, HasSubstr("ze5_cluster.c will be created"));

  const std::size_t mark = Mark();
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  EXPECT_EQ(factory.Asg("web")["status"], "active");
  EXPECT_EQ(factory.Cluster("kube")["phase"], "Ready");
  // Each create was refused once while the old one drained, then sent again.
  int asg_posts = 0, cluster_posts = 0;
  for (const std::string& c : FactoryChanges(mark)) {
    asg_posts += c.starts_with("POST /v1/asgs ");
    cluster_posts += c.starts_with("POST /v1/clusters ");
  }
  EXPECT_EQ(asg_posts, 2);
  EXPECT_EQ(cluster_posts, 2);
  Outcome same = Plan();
  EXPECT_EQ(same.exit_code, 0) << same.All();
}

// One Ctrl-C while the destroy waits for the teardown: the host keeps the objects, and the
// next plan does not call the platform's going objects "No changes".
TEST_F(GoingFactory, AnInterruptedTeardownIsNotReadAsNoChanges) {
  for (const std::string& block : {AsgBlock(), ClusterBlock()}) {
    SCOPED_TRACE(block);
    Configure(block);
    ASSERT_EQ(Apply().exit_code, 0);
    factory.SetDrainLookups(1000);
    factory.SetTeardownLookups(1000);
    const std::size_t mark = Mark();
    Outcome interrupted = dir.TerraformWhile({"destroy", "-auto-approve"}, [&](int host_pid) {
      const bool deleting = Eventually([&] {
        for (const std::string& c : FactoryChanges(mark))
          if (c.starts_with("DELETE ")) return true;
        return false;
      });
      EXPECT_TRUE(deleting) << "the destroy never sent its delete";
      std::this_thread::sleep_for(300ms);  // into the wait
      ::kill(host_pid, SIGINT);
    });
    EXPECT_NE(interrupted.exit_code, 0) << interrupted.All();
    EXPECT_THAT(interrupted.All(), HasSubstr("teardown interrupted"));

    Outcome plan = Plan();
    EXPECT_EQ(plan.exit_code, 2) << plan.All();
    EXPECT_THAT(plan.out, Not(HasSubstr("No changes")));
    EXPECT_THAT(plan.out, HasSubstr("will be created"));
    factory.DropAsg("web");
    factory.DropCluster("kube");
    dir.RemoveFile("terraform.tfstate");
  }
}

}  // namespace
}  // namespace ze5::e2e
