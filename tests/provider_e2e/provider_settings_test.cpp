// Provider settings the real host passes on that must fail at configure, fast and before any
// request: a ca_bundle path naming a device or a FIFO, a project_id carrying header lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "fakes/platform.h"
#include "tf_harness.h"

namespace ze5::e2e {
namespace {

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

class ProviderSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TerraformAvailable()) GTEST_SKIP() << "*** terraform is not on PATH: the real-host tests did NOT run ***";
    dir.WriteFile("ca.pem", fake.pki.ca_pem);
  }

  // `terraform plan` of one lookup under a provider block with `settings`; a host still running
  // after a minute is killed with its plug-in (a provider stuck reading, say), and fails.
  Outcome PlanWith(const std::string& settings) const {
    dir.WriteConfig("provider \"ze5\" {\n  endpoint   = \"" + fake.api.URL() + "\"\n  issuer     = \"" +
                    fake.issuer.URL() + "\"\n  api_key    = \"e2e-client\"\n  api_secret = \"e2e-secret\"\n" +
                    settings + "}\n\ndata \"ze5_images\" \"all\" {}\n");
    return dir.TerraformWhile({"plan", "-input=false"}, [](int host) {
      const auto start = Clock::now();
      while (!ProcessEnded(host) && Clock::now() - start < std::chrono::minutes(1))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (ProcessEnded(host)) return;
      ADD_FAILURE() << "the host still runs after a minute";
      if (int plugin = PluginProcess(host); plugin > 0) ::kill(plugin, SIGKILL);
      ::kill(host, SIGKILL);
    });
  }

  fakes::Platform fake;
  TerraformDir dir;
};

TEST_F(ProviderSettings, ACABundleNamingADeviceOrAFifoFailsAtOnce) {
  const std::string fifo = dir.path() + "/ca-fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {std::string("/dev/zero"), fifo}) {
    SCOPED_TRACE(path);
    const auto start = Clock::now();
    Outcome plan = PlanWith("  ca_bundle  = \"" + path + "\"\n");
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    std::printf("plan with ca_bundle = %s: %lld ms\n", path.c_str(), static_cast<long long>(ms));
    // The host wraps diagnostics at 80 columns.
    std::string err = plan.err;
    std::replace(err.begin(), err.end(), '\n', ' ');
    EXPECT_NE(plan.exit_code, 0);
    EXPECT_THAT(err, HasSubstr("Invalid ZE5 client configuration")) << plan.All();
    EXPECT_THAT(err, HasSubstr("read CA bundle " + path)) << plan.All();
    EXPECT_THAT(err, HasSubstr(path == fifo ? "a FIFO, not a regular file" : "a character device, not a regular file"))
        << plan.All();
    EXPECT_TRUE(fake.api.Requests().empty());
  }
}

TEST_F(ProviderSettings, AProjectIdWithALineBreakIsRefusedBeforeAnyRequest) {
  fake.api.On("GET", "/v1/whoami", {200, R"({"tenant_id":"p1","tenant_name":"One"})"});
  fake.api.On("GET", "/v1/openstack/image/v2/images", {200, R"({"images":[]})"});
  for (const char* project : {R"(p1\r\nAccept: text/injected)", R"(p1\nAccept: text/injected)"}) {
    SCOPED_TRACE(project);
    Outcome plan = PlanWith("  ca_bundle  = \"" + dir.path() + "/ca.pem\"\n  project_id = \"" + project + "\"\n");
    EXPECT_NE(plan.exit_code, 0);
    EXPECT_THAT(plan.err, HasSubstr("Control character in the ZE5 setting project_id")) << plan.All();
    EXPECT_TRUE(fake.api.Requests().empty()) << fake.api.Requests().size() << " requests reached the platform";
    EXPECT_EQ(fake.Mints(), 0u);
  }
  // The same block with a plain project_id plans, asking whoami.
  Outcome plain = PlanWith("  ca_bundle  = \"" + dir.path() + "/ca.pem\"\n  project_id = \"p1\"\n");
  EXPECT_EQ(plain.exit_code, 0) << plain.All();
  EXPECT_EQ(fake.api.Requests("GET", "/v1/whoami").size(), 1u);
}

}  // namespace
}  // namespace ze5::e2e
