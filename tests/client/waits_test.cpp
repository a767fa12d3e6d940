#include <gtest/gtest.h>

#include "client/openstack.h"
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
  // Evaluations at 0, 2, 5, 9.5, 16.25 s, then every 10 s up to 606.25 s: one after the deadline.
  EXPECT_EQ(timing->Pauses().size(), 63u);

  auto [cctx, cancel] = Context::Background().WithCancel();
  const std::size_t before = timing->Pauses().size();
  timing->OnSleep([&, c = cancel](int n) {
    if (static_cast<std::size_t>(n) == before + 1) c();
  });
  st = cl->WaitServerStatus(cctx, "s1", {"ACTIVE"});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "context canceled");
}

TEST(WaitFor, PausesBackOffByHalfUpToTheCap) {
  FakeTiming timing;
  int calls = 0;
  auto st = WaitFor(Context::Background(), "thing", 10min, [&]() -> Result<bool> { return ++calls == 8; }, timing,
                    kBackedOffPolls);
  ASSERT_TRUE(st);
  EXPECT_EQ(timing.Pauses(), (std::vector<Timing::Clock::duration>{2s, 3s, 4500ms, 6750ms, 10s, 10s, 10s}));
  // A cap below the first pause keeps the first.
  EXPECT_EQ((Pacing{5s, 1s}).Pause(3), 5s);
  EXPECT_EQ(kSteadyPolls.Pause(10), 2s);
}

// A status poll reads the server alone: the flavor's name is resolved to an id only where the
// caller needs it, not on every poll.
TEST_F(Waits, AServerStatusPollListsNoFlavors) {
  const std::string path = "/v1/openstack/compute/v2.1/servers/s1";
  const std::string named = R"({"server":{"id":"s1","name":"web","status":"BUILD","flavor":{"original_name":"m1.small"}}})";
  p.api.Queue("GET", path, fakes::Answer(200, named));
  p.api.Queue("GET", path, fakes::Answer(200, named));
  p.api.On("GET", path, fakes::Answer(200, R"({"server":{"id":"s1","name":"web","status":"ACTIVE","flavor":{"original_name":"m1.small"}}})"));
  p.api.On("GET", "/v1/openstack/compute/v2.1/flavors/detail", fakes::Answer(200, R"({"flavors":[]})"));
  ASSERT_TRUE(cl->WaitServerStatus(ctx, "s1", {"ACTIVE"}));
  EXPECT_EQ(p.api.Requests("GET", path).size(), 3u);
  EXPECT_TRUE(p.api.Requests("GET", "/v1/openstack/compute/v2.1/flavors/detail").empty());
}

// Before a write: the wait lasts while the object is busy with a change, and answers the object
// as it then stands; a balancer on its way out ends it at once.
TEST_F(Waits, SettleWaitsLastWhileTheObjectIsBusy) {
  const std::string srv = "/v1/openstack/compute/v2.1/servers/s1";
  for (const char* busy : {"BUILD", "RESIZE", "resize", "REBOOT"})
    p.api.Queue("GET", srv, fakes::Answer(200, std::string(R"({"server":{"id":"s1","name":"web","status":")") + busy + R"("}})"));
  p.api.On("GET", srv, fakes::Answer(200, R"({"server":{"id":"s1","name":"web","status":"VERIFY_RESIZE"}})"));
  auto server = cl->WaitServerSettled(ctx, "s1");
  ASSERT_TRUE(server);
  EXPECT_EQ(server->Status, "VERIFY_RESIZE");
  EXPECT_EQ(timing->Pauses().size(), 4u);

  const std::string vol = "/v1/openstack/volume/v3/volumes/v1";
  p.api.Queue("GET", vol, fakes::Answer(200, R"({"volume":{"id":"v1","status":"extending","size":10}})"));
  p.api.On("GET", vol, fakes::Answer(200, R"({"volume":{"id":"v1","status":"in-use","size":20}})"));
  auto volume = cl->WaitVolumeSettled(ctx, "v1");
  ASSERT_TRUE(volume);
  EXPECT_EQ(volume->SizeGB, 20);

  const std::string lb = "/v1/openstack/load-balancer/v2/lbaas/loadbalancers/l1";
  for (const char* status : {"PENDING_UPDATE", "PENDING_DELETE"})
    p.api.Queue("GET", lb, fakes::Answer(200, std::string(R"({"loadbalancer":{"id":"l1","provisioning_status":")") + status +
                                                  R"("}})"));
  auto going = cl->WaitLoadBalancerSettled(ctx, "l1");
  ASSERT_TRUE(going);
  EXPECT_EQ(going->ProvisioningStatus, "PENDING_DELETE");

  p.api.On("GET", lb, fakes::Answer(404, R"({"faultstring":"gone"})"));
  auto gone = cl->WaitLoadBalancerSettled(ctx, "l1");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(IsNotFound(gone.error()));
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
