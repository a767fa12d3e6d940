// Terraform (on PATH) drives the built provider: a temporary CLI configuration points
// dev_overrides at it, and schema, validate and plan of a bare provider block must work; a
// megabyte value is refused at validate without ending the plug-in.
// Without terraform on PATH the tests are skipped, saying so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tf_harness.h"

namespace {

using ze5::e2e::Outcome;

// A working folder whose configuration holds only the provider block.
class TerraformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ze5::e2e::TerraformAvailable()) {
      std::fprintf(stderr, "\n*** terraform is not on PATH: the real-host tests are SKIPPED ***\n\n");
      GTEST_SKIP() << "terraform is not on PATH";
    }
    dir_.WriteConfig("provider \"ze5\" {}\n");
  }

  Outcome Terraform(std::vector<std::string> args) {
    return dir_.Terraform(args, {"TF_LOG=debug", "TF_LOG_PATH=" + dir_.path() + "/tf.log"});
  }

  std::string HostLog() {
    std::ifstream in(dir_.path() + "/tf.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  ze5::e2e::TerraformDir dir_;
};

TEST_F(TerraformTest, ProvidersSchemaShowsOurProviderSchema) {
  Outcome r = Terraform({"providers", "schema", "-json"});
  ASSERT_EQ(r.exit_code, 0) << r.All();
  auto doc = nlohmann::json::parse(r.out);
  // Terraform writes provider addresses in lower case.
  std::string key = ze5::e2e::Ze5Provider().source;
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ASSERT_TRUE(doc["provider_schemas"].contains(key)) << r.out;
  const auto& block = doc["provider_schemas"][key]["provider"]["block"];
  EXPECT_EQ(block["description_kind"], "markdown");
  const auto& attrs = block["attributes"];
  ASSERT_EQ(attrs.size(), 8u) << attrs.dump();
  for (const char* name : {"endpoint", "factory_endpoint", "api_key", "api_secret", "project_id",
                           "issuer", "ca_bundle", "insecure"}) {
    ASSERT_TRUE(attrs.contains(name)) << name;
    const auto& a = attrs[name];
    EXPECT_EQ(a.value("optional", false), true) << name;
    EXPECT_FALSE(a.contains("required") || a.contains("computed")) << name;
    EXPECT_EQ(a["type"], name == std::string("insecure") ? "bool" : "string") << name;
    bool sensitive = name == std::string("api_key") || name == std::string("api_secret");
    EXPECT_EQ(a.value("sensitive", false), sensitive) << name;
  }
  EXPECT_TRUE(doc["provider_schemas"][key].value("resource_schemas", nlohmann::json::object())
                  .contains("ze5_keypair"));
  EXPECT_TRUE(doc["provider_schemas"][key].value("data_source_schemas", nlohmann::json::object())
                  .contains("ze5_images"));
}

TEST_F(TerraformTest, ValidateAndPlanOfABareProviderBlockSucceed) {
  Outcome v = Terraform({"validate"});
  EXPECT_EQ(v.exit_code, 0) << v.All();
  EXPECT_NE(v.out.find("Success! The configuration is valid"), std::string::npos) << v.out;

  Outcome p = Terraform({"plan", "-input=false"});
  EXPECT_EQ(p.exit_code, 0) << p.All();
  EXPECT_NE(p.out.find("No changes."), std::string::npos) << p.out;

  // The host understood our log levels and never had to kill the plug-in (it does so 2 s
  // after Shutdown; a sanitizer build's exit-time checks alone can take that long).
  std::string log = HostLog();
  EXPECT_NE(log.find("[INFO]  provider.terraform-provider-ze5: [INFO] plugin: serving"),
            std::string::npos);
  EXPECT_NE(log.find("plugin process exited"), std::string::npos);
#ifndef __SANITIZE_ADDRESS__
  EXPECT_EQ(log.find("failed to exit gracefully"), std::string::npos);
  EXPECT_EQ(log.find("signal: killed"), std::string::npos);
#endif
}

// A text check over a 1 MB value: refused at validate with the attribute's error, quoted in a
// bounded prefix, and the plug-in answers (it used to end on a stack overflow in the pattern
// matcher, which the host reports as a plug-in that did not respond).
TEST_F(TerraformTest, ValidateRefusesAMegabytePublicKeyAndThePluginLives) {
  const std::string key = "ssh-ed25519 " + std::string(512 * 1024, 'A') + " " + std::string(512 * 1024, 'c') + "\nx";
  dir_.WriteFile("key.pub", key);
  dir_.WriteConfig("provider \"ze5\" {}\n"
                   "resource \"ze5_keypair\" \"k\" {\n"
                   "  name       = \"k\"\n"
                   "  public_key = file(\"${path.module}/key.pub\")\n"
                   "}\n");
  Outcome v = Terraform({"validate"});
  // The host wraps long lines at spaces.
  std::string all = v.All();
  std::replace(all.begin(), all.end(), '\n', ' ');
  EXPECT_NE(v.exit_code, 0) << all.substr(0, 4096);
  EXPECT_NE(all.find("must be an OpenSSH public key"), std::string::npos) << all.substr(0, 4096);
  EXPECT_NE(all.find("(" + std::to_string(key.size()) + " bytes in all)"), std::string::npos) << all.substr(0, 4096);
  EXPECT_EQ(all.find("Request cancelled"), std::string::npos) << all.substr(0, 4096);
  EXPECT_EQ(all.find("Plugin did not respond"), std::string::npos) << all.substr(0, 4096);
  EXPECT_LT(all.size(), 16u * 1024) << "the value is echoed whole";
  const std::string log = HostLog();
  EXPECT_NE(log.find("plugin process exited"), std::string::npos);
  EXPECT_EQ(log.find("plugin crashed"), std::string::npos);
}

}  // namespace
