// ze5_asg in front of the real host: create with names the factory resolves to ids, the counts
// changed in place (only what differs is sent), import into a fresh state, destroy with the
// teardown waited for; a group deleted behind the host's back; and health checks the plan
// refuses before any call. After every apply the host's own plan must be empty.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "generated_config.h"
#include "factory_fixture.h"

namespace ze5::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// One group "g" named "web" of `flavor` and `image`; `extra` holds more attribute lines.
std::string AsgBlock(const std::string& counts, const std::string& flavor = "m1.small",
                     const std::string& image = "ubuntu-24.04", const std::string& extra = "") {
  return "resource \"ze5_asg\" \"g\" {\n  name   = \"web\"\n  flavor = \"" + flavor + "\"\n  image  = \"" + image +
         "\"\n" + counts + extra + "}\n";
}

class TerraformAsg : public FactoryHost {
 protected:
  // Applies `counts` (with `extra`); expects an in-place update that sent exactly `calls`, then
  // an empty plan.
  void UpdateInPlace(const std::string& counts, const std::string& extra, const std::vector<std::string>& calls) {
    Configure(AsgBlock(counts, "m1.small", "ubuntu-24.04", extra));
    const std::size_t mark = Mark();
    Outcome applied = Apply();
    ASSERT_EQ(applied.exit_code, 0) << applied.All();
    EXPECT_THAT(applied.out, HasSubstr("ze5_asg.g will be updated in-place"));
    EXPECT_THAT(applied.out, Not(HasSubstr("must be replaced")));
    // A change of the counts moves the fleet, not the owner, the creation time or the status.
    for (const char* kept : {"created_at", "project_id", "status"})
      EXPECT_THAT(KnownAfterApply(applied.out), Not(::testing::Contains(kept))) << kept;
    EXPECT_EQ(FactoryChanges(mark), calls);
    ExpectNoChanges();
  }
};

