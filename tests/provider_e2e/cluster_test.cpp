// ze5_cluster in front of the real host: create, scale in place, autoscaling on and off, import
// into a fresh state, destroy; a cluster deleted behind the host's back; an autoscaling call
// that fails after the create, which must leave the cluster tracked (not tainted) so that the
// next apply sends only that call; and a version change, which replaces the cluster under the
// same name in one apply. After every apply the host's own plan must be empty.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "generated_config.h"
#include "factory_fixture.h"

namespace ze5::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// One cluster "k" named "c01"; `extra` holds more attribute lines.
std::string ClusterBlock(const std::string& extra) {
  return "resource \"ze5_cluster\" \"k\" {\n  name = \"c01\"\n" + extra + "}\n";
}

const std::string kAutoscaled =
    "  autoscaling_enabled = true\n  autoscaling_min     = 1\n  autoscaling_max     = 4\n";

class TerraformCluster : public FactoryHost {
 protected:
  // Applies `extra`; expects an in-place update that sent exactly `calls`, then an empty plan.
  void UpdateInPlace(const std::string& extra, const std::vector<std::string>& calls) {
    Configure(ClusterBlock(extra));
    const std::size_t mark = Mark();
    Outcome applied = Apply();
    ASSERT_EQ(applied.exit_code, 0) << applied.All();
    EXPECT_THAT(applied.out, HasSubstr("ze5_cluster.k will be updated in-place"));
    EXPECT_THAT(applied.out, Not(HasSubstr("must be replaced")));
    EXPECT_THAT(KnownAfterApply(applied.out), Not(::testing::Contains("namespace")));
    EXPECT_EQ(FactoryChanges(mark), calls);
    ExpectNoChanges();
  }
};

TEST_F(TerraformCluster, ScaleSwitchAutoscalingImportDestroy) {
  Configure(ClusterBlock("  worker_count = 2\n  flavor       = \"m1.large\"\n"));
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  EXPECT_THAT(FactoryChanges(), ElementsAre(R"(POST /v1/clusters {"name":"c01","worker_count":2,"flavor":"m1.large"})"));
  nlohmann::json made = Values("ze5_cluster.k");
  EXPECT_EQ(made["id"], "c01");
  EXPECT_EQ(made["version"], "v1.31.2");
  EXPECT_EQ(made["flavor"], "m1.large");
  EXPECT_EQ(made["worker_count"], 2);
  EXPECT_EQ(made["workers_ready"], 2);
  EXPECT_EQ(made["autoscaling_enabled"], false);
  EXPECT_EQ(made["endpoint"], "c01.k8s.factory.test:6443");
  ExpectNoChanges();

  UpdateInPlace("  worker_count = 3\n  flavor       = \"m1.large\"\n",
                {R"(PATCH /v1/clusters/c01/scale {"worker_count":3})"});
  EXPECT_EQ(factory.Cluster("c01")["workers"]["desired"], 3);

  // The autoscaler takes over the count: worker_count is left unset.
  UpdateInPlace("  flavor = \"m1.large\"\n" + kAutoscaled,
                {R"(PATCH /v1/clusters/c01/autoscaling {"enabled":true,"max":4,"min":1})"});
  EXPECT_EQ(factory.Cluster("c01")["autoscaling"]["enabled"], true);

  // Back to a pinned count in one apply: off first, then the scale the factory now accepts.
  UpdateInPlace("  worker_count = 2\n  flavor       = \"m1.large\"\n",
                {R"(PATCH /v1/clusters/c01/autoscaling {"enabled":false})",
                 R"(PATCH /v1/clusters/c01/scale {"worker_count":2})"});
  EXPECT_EQ(factory.Cluster("c01")["autoscaling"]["enabled"], false);

  // A fresh state cannot learn the flavor, so the configuration leaves it out there.
  Configure(ClusterBlock("  worker_count = 2\n"));
  Outcome imported = ImportFresh("ze5_cluster.k", "c01");
  ASSERT_EQ(imported.exit_code, 0) << imported.All();
  ExpectGeneratedConfigPlans(ProviderBlock(fake.api.URL(), fake.issuer.URL(), dir.path() + "/ca.pem", "  factory_endpoint = \"" + fake.factory.URL() + "\"\n"), {{"ze5_cluster.k", "c01"}});
  nlohmann::json back = Values("ze5_cluster.k");
  EXPECT_EQ(back["id"], "c01");
  EXPECT_TRUE(back["flavor"].is_null());
  EXPECT_EQ(back["worker_count"], 2);
  EXPECT_EQ(back["version"], "v1.31.2");
  ExpectNoChanges();

  // Setting it again is a replacement, as the host plans it.
  Configure(ClusterBlock("  worker_count = 2\n  flavor       = \"m1.large\"\n"));
  Outcome replan = Plan();
  EXPECT_EQ(replan.exit_code, 2) << replan.All();
  EXPECT_THAT(replan.out, HasSubstr("ze5_cluster.k must be replaced"));

  Configure(ClusterBlock("  worker_count = 2\n"));
  const std::size_t mark = Mark();
  Outcome destroyed = dir.Terraform({"destroy", "-auto-approve"});
  ASSERT_EQ(destroyed.exit_code, 0) << destroyed.All();
  EXPECT_THAT(FactoryChanges(mark), ElementsAre("DELETE /v1/clusters/c01"));
  EXPECT_TRUE(factory.Empty());
}

