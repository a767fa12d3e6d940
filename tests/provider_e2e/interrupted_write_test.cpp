// One Ctrl-C while a create is on its way to the platform: the plug-in, told to stop, lets the
// exchange run to its answer (bounded by its own time-out) instead of cutting it, so the object
// the platform made is in the state. The next apply leaves exactly one such object, and the
// destroy leaves none. A webhook whose POST the platform holds, and a volume whose 202 answer
// stalls in the middle of its body.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <functional>
#include <thread>

#include "compute_fixture.h"
#include "w7_fixture.h"

namespace ze5::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Polls `ready` for up to a minute.
bool Eventually(const std::function<bool()>& ready) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < until) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The apply, with one SIGINT to the host as soon as `arrived` says the create reached the
// platform; the outcome and how long the host ran after the signal.
template <class Dir>
std::pair<Outcome, std::chrono::milliseconds> ApplyWithOneInterrupt(const Dir& dir, const std::function<bool()>& arrived) {
  std::chrono::steady_clock::time_point signalled{};
  Outcome out = dir.TerraformWhile({"apply", "-auto-approve"}, [&](int host_pid) {
    EXPECT_TRUE(Eventually(arrived)) << "the create never reached the platform";
    signalled = std::chrono::steady_clock::now();
    ::kill(host_pid, SIGINT);
  });
  return {out, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled)};
}

class InterruptedWebhook : public W7Host {};

TEST_F(InterruptedWebhook, AHeldCreateRunsToItsAnswerAndIsTracked) {
  Configure("resource \"ze5_webhook\" \"hook\" {\n  url    = \"https://hooks.example.com/ze5\"\n"
            "  topics = [\"compute.server.deleted\"]\n}\n");
  // The platform makes the webhook at once and holds its answer for 3 s.
  fake.api.Alter("POST", kWebhooks, [](fakes::Answer a) { return a.Delay(std::chrono::seconds(3)); });
  auto [interrupted, after] = ApplyWithOneInterrupt(dir, [&] { return !w7.Webhook("wh-1").is_null(); });
  std::printf("the host ended %lld ms after its SIGINT (exit code %d)\n", static_cast<long long>(after.count()),
              interrupted.exit_code);
  EXPECT_THAT(interrupted.All(), Not(HasSubstr("context canceled"))) << interrupted.All();
  EXPECT_EQ(Values("ze5_webhook.hook")["id"], "wh-1") << interrupted.All();

  Outcome again = Apply();
  ASSERT_EQ(again.exit_code, 0) << again.All();
  EXPECT_FALSE(w7.Webhook("wh-1").is_null());
  EXPECT_TRUE(w7.Webhook("wh-2").is_null()) << "a second webhook was made";
  EXPECT_EQ(fake.api.Requests("POST", kWebhooks).size(), 1u);

  Outcome gone = dir.Terraform({"destroy", "-auto-approve"});
  ASSERT_EQ(gone.exit_code, 0) << gone.All();
  EXPECT_TRUE(w7.Empty());
}

TEST_F(ComputeTest, AnInterruptedVolumeCreateWhoseAnswerStallsLeavesOneVolume) {
  Configure(VolumeBlock("data", 10));
  // The platform makes the volume, sends its 202 and the first bytes of the body, then stalls.
  fake.api.Alter("POST", kVolumes, [](fakes::Answer a) { return a.StallAfter(10, std::chrono::seconds(3)); });
  auto [interrupted, after] = ApplyWithOneInterrupt(dir, [&] { return !store.Volume("vol-1").is_null(); });
  std::printf("the host ended %lld ms after its SIGINT (exit code %d)\n", static_cast<long long>(after.count()),
              interrupted.exit_code);
  EXPECT_THAT(interrupted.All(), Not(HasSubstr("its answer could not be read"))) << interrupted.All();
  EXPECT_EQ(Values("ze5_volume.data")["id"], "vol-1") << interrupted.All();

  Outcome again = Apply();
  ASSERT_EQ(again.exit_code, 0) << again.All();
  int volumes = 0;
  for (int i = 1; i <= 3; ++i) volumes += store.Volume("vol-" + std::to_string(i)).is_null() ? 0 : 1;
  EXPECT_EQ(volumes, 1);

  Outcome gone = Destroy();
  ASSERT_EQ(gone.exit_code, 0) << gone.All();
  EXPECT_TRUE(store.Empty());
}

}  // namespace
}  // namespace ze5::e2e
