// The same lifecycle through the real Terraform binary: the host's own plan and apply checks
// pass or fail us. dev_overrides points Terraform at the test-only provider; without terraform
// on PATH the test is skipped, saying so.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tf_harness.h"

namespace {

namespace fs = std::filesystem;
using ze5::e2e::Outcome;

class TerraformLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ze5::e2e::TerraformAvailable()) {
      std::fprintf(stderr, "\n*** terraform is not on PATH: the real-host lifecycle test is SKIPPED ***\n\n");
      GTEST_SKIP() << "terraform is not on PATH";
    }
    fs::create_directories(store_);
  }

  void Config(const std::string& name, const std::string& kind, const std::string& rules) {
    dir_.WriteConfig("provider \"e2e\" {}\nresource \"e2e_item\" \"a\" {\n  name  = \"" + name + "\"\n  kind  = \"" + kind +
                     "\"\n  tags  = [\"x\", \"y\"]\n  rules = " + rules + "\n}\n");
  }

  // The test provider keeps its objects in files under E2E_STORE_DIR.
  Outcome Terraform(const std::vector<std::string>& args) { return dir_.Terraform(args, {"E2E_STORE_DIR=" + store_}); }

  nlohmann::json Show() {
    auto resources = dir_.Resources();
    EXPECT_EQ(resources.size(), 1u);
    return resources.empty() ? nlohmann::json::object() : resources[0]["values"];
  }

  ze5::e2e::TerraformDir dir_{{E2E_PROVIDER_BINARY, "registry.terraform.io/test/e2e", "e2e"}};
  std::string store_ = dir_.path() + "/store";
};

TEST_F(TerraformLifecycle, ApplyPlanImportUpdateReplaceDestroy) {
  Config("one", "a", "[{ port = 80 }]");
  Outcome r = Terraform({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.All();
  EXPECT_NE(r.out.find("1 added, 0 changed, 0 destroyed"), std::string::npos) << r.out;
  nlohmann::json v = Show();
  EXPECT_EQ(v["id"], "item-1");
  EXPECT_EQ(v["size"], 1);
  EXPECT_EQ(v["rules"][0]["protocol"], "tcp");

  r = Terraform({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 0) << "plan after apply is not empty:\n" << r.All();

  // Import: forget the item, import it by id; the plan is empty again.
  r = Terraform({"state", "rm", "e2e_item.a"});
  ASSERT_EQ(r.exit_code, 0) << r.All();
  r = Terraform({"import", "e2e_item.a", "item-1"});
  ASSERT_EQ(r.exit_code, 0) << r.All();
  r = Terraform({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 0) << "plan after import is not empty:\n" << r.All();

  // In-place update.
  Config("two", "a", "[{ port = 80 }, { port = 443, protocol = \"udp\" }]");
  r = Terraform({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.All();
  EXPECT_NE(r.out.find("0 added, 1 changed, 0 destroyed"), std::string::npos) << r.out;
  v = Show();
  EXPECT_EQ(v["id"], "item-1");
  EXPECT_EQ(v["revision"], 2);
  r = Terraform({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 0) << r.All();

  // Replacement.
  Config("two", "b", "[{ port = 80 }]");
  r = Terraform({"apply", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.All();
  EXPECT_NE(r.out.find("1 added, 0 changed, 1 destroyed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("forces replacement"), std::string::npos) << r.out;
  r = Terraform({"plan", "-detailed-exitcode"});
  EXPECT_EQ(r.exit_code, 0) << r.All();

  // A validator through the host.
  Config("two", "c", "[{ port = 80 }]");
  r = Terraform({"plan"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("Invalid Attribute Value Match"), std::string::npos) << r.err;

  Config("two", "b", "[{ port = 80 }]");
  r = Terraform({"destroy", "-auto-approve"});
  ASSERT_EQ(r.exit_code, 0) << r.All();
  EXPECT_NE(r.out.find("1 destroyed"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_empty(store_));
}

}  // namespace