// The factory reports its own floor (0) when none was given. The plan shows the floor as known
// after apply, the apply records it, and nothing is planned or sent afterwards: no destroy and
// create again at every apply.
TEST_F(TerraformCluster, AutoscalingWithoutAFloorAppliesOnceAndStays) {
  const std::string noFloor = "  autoscaling_enabled = true\n  autoscaling_max     = 6\n";
  Configure(ClusterBlock(noFloor));
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  EXPECT_THAT(applied.out, HasSubstr("autoscaling_min     = (known after apply)"));
  EXPECT_THAT(FactoryChanges(), ElementsAre(R"(POST /v1/clusters {"name":"c01"})",
                                            R"(PATCH /v1/clusters/c01/autoscaling {"enabled":true,"max":6})"));
  EXPECT_EQ(Values("ze5_cluster.k")["autoscaling_min"], 0);
  EXPECT_EQ(InstanceStatus("ze5_cluster.k"), "");
  ExpectNoChanges();
  std::size_t mark = Mark();
  Outcome again = Apply();
  ASSERT_EQ(again.exit_code, 0) << again.All();
  EXPECT_THAT(again.out, HasSubstr("No changes."));
  EXPECT_THAT(FactoryChanges(mark), ::testing::IsEmpty());

  // A new ceiling lets the factory choose the floor again; the call carries none.
  UpdateInPlace("  autoscaling_enabled = true\n  autoscaling_max     = 5\n",
                {R"(PATCH /v1/clusters/c01/autoscaling {"enabled":true,"max":5})"});
  EXPECT_EQ(Values("ze5_cluster.k")["autoscaling_min"], 0);

  // Off and a pinned count: a floor of the factory's is then none.
  UpdateInPlace("  worker_count = 2\n", {R"(PATCH /v1/clusters/c01/autoscaling {"enabled":false})",
                                         R"(PATCH /v1/clusters/c01/scale {"worker_count":2})"});
  EXPECT_TRUE(Values("ze5_cluster.k")["autoscaling_min"].is_null());

  // A scale while autoscaling stays off plans nothing about the floor and sends no switch.
  Configure(ClusterBlock("  worker_count = 3\n"));
  Outcome scale = Plan();
  EXPECT_EQ(scale.exit_code, 2) << scale.All();
  EXPECT_THAT(scale.out, Not(HasSubstr("autoscaling_min")));
  UpdateInPlace("  worker_count = 3\n", {R"(PATCH /v1/clusters/c01/scale {"worker_count":3})"});

  // Turning autoscaling on for the existing cluster, again without a floor.
  UpdateInPlace(noFloor, {R"(PATCH /v1/clusters/c01/autoscaling {"enabled":true,"max":6})"});
  EXPECT_EQ(Values("ze5_cluster.k")["autoscaling_min"], 0);
  mark = Mark();
  ASSERT_EQ(Apply().exit_code, 0);
  EXPECT_THAT(FactoryChanges(mark), ::testing::IsEmpty());
  EXPECT_EQ(fake.factory.Requests("POST", kClusters).size(), 1u);
}

TEST_F(TerraformCluster, DeletedOutsideIsMadeAgain) {
  Configure(ClusterBlock("  worker_count = 1\n"));
  ASSERT_EQ(Apply().exit_code, 0);
  factory.DropCluster("c01");
  Outcome plan = Plan();
  EXPECT_EQ(plan.exit_code, 2) << plan.All();
  EXPECT_THAT(plan.out, HasSubstr("ze5_cluster.k will be created"));
  Outcome again = Apply();
  ASSERT_EQ(again.exit_code, 0) << again.All();
  EXPECT_FALSE(factory.Cluster("c01").is_null());
  ExpectNoChanges();
}

