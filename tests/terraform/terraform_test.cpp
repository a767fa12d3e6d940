// Terraform (on PATH) drives the built provider: a temporary CLI configuration points
// dev_overrides at it, and schema, validate and plan of a bare provider block must work.
// Without terraform on PATH the tests are skipped, saying so.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "test_host.h"

namespace {

namespace fs = std::filesystem;

std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    fs::path candidate = fs::path(dir.empty() ? "." : dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct CommandResult {
  int code = -1;
  std::string out, err;
};

// A working folder with a CLI configuration whose dev_overrides name our binary, and a
// configuration holding only the provider block.
class TerraformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    terraform_ = FindOnPath("terraform");
    if (terraform_.empty()) {
      std::fprintf(stderr,
                   "\n*** terraform is not on PATH: the real-host tests are SKIPPED ***\n\n");
      GTEST_SKIP() << "terraform is not on PATH";
    }
    char tmpl[] = "/tmp/ze5-terraform-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "bin");
    fs::create_directories(dir_ / "work");
    // The override folder must hold a file named terraform-provider-<type>.
    fs::create_symlink(ze5::testhost::ProviderBinary(), dir_ / "bin" / "terraform-provider-ze5");
    std::ofstream(dir_ / "cli.tfrc") << "provider_installation {\n"
                                     << "  dev_overrides {\n"
                                     << "    \"" << kAddress << "\" = \"" << (dir_ / "bin").string()
                                     << "\"\n  }\n  direct {}\n}\n";
    std::ofstream(dir_ / "work" / "main.tf")
        << "terraform {\n  required_providers {\n    ze5 = { source = \"" << kAddress
        << "\" }\n  }\n}\n\nprovider \"ze5\" {}\n";
  }

  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  CommandResult Terraform(const std::string& args) {
    fs::path out = dir_ / "out.txt", err = dir_ / "err.txt";
    std::string cmd = "cd " + Quote((dir_ / "work").string()) +
                      " && env TF_CLI_CONFIG_FILE=" + Quote((dir_ / "cli.tfrc").string()) +
                      " TF_DATA_DIR=" + Quote((dir_ / "data").string()) +
                      " CHECKPOINT_DISABLE=1 TF_IN_AUTOMATION=1 TF_INPUT=0" +
                      " TF_LOG=debug TF_LOG_PATH=" + Quote((dir_ / "tf.log").string()) + " " +
                      Quote(terraform_) + " " + args + " >" + Quote(out.string()) + " 2>" +
                      Quote(err.string());
    int raw = std::system(cmd.c_str());
    CommandResult r;
    r.code = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    return r;
  }

  std::string HostLog() { return ReadFile(dir_ / "tf.log"); }

  static constexpr const char* kAddress = ZE5_REGISTRY_HOST "/Velquara/ze5";
  std::string terraform_;
  fs::path dir_;
};

TEST_F(TerraformTest, ProvidersSchemaShowsOurProviderSchema) {
  CommandResult r = Terraform("providers schema -json");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  auto doc = nlohmann::json::parse(r.out);
  // Terraform writes provider addresses in lower case.
  std::string key = kAddress;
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
                  .empty());
}

TEST_F(TerraformTest, ValidateAndPlanOfABareProviderBlockSucceed) {
  CommandResult v = Terraform("validate -no-color");
  EXPECT_EQ(v.code, 0) << v.out << v.err;
  EXPECT_NE(v.out.find("Success! The configuration is valid"), std::string::npos) << v.out;

  CommandResult p = Terraform("plan -no-color -input=false");
  EXPECT_EQ(p.code, 0) << p.out << p.err;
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

}  // namespace
