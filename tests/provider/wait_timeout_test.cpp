// The status waits of the compute and block-storage resources when the platform never gets
// there: with a fake clock the ten minutes pass at once, polling every 2 seconds, and each
// wait's step reports the time-out and leaves the state as the resource says.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include <nlohmann/json.hpp>

#include "harness.h"

namespace ze5::provider::testing {
namespace {

using ::testing::ElementsAre;
using nlohmann::json;

const std::string kServers = kProxy + "compute/v2.1/servers";
const std::string kS1 = kServers + "/srv1";
const std::string kVolumes = kProxy + "volume/v3/volumes";

// Time passes only when the client pauses, and exactly by the pause asked for.
class FakeClock final : public client::Timing {
 public:
  Clock::time_point Now() const override {
    std::lock_guard lock(mu_);
    return start_ + elapsed_;
  }
  Err Sleep(const Context&, Clock::duration d) const override {
    std::lock_guard lock(mu_);
    elapsed_ += d;
    pauses_.push_back(d);
    return {};
  }
  std::vector<Clock::duration> Pauses() const {
    std::lock_guard lock(mu_);
    return pauses_;
  }

 private:
  mutable std::mutex mu_;
  Clock::time_point start_ = Clock::now();
  mutable Clock::duration elapsed_{0};
  mutable std::vector<Clock::duration> pauses_;
};

std::string ServerAnswer(const std::string& status, const std::string& flavor) {
  return json{{"server",
               {{"id", "srv1"}, {"name", "app"}, {"status", status}, {"image", {{"id", "img1"}}},
                {"flavor", {{"id", flavor}}}, {"tags", json::array()}, {"created", "2026-01-01T00:00:00Z"},
                {"updated", "2026-01-01T00:00:00Z"}, {"addresses", json::object()}}}}
      .dump();
}

tf::Value ServerConfig(Harness& h, const char* flavor) {
  return h.ResourceConfig("ze5_server", {{"name", Str("app")}, {"image_id", Str("img1")}, {"flavor_id", Str(flavor)}});
}

// A server in state, made through a create that found it ACTIVE at once.
tf::Value ActiveServer(Harness& h) {
  h.fake.api.On("POST", kServers, {202, R"({"server":{"id":"srv1"}})"});
  h.fake.api.On("GET", kS1, {200, ServerAnswer("ACTIVE", "f1")});
  Step made = h.Create("ze5_server", ServerConfig(h, "f1"));
  EXPECT_FALSE(made.diags.HasError()) << made.diags.String();
  return made.value;
}

struct TimeoutCase {
  const char* name;
  const char* summary;
  const char* detail;
  // Sets the platform up and runs the step; answers the state before the step (null: none)
  // and what the step answered.
  std::function<std::pair<tf::Value, Step>(Harness&)> run;
};

TEST(WaitTimeout, EachWaitReportsItsTimeOutAndKeepsTheStateAsBefore) {
  const TimeoutCase cases[] = {
      {"server create", "Error waiting for server to become ACTIVE",
       "timed out after 10m0s waiting for server srv1 to reach ACTIVE",
       [](Harness& h) {
         h.fake.api.On("POST", kServers, {202, R"({"server":{"id":"srv1"}})"});
         h.fake.api.On("GET", kS1, {200, ServerAnswer("BUILD", "f1")});
         return std::pair{tf::Value(), h.Create("ze5_server", ServerConfig(h, "f1"))};
       }},
      {"server resize", "Server did not reach VERIFY_RESIZE",
       "timed out after 10m0s waiting for server srv1 to reach VERIFY_RESIZE",
       [](Harness& h) {
         const tf::Value prior = ActiveServer(h);
         h.fake.api.On("POST", kS1 + "/action", {202});
         h.fake.api.On("GET", kS1, {200, ServerAnswer("RESIZE", "f2")});
         h.fake.api.Queue("GET", kS1, {200, ServerAnswer("ACTIVE", "f1")});  // the look before the resize
         const tf::Value config = ServerConfig(h, "f2");
         Step plan = h.Plan("ze5_server", prior, config);
         EXPECT_FALSE(plan.diags.HasError()) << plan.diags.String();
         return std::pair{prior, h.Apply("ze5_server", prior, plan.value, config)};
       }},
      {"server delete", "Error waiting for server deletion", "timed out after 10m0s waiting for server srv1 deletion",
       [](Harness& h) {
         const tf::Value prior = ActiveServer(h);
         h.fake.api.On("DELETE", kS1, {204});
         return std::pair{prior, h.Destroy("ze5_server", prior)};
       }},
      {"volume create", "Error waiting for volume to become available",
       "timed out after 10m0s waiting for volume v1 to reach available",
       [](Harness& h) {
         h.fake.api.On("POST", kVolumes, {202, R"({"volume":{"id":"v1"}})"});
         h.fake.api.On("GET", kVolumes + "/v1", {200, R"({"volume":{"id":"v1","name":"d","status":"creating","size":1}})"});
         const tf::Value config =
             h.ResourceConfig("ze5_volume", {{"name", Str("d")}, {"size_gb", tf::Value::Number(1)}});
         return std::pair{tf::Value(), h.Create("ze5_volume", config)};
       }},
  };
  for (const TimeoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<FakeClock>();
    Harness h(clock);
    ASSERT_FALSE(h.Configure().HasError());
    const auto [before, step] = c.run(h);
    ASSERT_THAT(Summaries(step.diags), ElementsAre(c.summary));
    EXPECT_EQ(step.diags[0].detail, c.detail);
    // A create keeps the object it made in state; an update or a delete leaves the state as it was.
    if (before.IsNull()) {
      ASSERT_FALSE(step.value.IsNull());
      EXPECT_TRUE(Attr(step.value, "id").IsKnown());
    } else {
      EXPECT_EQ(step.value, before);
    }
    // A poll at once, then after pauses that grow from 2 seconds by half up to 10, until 10
    // minutes have passed.
    using std::chrono::milliseconds;
    const auto pauses = clock->Pauses();
    ASSERT_EQ(pauses.size(), 63u);
    EXPECT_EQ(std::vector(pauses.begin(), pauses.begin() + 5),
              (std::vector<std::chrono::steady_clock::duration>{milliseconds(2000), milliseconds(3000), milliseconds(4500),
                                            milliseconds(6750), milliseconds(10000)}));
    EXPECT_TRUE(std::all_of(pauses.begin() + 4, pauses.end(), [](auto d) { return d == std::chrono::seconds(10); }));
  }
}

}  // namespace
}  // namespace ze5::provider::testing