TEST_F(TerraformAsg, ScaleInPlaceImportDestroy) {
  Configure(AsgBlock("  min    = 1\n  max    = 3\n", "m1.small", "ubuntu-24.04", "  user_data = \"#cloud-config\"\n"));
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  EXPECT_THAT(FactoryChanges(),
              ElementsAre(R"(POST /v1/asgs {"name":"web","flavor":"m1.small","image":"ubuntu-24.04","min":1,"max":3,)"
                          R"("user_data":"#cloud-config","health_check":{"type":"nova"},"cooldown_seconds":300})"));
  nlohmann::json made = Values("ze5_asg.g");
  EXPECT_EQ(made["id"], "web");
  // The factory holds ids; the state keeps the names as written, and plans nothing for them.
  EXPECT_EQ(factory.Asg("web")["flavor"], "f-small");
  EXPECT_EQ(made["flavor"], "m1.small");
  EXPECT_EQ(made["image"], "ubuntu-24.04");
  EXPECT_EQ(made["network_id"], "net-project");
  EXPECT_EQ(made["desired"], 1);
  EXPECT_EQ(made["current"], 1);
  EXPECT_EQ(made["status"], "active");
  EXPECT_EQ(made["degraded"], nlohmann::json::array());
  EXPECT_EQ(made["project_id"], "p1");
  ExpectNoChanges();

  // user_data stays in the configuration while the state holds it.
  const std::string user_data = "  user_data = \"#cloud-config\"\n";
  UpdateInPlace("  min     = 2\n  max     = 5\n  desired = 3\n", user_data, {R"(PATCH /v1/asgs/web {"desired":3,"max":5,"min":2})"});
  EXPECT_EQ(factory.Asg("web")["desired"], 3);
  UpdateInPlace("  min     = 2\n  max     = 6\n  desired = 3\n", user_data, {R"(PATCH /v1/asgs/web {"max":6})"});
  EXPECT_EQ(factory.Asg("web")["max"], 6);

  // A fresh state learns the factory's ids and no user data: the configuration says so.
  Configure(AsgBlock("  min     = 2\n  max     = 6\n  desired = 3\n", "f-small", "img-ubuntu"));
  Outcome imported = ImportFresh("ze5_asg.g", "web");
  ASSERT_EQ(imported.exit_code, 0) << imported.All();
  ExpectGeneratedConfigPlans(ProviderBlock(fake.api.URL(), fake.issuer.URL(), dir.path() + "/ca.pem", "  factory_endpoint = \"" + fake.factory.URL() + "\"\n"), {{"ze5_asg.g", "web"}});
  nlohmann::json back = Values("ze5_asg.g");
  EXPECT_EQ(back["flavor"], "f-small");
  EXPECT_TRUE(back["user_data"].is_null());
  EXPECT_EQ(back["desired"], 3);
  EXPECT_EQ(back["health_check_type"], "nova");
  ExpectNoChanges();

  // Destroy sends the delete and waits until the drained group is gone.
  const std::size_t mark = Mark();
  Outcome destroyed = dir.Terraform({"destroy", "-auto-approve"});
  ASSERT_EQ(destroyed.exit_code, 0) << destroyed.All();
  EXPECT_THAT(FactoryChanges(mark), ElementsAre("DELETE /v1/asgs/web"));
  // The refresh, the delete, one lookup while the group drained and one that found it gone.
  std::vector<std::string> calls;
  const auto all = fake.factory.Requests();
  for (std::size_t i = mark; i < all.size(); ++i) calls.push_back(all[i].method + " " + all[i].path);
  EXPECT_THAT(calls, ElementsAre("GET /v1/asgs/web", "DELETE /v1/asgs/web", "GET /v1/asgs/web", "GET /v1/asgs/web"));
  EXPECT_TRUE(factory.Empty());
}

TEST_F(TerraformAsg, DeletedOutsideIsMadeAgain) {
  Configure(AsgBlock("  min = 1\n  max = 2\n"));
  ASSERT_EQ(Apply().exit_code, 0);
  factory.DropAsg("web");
  Outcome again = Apply();
  ASSERT_EQ(again.exit_code, 0) << again.All();
  EXPECT_THAT(again.out, HasSubstr("ze5_asg.g will be created"));
  EXPECT_FALSE(factory.Asg("web").is_null());
  ExpectNoChanges();
}

TEST_F(TerraformAsg, HealthChecksTheFactoryWouldRefuseFailThePlanWithNoCall) {
  // A tcp check without a port, for a new group: refused by the plan, nothing is sent.
  Configure(AsgBlock("  min = 1\n  max = 2\n", "m1.small", "ubuntu-24.04", "  health_check_type = \"tcp\"\n"));
  Outcome plan = Plan();
  EXPECT_EQ(plan.exit_code, 1) << plan.All();
  EXPECT_THAT(plan.err, HasSubstr("Invalid autoscaling group configuration"));
  EXPECT_THAT(plan.err, HasSubstr("health_check_port"));
  EXPECT_TRUE(fake.factory.Requests().empty());

  // On a group that exists, neither that nor a type in other letters (which replaces the
  // group) reaches the factory: the group stays as it is.
  Configure(AsgBlock("  min = 1\n  max = 2\n"));
  ASSERT_EQ(Apply().exit_code, 0);
  const std::size_t mark = Mark();
  for (const std::string extra : {"  health_check_type = \"tcp\"\n",
                                  "  health_check_type = \"TCP\"\n  health_check_port = 22\n",
                                  "  health_check_type = \"NOVA\"\n"}) {
    SCOPED_TRACE(extra);
    Configure(AsgBlock("  min = 1\n  max = 2\n", "m1.small", "ubuntu-24.04", extra));
    Outcome refused = Apply();
    EXPECT_EQ(refused.exit_code, 1) << refused.All();
    EXPECT_THAT(refused.err, HasSubstr("health_check"));
    EXPECT_EQ(Mark(), mark) << "the refused plan reached the factory";
  }
  EXPECT_EQ(factory.Asg("web")["health_check"]["type"], "nova");
}

}  // namespace
}  // namespace ze5::e2e
