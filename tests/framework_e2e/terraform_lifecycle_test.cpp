// The same lifecycle through the real Terraform binary: the host's own plan and apply checks
// pass or fail us. dev_overrides points Terraform at the test-only provider; without terraform
// on PATH the test is skipped, saying so.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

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

class TerraformLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    terraform_ = FindOnPath("terraform");
    if (terraform_.empty()) {
      std::fprintf(stderr, "\n*** terraform is not on PATH: the real-host lifecycle test is SKIPPED ***\n\n");
      GTEST_SKIP() << "terraform is not on PATH";
    }
    char tmpl[] = "/tmp/ze5-tf-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    for (const char* d : {"bin", "work", "store"}) fs::create_directories(dir_ / d);
    fs::create_symlink(E2E_PROVIDER_BINARY, dir_ / "bin" / "terraform-provider-e2e");
    std::ofstream(dir_ / "cli.tfrc") << "provider_installation {\n  dev_overrides {\n    \"registry.terraform.io/test/e2e\" = \""
                                     << (dir_ / "bin").string() << "\"\n  }\n  direct {}\n}\n";
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  void Config(const std::string& name, const std::string& kind, const std::string& rules) {
    std::ofstream(dir_ / "work" / "main.tf")
        << "terraform {\n  required_providers {\n    e2e = { source = \"registry.terraform.io/test/e2e\" }\n  }\n}\n"
        << "provider \"e2e\" {}\n"
        << "resource \"e2e_item\" \"a\" {\n  name  = \"" << name << "\"\n  kind  = \"" << kind
        << "\"\n  tags  = [\"x\", \"y\"]\n  rules = " << rules << "\n}\n";
  }

  CommandResult Terraform(const std::string& args) {
    const fs::path out = dir_ / "out.txt", err = dir_ / "err.txt";
    const std::string cmd = "cd " + Quote((dir_ / "work").string()) + " && env TF_CLI_CONFIG_FILE=" +
                            Quote((dir_ / "cli.tfrc").string()) + " E2E_STORE_DIR=" + Quote((dir_ / "store").string()) +
                            " CHECKPOINT_DISABLE=1 TF_IN_AUTOMATION=1 TF_INPUT=0 " + Quote(terraform_) + " " + args +
                            " >" + Quote(out.string()) + " 2>" + Quote(err.string());
    const int raw = std::system(cmd.c_str());
    return CommandResult{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadFile(out), ReadFile(err)};
  }

  nlohmann::json Show() {
    CommandResult r = Terraform("show -json");
    EXPECT_EQ(r.code, 0) << r.err;
    auto j = nlohmann::json::parse(r.out, nullptr, false);
    if (j.is_discarded() || !j.contains("values")) return nlohmann::json::object();
    return j["values"]["root_module"]["resources"][0]["values"];
  }

  std::string terraform_;
  fs::path dir_;
};

TEST_F(TerraformLifecycle, ApplyPlanImportUpdateReplaceDestroy) {
  Config("one", "a", "[{ port = 80 }]");
  CommandResult r = Terraform("apply -auto-approve -no-color");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("1 added, 0 changed, 0 destroyed"), std::string::npos) << r.out;
  nlohmann::json v = Show();
  EXPECT_EQ(v["id"], "item-1");
  EXPECT_EQ(v["size"], 1);
  EXPECT_EQ(v["rules"][0]["protocol"], "tcp");

  r = Terraform("plan -detailed-exitcode -no-color");
  EXPECT_EQ(r.code, 0) << "plan after apply is not empty:\n" << r.out << r.err;

  // Import: forget the item, import it by id; the plan is empty again.
  r = Terraform("state rm e2e_item.a");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  r = Terraform("import -no-color e2e_item.a item-1");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  r = Terraform("plan -detailed-exitcode -no-color");
  EXPECT_EQ(r.code, 0) << "plan after import is not empty:\n" << r.out << r.err;

  // In-place update.
  Config("two", "a", "[{ port = 80 }, { port = 443, protocol = \"udp\" }]");
  r = Terraform("apply -auto-approve -no-color");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("0 added, 1 changed, 0 destroyed"), std::string::npos) << r.out;
  v = Show();
  EXPECT_EQ(v["id"], "item-1");
  EXPECT_EQ(v["revision"], 2);
  r = Terraform("plan -detailed-exitcode -no-color");
  EXPECT_EQ(r.code, 0) << r.out << r.err;

  // Replacement.
  Config("two", "b", "[{ port = 80 }]");
  r = Terraform("apply -auto-approve -no-color");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("1 added, 0 changed, 1 destroyed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("forces replacement"), std::string::npos) << r.out;
  r = Terraform("plan -detailed-exitcode -no-color");
  EXPECT_EQ(r.code, 0) << r.out << r.err;

  // A validator through the host.
  Config("two", "c", "[{ port = 80 }]");
  r = Terraform("plan -no-color");
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.err.find("Invalid Attribute Value Match"), std::string::npos) << r.err;

  Config("two", "b", "[{ port = 80 }]");
  r = Terraform("destroy -auto-approve -no-color");
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("1 destroyed"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::is_empty(dir_ / "store"));
}

}  // namespace
