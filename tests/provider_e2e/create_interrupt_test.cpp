// A ze5_server create that the user interrupts, or whose plug-in dies, while the platform is
// still building the server: what the real host keeps, what its next plan shows, and that the
// next apply leaves exactly one server behind, tracked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "compute_fixture.h"

namespace ze5::e2e {
namespace {

using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using nlohmann::json;

// Polls `ready` for up to a minute.
bool Eventually(const std::function<bool()>& ready) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < until) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

class InterruptedCreate : public ComputeTest {
 protected:
  // The apply of one server that the platform keeps building; `interrupt` runs once the
  // provider polls the new server, with the host's process id.
  Outcome ApplyInterrupted(const std::function<void(int host_pid)>& interrupt) {
    store.SetBootStatus("BUILD");
    Configure(ServerBlock("web", "fl-small"));
    return dir.TerraformWhile({"apply", "-auto-approve"}, [&](int host_pid) {
      const bool polled = Eventually([&] { return !fake.api.Requests("GET", kServers + "/srv-1").empty(); });
      EXPECT_TRUE(polled) << "the provider never waited for the server";
      interrupt(host_pid);
    });
  }

  // The instance of ze5_server.web in terraform.tfstate (null when there is none).
  json Instance() const {
    std::ifstream in(dir.path() + "/terraform.tfstate");
    const json state = json::parse(in, nullptr, false);
    if (!state.is_object() || !state.contains("resources")) return nullptr;
    for (const auto& r : state["resources"])
      if (r["type"] == "ze5_server" && r["name"] == "web" && !r["instances"].empty()) return r["instances"][0];
    return nullptr;
  }
};

TEST_F(InterruptedCreate, AnInterruptKeepsTheServerTaintedAndTheNextApplyReplacesIt) {
  Outcome interrupted = ApplyInterrupted([](int host_pid) { ::kill(host_pid, SIGINT); });
  EXPECT_NE(interrupted.exit_code, 0) << interrupted.All();
  EXPECT_THAT(interrupted.All(), HasSubstr("Error waiting for server to become ACTIVE"));
  EXPECT_THAT(interrupted.All(), HasSubstr("context canceled"));
  const json instance = Instance();
  ASSERT_FALSE(instance.is_null()) << "the server the platform made is not in state";
  EXPECT_EQ(instance.value("status", ""), "tainted");
  EXPECT_EQ(instance["attributes"]["id"], "srv-1");
  EXPECT_EQ(instance["attributes"]["name"], "web");
  EXPECT_THAT(store.ServerIDs(), ElementsAre("srv-1"));

  Outcome planned = Plan();
  EXPECT_EQ(planned.exit_code, 2) << planned.All();
  EXPECT_THAT(planned.out, HasSubstr("ze5_server.web is tainted, so must be replaced"));
  EXPECT_THAT(planned.out, HasSubstr("1 to add, 0 to change, 1 to destroy"));

  store.SetBootStatus("ACTIVE");
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  EXPECT_THAT(Calls("DELETE"), ElementsAre(kServers + "/srv-1"));
  EXPECT_THAT(store.ServerIDs(), ElementsAre("srv-2"));
  EXPECT_EQ(Values("ze5_server.web")["id"], "srv-2");
  EXPECT_EQ(Instance().value("status", ""), "");
  Outcome same = Plan();
  EXPECT_EQ(same.exit_code, 0) << same.All();
}

// A plug-in killed mid-wait answers nothing, and the host saves only what it received: the
// state holds no server while the platform holds one. The user sees the host's report that the
// plug-in stopped responding (or that the call was cancelled); the server stays on the
// platform, outside the configuration.
TEST_F(InterruptedCreate, AKilledPluginLeavesOnlyWhatTheHostReceived) {
  int killed = 0;
  Outcome crashed = ApplyInterrupted([&](int host_pid) {
    killed = PluginProcess(host_pid);
    if (killed > 0) ::kill(killed, SIGKILL);
  });
  ASSERT_GT(killed, 0) << "no plug-in process found under the host";
  EXPECT_NE(crashed.exit_code, 0) << crashed.All();
  // The host tells the user one of two things, by which it notices first: the broken
  // connection, or the plug-in's exit (it then cancels the call itself).
  EXPECT_THAT(crashed.All(),
              AnyOf(HasSubstr("The plugin encountered an error, and failed to respond"),
                    HasSubstr("The plugin6.(*GRPCProvider).ApplyResourceChange request was cancelled")));
  EXPECT_TRUE(Instance().is_null()) << Instance().dump();
  EXPECT_THAT(store.ServerIDs(), ElementsAre("srv-1"));
}

// A host killed mid-apply (SIGKILL: it cannot stop its plug-ins) leaves no plug-in behind: the
// plug-in, waiting on the platform for the host's call, sees its host gone and ends within the
// 2 s a host gives a plug-in to stop.
TEST_F(InterruptedCreate, AKilledHostLeavesNoPluginBehind) {
  int plugin = 0;
  std::chrono::milliseconds took{};
  ApplyInterrupted([&](int host_pid) {
    plugin = PluginProcess(host_pid);
    ::kill(host_pid, SIGKILL);
    if (plugin <= 0) return;
    const auto killed = std::chrono::steady_clock::now();
    while (!ProcessEnded(plugin) && std::chrono::steady_clock::now() - killed < std::chrono::seconds(10))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed);
  });
  ASSERT_GT(plugin, 0) << "no plug-in process found under the host";
  const bool ended = ProcessEnded(plugin);
  if (!ended) ::kill(plugin, SIGKILL);
  ASSERT_TRUE(ended) << "the plug-in still ran " << took.count() << " ms after its host's SIGKILL";
  EXPECT_LT(took, std::chrono::seconds(2));
  std::printf("the plug-in ended %lld ms after its host's SIGKILL\n", static_cast<long long>(took.count()));
}

}  // namespace
}  // namespace ze5::e2e
