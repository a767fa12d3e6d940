// ze5_workload_identity in front of the real host: create on a cluster, import into a fresh
// state, a configuration deleted behind the host's back, destroy. After every apply the host's
// own plan must be empty.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "generated_config.h"
#include "edge_fixture.h"

namespace ze5::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string IdentityBlock(const std::string& cluster) {
  return "resource \"ze5_workload_identity\" \"k8s\" {\n  cluster_id = \"" + cluster + "\"\n}\n";
}

class TerraformWorkloadIdentity : public EdgeHost {
 protected:
  // k8s-7 is the one cluster this fixture adds, so the refusal of k8s-404 below rests on its
  // absence here.
  void SetUp() override {
    EdgeHost::SetUp();
    edge.AddCluster("k8s-7");
  }
  std::vector<std::string> Calls(std::size_t mark = 0) const { return ChangesUnder(kWorkloadIdentities, mark); }
};

TEST_F(TerraformWorkloadIdentity, CreateImportDeletedOutsideDestroy) {
  Configure(IdentityBlock("k8s-7"));
  Outcome made = Apply();
  ASSERT_EQ(made.exit_code, 0) << made.All();
  nlohmann::json wi = Values("ze5_workload_identity.k8s");
  nlohmann::json platform = edge.Identity("wi-1");
  // The platform's record also carries project_id, which the resource's state does not hold. With
  // it erased, the two objects can be compared whole, so an attribute missing or added on either
  // side fails the test.
  platform.erase("project_id");
  EXPECT_EQ(wi, platform);
  ExpectNoChanges();

  Outcome imported = ImportFresh("ze5_workload_identity.k8s", "wi-1");
  ASSERT_EQ(imported.exit_code, 0) << imported.All();
  ExpectGeneratedConfigPlans(Provider(), {{"ze5_workload_identity.k8s", "wi-1"}});
  EXPECT_EQ(Values("ze5_workload_identity.k8s"), wi);
  ExpectNoChanges();

  edge.DropIdentity("wi-1");
  Outcome plan = Plan();
  // Exit code 2 is Terraform's detailed code for a plan that holds changes; 1 would be an error. A
  // vanished object must therefore read as gone, not as a failed refresh.
  EXPECT_EQ(plan.exit_code, 2) << plan.All();
  EXPECT_THAT(plan.out, HasSubstr("ze5_workload_identity.k8s will be created"));
  Outcome again = Apply();
  ASSERT_EQ(again.exit_code, 0) << again.All();
  // The new id shows that a second identity was made and that the state let go of wi-1.
  EXPECT_EQ(Values("ze5_workload_identity.k8s")["id"], "wi-2");
  ExpectNoChanges();

  // Counted after the applies, so that their own creating calls stay out of the list checked
  // below.
  const std::size_t mark = fake.api.Requests().size();
  Outcome destroyed = dir.Terraform({"destroy", "-auto-approve"});
  ASSERT_EQ(destroyed.exit_code, 0) << destroyed.All();
  EXPECT_THAT(Calls(mark), ElementsAre("DELETE /wi-2"));
  EXPECT_TRUE(edge.Empty());
}

TEST_F(TerraformWorkloadIdentity, UnknownClusterOrImportIdLeavesNothing) {
  Configure(IdentityBlock("k8s-404"));
  Outcome refused = Apply();
  EXPECT_EQ(refused.exit_code, 1) << refused.All();
  EXPECT_THAT(refused.err, HasSubstr("Create workload identity"));
  EXPECT_THAT(refused.err, HasSubstr("cluster k8s-404 not found (HTTP 404)"));
  EXPECT_TRUE(Values("ze5_workload_identity.k8s").is_null());

  Configure(IdentityBlock("k8s-7"));
  // Terraform imports only into a resource block that the configuration declares, hence the valid
  // block configured first, although this import has to fail.
  Outcome imported = dir.Terraform({"import", "ze5_workload_identity.k8s", "wi-9"});
  EXPECT_EQ(imported.exit_code, 1) << imported.All();
  EXPECT_THAT(imported.err, HasSubstr("workload identity wi-9 not found"));
  EXPECT_TRUE(edge.Empty());
}

}  // namespace
}  // namespace ze5::e2e
