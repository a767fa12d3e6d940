#include <gtest/gtest.h>

#include "client/waits.h"
#include "helpers.h"

namespace ze5::client {
namespace {

using namespace std::chrono_literals;
using testing::ConfigFor;
using testing::FakeTiming;
using testing::MustNew;

TEST(FormatDuration, WritesGoDurations) {
  struct Case {
    std::chrono::nanoseconds d;
    std::string want;
  };
  for (const Case& tc : {Case{10min, "10m0s"}, Case{2s, "2s"}, Case{1500ms, "1.5s"}, Case{90min + 5s, "1h30m5s"},
                         Case{250ms, "250ms"}, Case{0ns, "0s"}, Case{1500ns, "1.5\u00b5s"}, Case{7ns, "7ns"},
                         Case{-2s, "-2s"}}) {
    EXPECT_EQ(FormatDuration(tc.d), tc.want);
  }
}

TEST(WaitFor, EvaluatesAtOnceThenEveryTwoSecondsUntilTheDeadline) {
  FakeTiming timing;
  int calls = 0;
  auto st = WaitFor(Context::Background(), "thing", 10min, [&]() -> Result<bool> { return ++calls == 3; }, timing);
  ASSERT_TRUE(st);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(timing.Pauses(), (std::vector<Timing::Clock::duration>{2s, 2s}));

  calls = 0;
  st = WaitFor(Context::Background(), "x", 5s, [&]() -> Result<bool> { ++calls; return false; }, timing);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "timed out after 5s waiting for x");
  EXPECT_EQ(calls, 4);  // at 0, 2, 4 and 6 s: one evaluation after the deadline passed

  st = WaitFor(Context::Background(), "x", 1min, [&]() -> Result<bool> { return Fail("boom"); }, timing);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "boom");
}

class Waits : public ::testing::Test {
 protected:
  fakes::Platform p;
  std::shared_ptr<FakeTiming> timing = std::make_shared<FakeTiming>();
  std::shared_ptr<Client> cl = MustNew(ConfigFor(p), timing);
  Context ctx = Context::Background();

  void Server(const std::string& id, const std::string& status) {
    p.api.Queue("GET", "/v1/openstack/compute/v2.1/servers/" + id,
                fakes::Answer(200, R"({"server":{"id":")" + id + R"(","name":"web","status":")" + status + R"("}})"));
  }
};

TEST_F(Waits, StatusWaitsFailFastAndMatchTargetsIgnoringCase) {
  Server("s1", "ACTIVE");
  ASSERT_TRUE(cl->WaitServerStatus(ctx, "s1", {"active"}));
  EXPECT_TRUE(timing->Pauses().empty());

  Server("s2", "BUILD");
  Server("s2", "BUILD");
  Server("s2", "VERIFY_RESIZE");
  ASSERT_TRUE(cl->WaitServerStatus(ctx, "s2", {"ACTIVE", "VERIFY_RESIZE"}));
  EXPECT_EQ(timing->Pauses().size(), 2u);

  Server("s3", "error");
  auto st = cl->WaitServerStatus(ctx, "s3", {"ACTIVE"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "server s3 entered ERROR state");

  p.api.On("GET", "/v1/openstack/volume/v3/volumes/v1", fakes::Answer(200, R"({"volume":{"id":"v1","size":10,"status":"error_extending"}})"));
  st = cl->WaitVolumeStatus(ctx, "v1", {"available", "in-use"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "volume v1 entered error_extending state");

  p.api.On("GET", "/v1/openstack/volume/v3/snapshots/n1", fakes::Answer(200, R"({"snapshot":{"id":"n1","volume_id":"v1","status":"ERROR"}})"));
  st = cl->WaitSnapshotStatus(ctx, "n1", {"available"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "snapshot n1 entered ERROR state");

  p.api.On("GET", "/v1/openstack/load-balancer/v2/lbaas/loadbalancers/l1",
           fakes::Answer(200, R"({"loadbalancer":{"id":"l1","provisioning_status":"Error"}})"));
  st = cl->WaitLoadBalancerStatus(ctx, "l1", {"ACTIVE"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "load balancer l1 entered ERROR provisioning status");

  p.api.On("GET", "/v1/openstack/volume/v3/volumes/gone", fakes::Answer(404));
  st = cl->WaitVolumeStatus(ctx, "gone", {"available"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "Not Found at GET " + p.api.URL() + "/v1/openstack/volume/v3/volumes/gone (HTTP 404)");
}

TEST_F(Waits, DeletionWaitsEndOn404OrDeleted) {
  p.api.On("GET", "/v1/openstack/compute/v2.1/servers/s1", fakes::Answer(404));
  ASSERT_TRUE(cl->WaitServerDeleted(ctx, "s1"));
  EXPECT_TRUE(timing->Pauses().empty());

  p.api.On("GET", "/v1/openstack/volume/v3/snapshots/n1", fakes::Answer(500, R"({"message":"db down"})"));
  auto st = cl->WaitSnapshotDeleted(ctx, "n1");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "db down (HTTP 500)");

  const std::string lb = "/v1/openstack/load-balancer/v2/lbaas/loadbalancers/l1";
  p.api.Queue("GET", lb, fakes::Answer(200, R"({"loadbalancer":{"id":"l1","provisioning_status":"PENDING_DELETE"}})"));
  p.api.Queue("GET", lb, fakes::Answer(200, R"({"loadbalancer":{"id":"l1","provisioning_status":"deleted"}})"));
  ASSERT_TRUE(cl->WaitLoadBalancerDeleted(ctx, "l1"));
  EXPECT_EQ(timing->Pauses().size(), 1u);

  p.api.Queue("GET", "/v1/openstack/volume/v3/volumes/v1", fakes::Answer(200, R"({"volume":{"id":"v1","size":10,"status":"deleting"}})"));
  p.api.On("GET", "/v1/openstack/volume/v3/volumes/v1", fakes::Answer(404, R"({"itemNotFound":{"message":"gone"}})"));
  ASSERT_TRUE(cl->WaitVolumeDeleted(ctx, "v1"));
}

TEST_F(Waits, TimeOutAfterTenMinutesAndCancellationEndTheWait) {
  p.api.On("GET", "/v1/openstack/compute/v2.1/servers/s1", fakes::Answer(200, R"({"server":{"id":"s1","name":"web","status":"BUILD"}})"));
  auto st = cl->WaitServerStatus(ctx, "s1", {"ACTIVE"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "timed out after 10m0s waiting for server s1 to reach ACTIVE");
  EXPECT_EQ(timing->Pauses().size(), 301u);  // evaluations at 0, 2, ..., 600 and 602 s

  auto [cctx, cancel] = Context::Background().WithCancel();
  const std::size_t before = timing->Pauses().size();
  timing->OnSleep([&, c = cancel](int n) {
    if (static_cast<std::size_t>(n) == before + 1) c();
  });
  st = cl->WaitServerStatus(cctx, "s1", {"ACTIVE"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "context canceled");
}

TEST(WaitFor, RealPauseEndsWhenTheContextIsCancelled) {
  auto [ctx, cancel] = Context::Background().WithCancel();
  std::thread later([c = cancel] {
    std::this_thread::sleep_for(50ms);
    c();
  });
  const auto start = std::chrono::steady_clock::now();
  auto st = WaitFor(ctx, "x", 10min, [] { return Result<bool>(false); });
  later.join();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(Canceled()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

}  // namespace
}  // namespace ze5::client
