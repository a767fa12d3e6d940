// Not a timed test: the wall time and peak memory of `terraform plan` over 50 keypairs and the
// six lookups against the fake platform. Run with --gtest_also_run_disabled_tests.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "fakes/platform.h"
#include "keypair_store.h"
#include "tf_harness.h"

namespace ze5::e2e {
namespace {

TEST(PlanBenchmark, DISABLED_FiftyKeypairsAndSixLookups) {
  if (!TerraformAvailable()) GTEST_SKIP() << "*** terraform is not on PATH ***";
  fakes::Platform fake;
  KeypairStore keys(fake.api);
  TerraformDir dir;
  dir.WriteFile("ca.pem", fake.pki.ca_pem);
  const std::string proxy = "/v1/openstack/";
  fake.api.On("GET", proxy + "image/v2/images", {200, R"({"images":[{"id":"i1","name":"ubuntu"}]})"});
  fake.api.On("GET", proxy + "compute/v2.1/flavors/detail", {200, R"({"flavors":[{"id":"f1","name":"m1"}]})"});
  fake.api.On("GET", "/v1/whoami", {200, R"({"tenant_id":"t1"})"});
  fake.api.On("GET", "/v1/dns/zones", {200, R"({"zones":[{"id":"z1","name":"example.com."}]})"});
  fake.api.On("GET", "/v1/dns/zones/z1/delegation", {200, R"({"status":"delegated"})"});
  fake.api.On("GET", proxy + "compute/v2.1/servers/detail", {200, R"({"servers":[{"id":"s1","name":"web"}]})"});
  fake.api.On("GET", proxy + "network/v2.0/networks/n1", {200, R"({"network":{"id":"n1","name":"net"}})"});
  std::string body = ProviderBlock(fake.api.URL(), fake.issuer.URL(), dir.path() + "/ca.pem") + R"(
data "ze5_images" "a" { name = "ubuntu" }
data "ze5_flavors" "a" {}
data "ze5_project" "a" {}
data "ze5_dns_zone" "a" { name = "example.com" }
data "ze5_server" "a" { name = "web" }
data "ze5_network" "a" { id = "n1" }
)";
  for (int i = 0; i < 50; ++i) {
    const std::string name = "bench-" + std::to_string(i);
    keys.Serve(name, name);
    body += "resource \"ze5_keypair\" \"k" + std::to_string(i) + "\" {\n  name = \"" + name +
            "\"\n  public_key = \"ssh-ed25519 AAAA" + std::to_string(i) + "\"\n}\n";
  }
  dir.WriteConfig(body);
  ASSERT_EQ(dir.Terraform({"apply", "-auto-approve"}).exit_code, 0);
  const auto start = std::chrono::steady_clock::now();
  Outcome plan = dir.Terraform({"plan", "-detailed-exitcode"});
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(plan.exit_code, 0) << plan.All();
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);
  std::printf("terraform plan, 50 keypairs + 6 lookups: %.2f s wall; peak RSS of the largest child %ld MiB; "
              "%zu API requests\n",
              secs, ru.ru_maxrss / 1024, fake.api.Requests().size());
}

}  // namespace
}  // namespace ze5::e2e
