// Not a timed test: the wall time and peak memory of `terraform plan` over 50 keypairs and the
// six lookups against the fake platform, then the provider's share of such a plan from the
// host's debug log (each provider process's start-up and the calls it served, with their
// times). Run with --gtest_also_run_disabled_tests.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/platform.h"
#include "keypair_store.h"
#include "tf_harness.h"

namespace ze5::e2e {
namespace {

// Seconds since midnight of a host log line ("2026-12-16T11:19:45.324Z [DEBUG] ..."), or -1.
double Stamp(const std::string& line) {
  int h = 0, m = 0;
  double sec = 0;
  if (line.size() < 23 || std::sscanf(line.c_str() + 11, "%d:%d:%lf", &h, &m, &sec) != 3) return -1;
  return h * 3600 + m * 60 + sec;
}

// The provider's share of a run, from the host's debug log: for each provider process the
// host started, the time from starting it to speaking protocol 6 with it (start-up, handshake,
// connection), its life, and the provider's own account of the calls it served.
void ReportProviderShare(const std::string& log_path) {
  std::ifstream in(log_path);
  std::string line;
  double started = -1, ready = -1, total_life = 0;
  int processes = 0;
  while (std::getline(in, line)) {
    const double t = Stamp(line);
    if (line.find("provider: starting plugin:") != std::string::npos) {
      started = t;
    } else if (line.find("provider: using plugin: version=6") != std::string::npos) {
      ready = t;
    } else if (line.find("] plugin: served ") != std::string::npos) {
      std::printf("  provider process %d: ready %.0f ms after start; %s\n", processes + 1, (ready - started) * 1000,
                  line.substr(line.find("served ")).c_str());
    } else if (line.find("provider: plugin process exited:") != std::string::npos) {
      ++processes;
      total_life += t - started;
    }
  }
  std::printf("  %d provider processes, %.2f s of provider process life in all\n", processes, total_life);
}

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
              "%zu API requests over %zu connections\n",
              secs, ru.ru_maxrss / 1024, fake.api.Requests().size(), fake.api.Connections());

  // The same plan again with the host's debug log, for the provider's share of it.
  Outcome logged = dir.Terraform({"plan", "-detailed-exitcode"}, {"TF_LOG=debug", "TF_LOG_PATH=" + dir.path() + "/tf.log"});
  EXPECT_EQ(logged.exit_code, 0) << logged.All();
  ReportProviderShare(dir.path() + "/tf.log");
}

}  // namespace
}  // namespace ze5::e2e
