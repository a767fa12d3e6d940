// A plug-in whose host ends without a word (killed, crashed): no one will call it or stop it
// again, so it ends within the 2 s a host would give it. In debug mode a user started it, not
// a host, and it serves on.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "test_host.h"
#include "tf_harness.h"

namespace ze5::testhost {
namespace {

using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' exit-time checks take seconds of their own.
constexpr auto kEndBudget = std::chrono::seconds(15);
#else
constexpr auto kEndBudget = std::chrono::seconds(2);
#endif

// Waits up to `limit` for the process to end; how long it took (or `limit`).
Clock::duration WaitEnded(int pid, Clock::duration limit) {
  const auto start = Clock::now();
  while (!e2e::ProcessEnded(pid) && Clock::now() - start < limit) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return Clock::now() - start;
}

TEST(HostGone, ThePluginEndsWithinTwoSecondsOfItsHostButNotInDebugMode) {
  for (const bool debug : {false, true}) {
    SCOPED_TRACE(debug ? "debug mode" : "started by a host");
    char tmpl[] = "/tmp/ze5-host-gone-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    // The "host" is a shell: it starts the plug-in, waits for its handshake line and ends.
    std::string env = "PLUGIN_UNIX_SOCKET_DIR=" + e2e::ShellQuote(dir);
    if (!debug) env += " TF_PLUGIN_MAGIC_COOKIE=" + e2e::ShellQuote(MagicCookie()) + " PLUGIN_PROTOCOL_VERSIONS=6";
    const std::string host = "cd " + e2e::ShellQuote(dir) + " || exit 1; env -u TF_PLUGIN_MAGIC_COOKIE -u PLUGIN_CLIENT_CERT " + env +
                             " " + e2e::ShellQuote(ProviderBinary()) + (debug ? " -debug" : "") +
                             " >out 2>err </dev/null & echo $! >pid; i=0; "
                             "while [ ! -s out ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done";
    ASSERT_EQ(std::system(("sh -c " + e2e::ShellQuote(host)).c_str()), 0);
    int pid = 0;
    std::ifstream(dir + "/pid") >> pid;
    ASSERT_GT(pid, 0);
    std::ifstream out(dir + "/out");
    std::string line;
    std::getline(out, line);
    ASSERT_FALSE(line.empty()) << "no handshake line";

    const auto took = WaitEnded(pid, debug ? std::chrono::seconds(3) : kEndBudget + std::chrono::seconds(3));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    if (debug) {
      EXPECT_FALSE(e2e::ProcessEnded(pid)) << "ended " << ms << " ms after the shell that started it";
      ::kill(pid, SIGTERM);
      EXPECT_LT(WaitEnded(pid, std::chrono::seconds(30)), std::chrono::seconds(30));
    } else {
      const bool ended = e2e::ProcessEnded(pid);
      if (!ended) ::kill(pid, SIGKILL);
      ASSERT_TRUE(ended) << "still running " << ms << " ms after its host ended";
      EXPECT_LT(took, kEndBudget) << "ended " << ms << " ms after its host";
      std::printf("the plug-in ended %lld ms after its host\n", static_cast<long long>(ms));
      std::ifstream err(dir + "/err");
      std::stringstream logged;
      logged << err.rdbuf();
      EXPECT_NE(logged.str().find("has ended"), std::string::npos) << logged.str();
    }
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
}  // namespace ze5::testhost