TEST_F(TerraformCluster, FailedAutoscalingAfterCreateIsRetriedAloneByTheNextApply) {
  // A ceiling above the project's quota of 6 workers: the factory makes the cluster, then
  // refuses the autoscaling call.
  const std::string config = "  autoscaling_enabled = true\n  autoscaling_max     = 9\n";
  Configure(ClusterBlock(config));
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  EXPECT_THAT(applied.All(), HasSubstr("Warning: Error enabling cluster autoscaling"));
  EXPECT_THAT(applied.All(), HasSubstr("The cluster was created but autoscaling could not be enabled"));
  EXPECT_THAT(applied.All(), HasSubstr("exceeds the project's quota of 6 workers (HTTP 409)"));
  EXPECT_EQ(Values("ze5_cluster.k")["id"], "c01");
  EXPECT_EQ(InstanceStatus("ze5_cluster.k"), "");
  EXPECT_EQ(factory.Cluster("c01")["autoscaling"]["enabled"], false);

  // The next plan finds autoscaling off and switches it on in place.
  Outcome plan = Plan();
  EXPECT_EQ(plan.exit_code, 2) << plan.All();
  EXPECT_THAT(plan.out, HasSubstr("ze5_cluster.k will be updated in-place"));
  EXPECT_THAT(plan.out, HasSubstr("autoscaling_enabled = false -> true"));
  EXPECT_THAT(plan.out, Not(HasSubstr("must be replaced")));

  // Still refused: the apply fails and changes nothing.
  const std::size_t refused_mark = Mark();
  Outcome refused = Apply();
  EXPECT_EQ(refused.exit_code, 1) << refused.All();
  EXPECT_THAT(refused.err, HasSubstr("Error enabling cluster autoscaling"));
  EXPECT_THAT(FactoryChanges(refused_mark), ElementsAre(R"(PATCH /v1/clusters/c01/autoscaling {"enabled":true,"max":9})"));

  // The reason fixed, the next apply sends only the autoscaling call.
  factory.SetWorkerQuota(10);
  UpdateInPlace(config, {R"(PATCH /v1/clusters/c01/autoscaling {"enabled":true,"max":9})"});
  EXPECT_EQ(factory.Cluster("c01")["autoscaling"]["enabled"], true);
  EXPECT_EQ(fake.factory.Requests("POST", kClusters).size(), 1u);
}

TEST_F(TerraformCluster, VersionChangeReplacesTheClusterInOneApplyAndARefusedOneDeletesNothing) {
  Configure(ClusterBlock("  version = \"v1.31.2\"\n"));
  ASSERT_EQ(Apply().exit_code, 0);

  // Outside the form vX.Y.Z: the factory would refuse the new cluster after the old one was
  // deleted. The plan fails before any call.
  Configure(ClusterBlock("  version = \"1.31.4\"\n"));
  std::size_t mark = Mark();
  Outcome refused = Plan();
  EXPECT_EQ(refused.exit_code, 1) << refused.All();
  EXPECT_THAT(refused.err, HasSubstr("Invalid Attribute Value Match"));
  EXPECT_THAT(refused.err, HasSubstr("vX.Y.Z"));
  EXPECT_EQ(Mark(), mark) << "the plan reached the factory";
  EXPECT_EQ(factory.Cluster("c01")["version"], "v1.31.2");

  // The factory keeps the old cluster through two lookups of its teardown and refuses a create
  // of the same name meanwhile; the destroy waits it out, so the create succeeds.
  factory.SetTeardownLookups(2);
  Configure(ClusterBlock("  version = \"v1.31.4\"\n"));
  mark = Mark();
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  EXPECT_THAT(applied.out, HasSubstr("ze5_cluster.k must be replaced"));
  EXPECT_THAT(FactoryChanges(mark),
              ElementsAre("DELETE /v1/clusters/c01", R"(POST /v1/clusters {"name":"c01","version":"v1.31.4"})"));
  EXPECT_EQ(fake.factory.Requests("POST", kClusters).size(), 2u);
  EXPECT_EQ(factory.Cluster("c01")["version"], "v1.31.4");
  EXPECT_EQ(Values("ze5_cluster.k")["version"], "v1.31.4");
  ExpectNoChanges();
}

}  // namespace
}  // namespace ze5::e2e
