// The shipped examples as a user copies them. Each folder under examples/resources/ and
// examples/data-sources/ is put beside examples/provider/provider.tf in a folder of its own, and
// `terraform validate` (Terraform on PATH) must pass with this build's provider through
// dev_overrides: every object the example refers to is declared in it, and every file it reads
// is shipped beside it. The one file a user keeps in the home folder (the keypair's
// ~/.ssh/ze5.pub) is provided here, under a home folder of the test's own. Without terraform on
// PATH these validations are skipped, saying so.
//
// Without Terraform: each folder keeps the registry's layout, names no placeholder id where a
// reference to a declared object would do, and its page shows it unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tf_harness.h"

namespace {

namespace fs = std::filesystem;

const fs::path kExamples = ZE5_EXAMPLES_DIR;
const fs::path kDocs = ZE5_DOCS_DIR;

// One example folder: "resources" or "data-sources", and its type (ze5_...).
struct Example {
  std::string kind, type;
  fs::path dir() const { return kExamples / kind / type; }
  std::string main_file() const { return kind == "resources" ? "resource.tf" : "data-source.tf"; }
};

std::vector<Example> Examples() {
  std::vector<Example> out;
  for (const char* kind : {"resources", "data-sources"}) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(kExamples / kind, ec))
      if (e.is_directory()) out.push_back({kind, e.path().filename().string()});
  }
  std::ranges::sort(out, [](const Example& a, const Example& b) { return a.kind + a.type < b.kind + b.type; });
  return out;
}

std::string ReadFile(const fs::path& p) { return ze5::e2e::ReadAll(p.string()); }

std::string TestName(const ::testing::TestParamInfo<Example>& info) {
  std::string name = info.param.kind + "_" + info.param.type;
  std::ranges::replace(name, '-', '_');
  return name;
}

class ExampleTest : public ::testing::TestWithParam<Example> {};

TEST_P(ExampleTest, ValidatesBesideTheProviderExample) {
  if (!ze5::e2e::TerraformAvailable()) {
    std::fprintf(stderr, "\n*** terraform is not on PATH: the examples are NOT validated (SKIPPED) ***\n\n");
    GTEST_SKIP() << "terraform is not on PATH";
  }
  const Example& ex = GetParam();
  // provider.tf names the provider "Velquara/ze5", that is on the public registry host: the
  // override must carry that address, whatever registry host this build is set up for.
  ze5::e2e::PluginUnderTest plugin = ze5::e2e::Ze5Provider();
  plugin.source = "registry.terraform.io/Velquara/ze5";
  ze5::e2e::TerraformDir dir(plugin);
  ASSERT_FALSE(dir.path().empty());
  dir.WriteFile("provider.tf", ReadFile(kExamples / "provider" / "provider.tf"));
  for (const auto& e : fs::directory_iterator(ex.dir()))
    if (e.is_regular_file()) dir.WriteFile(e.path().filename().string(), ReadFile(e.path()));
  const fs::path home = fs::path(dir.path()) / "home";
  fs::create_directories(home / ".ssh");
  std::ofstream(home / ".ssh" / "ze5.pub")
      << "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGZ1bGx5LWZha2Uta2V5LWZvci10aGUtZXhhbXBsZXM user@example\n";

  const ze5::e2e::Outcome r = dir.Terraform({"validate"}, {"HOME=" + home.string()});
  EXPECT_EQ(r.exit_code, 0) << ex.kind << "/" << ex.type << ":\n" << r.All();
  EXPECT_NE(r.out.find("Success! The configuration is valid"), std::string::npos) << r.All();
}

TEST_P(ExampleTest, KeepsTheLayoutAndNamesNoPlaceholderId) {
  const Example& ex = GetParam();
  EXPECT_TRUE(ex.type.starts_with("ze5_")) << ex.type;
  EXPECT_TRUE(fs::is_regular_file(ex.dir() / ex.main_file())) << "no " << ex.main_file();
  if (ex.kind == "resources") {
    EXPECT_TRUE(fs::is_regular_file(ex.dir() / "import.sh")) << "no import.sh";
  }
  // A literal id in a configuration is an object the example does not declare: refer to one.
  // (import.sh names ids: importing is what they are for.)
  const std::regex uuid("\"[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\"");
  for (const auto& e : fs::directory_iterator(ex.dir())) {
    if (e.path().extension() != ".tf") continue;
    std::istringstream in(ReadFile(e.path()));
    std::string line;
    for (int n = 1; std::getline(in, line); ++n)
      EXPECT_FALSE(std::regex_search(line, uuid)) << e.path().filename().string() << ":" << n << ": " << line;
  }
}

// The page's "Example Usage" block is the example itself, and its "Import" block is import.sh:
// what a reader copies from the page is what is validated here.
TEST_P(ExampleTest, ItsPageShowsItUnchanged) {
  const Example& ex = GetParam();
  const fs::path page = kDocs / ex.kind / (ex.type.substr(4) + ".md");
  ASSERT_TRUE(fs::is_regular_file(page)) << page;
  const std::string text = ReadFile(page);
  const auto block = [&](const std::string& heading, const std::string& fence) -> std::string {
    auto at = text.find("\n" + heading + "\n");
    if (at == std::string::npos) return "(no " + heading + ")";
    at = text.find(fence, at);
    if (at == std::string::npos) return "(no " + fence + " block under " + heading + ")";
    at += fence.size();
    const auto end = text.find("\n```\n", at);
    return end == std::string::npos ? "(unterminated block)" : text.substr(at, end + 1 - at);
  };
  EXPECT_EQ(block("## Example Usage", "```terraform\n"), ReadFile(ex.dir() / ex.main_file())) << page;
  if (ex.kind == "resources") {
    EXPECT_EQ(block("## Import", "```shell\n"), ReadFile(ex.dir() / "import.sh")) << page;
  }
}

INSTANTIATE_TEST_SUITE_P(Shipped, ExampleTest, ::testing::ValuesIn(Examples()), TestName);

// A folder list that came out empty would pass every test above without checking anything.
TEST(Examples, TheFoldersAreFound) {
  const std::vector<Example> all = Examples();
  EXPECT_GE(std::ranges::count(all, std::string("resources"), &Example::kind), 1) << kExamples;
  EXPECT_GE(std::ranges::count(all, std::string("data-sources"), &Example::kind), 1) << kExamples;
}

}  // namespace
