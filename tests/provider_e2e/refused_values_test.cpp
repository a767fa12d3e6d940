// Values the platform would store otherwise than written, in front of the real host. A database
// with `replicas = 0` or a backup with `retention_days = 0` / `schedule = ""` used to be sent,
// filled in by the platform (1, 7, "0 3 * * *") and then either refused by the host as an
// inconsistent result or replaced at every apply; a cluster's `version = ""` and a listener's
// `protocol = ""` were sent and refused by the platform after other objects were made. Each is
// now refused by the plan, naming the attribute, before any call; the values next to them
// apply once and then plan nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data_store.h"
#include "factory_fixture.h"

namespace ze5::e2e {
namespace {

using ::testing::HasSubstr;

std::string Database(const std::string& lines, const std::string& backup = "") {
  return "resource \"ze5_database\" \"main\" {\n  engine  = \"postgres\"\n  name    = \"main\"\n" + lines +
         (backup.empty() ? "" : "  backup = {\n    enabled = true\n" + backup + "  }\n") + "}\n";
}

class TerraformRefusedValues : public FactoryHost {
 protected:
  struct Case {
    const char* name;
    std::string config;
    const char* detail;  // the refusal, naming the attribute and the value
  };

  // Every platform call so far, on either service.
  std::size_t Calls() const { return fake.api.Requests().size() + fake.factory.Requests().size(); }

  // Each configuration fails its plan with `detail`, and the plan sends nothing.
  void ExpectRefused(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Configure(c.config);
      const std::size_t before = Calls();
      Outcome plan = Plan();
      EXPECT_EQ(plan.exit_code, 1) << plan.All();
      EXPECT_THAT(Flat(plan.All()), HasSubstr(c.detail)) << plan.All();
      EXPECT_EQ(Calls(), before) << "the plan reached the platform";
    }
  }

  DataStore data{fake.api};
};

TEST_F(TerraformRefusedValues, DatabaseValuesThePlatformWouldFillInFailThePlanBeforeAnyCall) {
  const std::vector<Case> cases = {
      {"replicas 0", Database("  size_gb = 10\n  replicas = 0\n"), "Attribute replicas value must be at least 1, got: 0"},
      {"replicas negative", Database("  size_gb = 10\n  replicas = -2\n"),
       "Attribute replicas value must be at least 1, got: -2"},
      {"size 0", Database("  size_gb = 0\n"), "Attribute size_gb value must be at least 1, got: 0"},
      {"version empty", Database("  size_gb = 10\n  version = \"\"\n"),
       "Attribute version string length must be at least 1, got: 0"},
      {"retention 0", Database("  size_gb = 10\n", "    retention_days = 0\n"),
       "Attribute backup.retention_days value must be at least 1, got: 0"},
      {"schedule empty", Database("  size_gb = 10\n", "    schedule = \"\"\n"),
       "Attribute backup.schedule must be a cron schedule of five fields"},
  };
  ExpectRefused(cases);
  EXPECT_EQ(fake.api.Requests("POST", kDatabases).size(), 0u);
}

TEST_F(TerraformRefusedValues, DatabaseWithTheSmallestValidValuesPlansNothingAfterTheApply) {
  // One replica and a one-day backup every minute: taken as written, read back as written.
  Configure(Database("  size_gb = 1\n  replicas = 1\n", "    retention_days = 1\n    schedule = \"* * * * *\"\n"));
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  const nlohmann::json v = Values("ze5_database.main");
  EXPECT_EQ(v["replicas"], 1);
  EXPECT_EQ(v["backup"]["retention_days"], 1);
  EXPECT_EQ(v["backup"]["schedule"], "* * * * *");
  ExpectNoChanges();
  ExpectNoChanges();
}

TEST_F(TerraformRefusedValues, EmptyTextsTheFactoryAndTheBalancerRefuseFailThePlan) {
  const std::vector<Case> cases = {
      {"cluster version", "resource \"ze5_cluster\" \"c\" {\n  name = \"c01\"\n  version = \"\"\n}\n",
       "Attribute version must be a Kubernetes version in the form vX.Y.Z, got: \"\""},
      {"cluster cp_replicas", "resource \"ze5_cluster\" \"c\" {\n  name = \"c01\"\n  cp_replicas = 0\n}\n",
       "Attribute cp_replicas value must be between 1 and 3, got: 0"},
      {"asg network", "resource \"ze5_asg\" \"g\" {\n  name = \"web\"\n  flavor = \"m1\"\n  image = \"img\"\n"
                      "  min = 1\n  max = 2\n  network_id = \"\"\n}\n",
       "Attribute network_id string length must be at least 1, got: 0"},
      {"listener protocol",
       "resource \"ze5_loadbalancer\" \"lb\" {\n  name = \"web\"\n  vip_subnet_id = \"sub-1\"\n"
       "  listeners = [{ protocol = \"\", port = 80 }]\n}\n",
       "Attribute listeners.protocol must be a protocol name, got: \"\""},
  };
  ExpectRefused(cases);
}

}  // namespace
}  // namespace ze5::e2e
