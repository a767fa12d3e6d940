// Not a timed test: what waiting costs the plug-in. 16 servers are created at once and stay in
// BUILD for 30 s while the plug-in waits for them; the plug-in process's CPU time (user and
// system, from /proc/<pid>/stat) over that half-minute, per server and second of waiting, is
// printed. Run with --gtest_also_run_disabled_tests; ZE5_BENCH_PLUGIN=<binary> measures another
// build of the plug-in (an older one, say) in the same set-up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "compute_fixture.h"

namespace ze5::e2e {
namespace {

using namespace std::chrono_literals;

// User plus system CPU time of process `pid` so far, in milliseconds; -1 when it is gone.
double CpuMillis(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  // Fields 3.. after the command: state is 3, utime 14, stime 15.
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return 1000.0 * static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

PluginUnderTest Measured() {
  PluginUnderTest plugin = Ze5Provider();
  if (const char* other = std::getenv("ZE5_BENCH_PLUGIN")) plugin.binary = other;
  return plugin;
}

TEST(WaitBenchmark, DISABLED_SixteenServersWaitingInBuild) {
  if (!TerraformAvailable()) GTEST_SKIP() << "*** terraform is not on PATH ***";
  constexpr int kCount = 16;
  constexpr auto kWaiting = 30s;
  fakes::Platform fake;
  ComputeStore store(fake.api);
  const PluginUnderTest plugin = Measured();
  TerraformDir dir(plugin);
  dir.WriteFile("ca.pem", fake.pki.ca_pem);
  std::string config = ProviderBlock(fake.api.URL(), fake.issuer.URL(), dir.path() + "/ca.pem");
  config += "resource \"ze5_server\" \"web\" {\n  count     = " + std::to_string(kCount) +
            "\n  name      = \"web-${count.index}\"\n  image_id  = \"img-1\"\n  flavor_id = \"fl-small\"\n}\n";
  dir.WriteConfig(config);
  store.SetBootStatus("BUILD");

  double spent = -1;
  Outcome applied = dir.TerraformWhile({"apply", "-auto-approve", "-parallelism=" + std::to_string(kCount)},
                                       [&](int host_pid) {
    // Every server made and polled once: from here on the plug-in only waits.
    const auto give_up = std::chrono::steady_clock::now() + 1min;
    while (std::chrono::steady_clock::now() < give_up) {
      bool all = store.ServerIDs().size() == kCount;
      for (int i = 1; all && i <= kCount; ++i)
        all = !fake.api.Requests("GET", kServers + "/srv-" + std::to_string(i)).empty();
      if (all) break;
      std::this_thread::sleep_for(20ms);
    }
    int pid = 0;
    for (int i = 0; i < 100 && pid <= 0; ++i, std::this_thread::sleep_for(10ms)) pid = PluginProcess(host_pid, plugin);
    ASSERT_GT(pid, 0) << "no plug-in process under the host";
    const double before = CpuMillis(pid);
    std::this_thread::sleep_for(kWaiting);
    const double after = CpuMillis(pid);
    store.FinishBoots();
    if (before >= 0 && after >= 0) spent = after - before;
  });
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  ASSERT_GE(spent, 0);
  const double seconds = std::chrono::duration<double>(kWaiting).count();
  const double per = spent / kCount / seconds;
  std::size_t polls = 0;
  for (int i = 1; i <= kCount; ++i) polls += fake.api.Requests("GET", kServers + "/srv-" + std::to_string(i)).size();
  std::printf("%s: %d servers waiting in BUILD for %.0f s: %.1f ms of plug-in CPU, %.4f ms per server and second; "
              "%zu status reads, %zu flavor lists in all\n",
              plugin.binary.c_str(), kCount, seconds, spent, per, polls,
              fake.api.Requests("GET", kFlavors).size());
}

}  // namespace
}  // namespace ze5::e2e
