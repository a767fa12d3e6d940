// Checks that the replace-only resources (every argument forces replacement, the platform has
// no update call) share: which plans replace, the update that must never run, and a delete
// that takes 404 as done.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "harness.h"

namespace ze5::provider::testing {

struct ReplacePlan {
  const char* name;
  tf::Value state, config;
  std::vector<tf::Path> replace;  // empty: the plan keeps the state as it is
};

inline void ExpectReplacePlans(Harness& h, const std::string& type, const std::vector<ReplacePlan>& cases) {
  for (const ReplacePlan& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<tf::Path> replace;
    Step plan = h.Plan(type, c.state, c.config, &replace);
    ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
    EXPECT_EQ(replace, c.replace);
    if (c.replace.empty()) {
      EXPECT_EQ(plan.value, c.state);
    }
  }
}

// Each answer of (method, path) fails `run` with one error `summary` whose detail is given;
// nothing is written: the step answers `left` (null for a create, the prior state for a read).
struct CallFailure {
  fakes::Answer answer;
  std::string detail;
};
template <class Run>
void ExpectCallFailures(Harness& h, const std::string& method, const std::string& path,
                        const std::vector<CallFailure>& failures, const std::string& summary, Run run,
                        const std::optional<tf::Value>& left = std::nullopt) {
  for (const CallFailure& f : failures) {
    SCOPED_TRACE(f.detail);
    h.fake.api.Reset();
    h.fake.api.On(method, path, f.answer);
    Step failed = run();
    ASSERT_THAT(Summaries(failed.diags), ::testing::ElementsAre(summary));
    EXPECT_EQ(failed.diags[0].detail, f.detail);
    if (left) {
      EXPECT_EQ(failed.value, *left);
    } else {
      EXPECT_TRUE(failed.value.IsNull());
    }
  }
}

// An update forced past the plan: refused with the replace-only error and no call.
inline void ExpectUpdateRefused(Harness& h, const std::string& type, const tf::Value& prior, const tf::Value& planned,
                                const tf::Value& config, const std::string& object) {
  Step up = h.Apply(type, prior, planned, config);
  ASSERT_THAT(Summaries(up.diags), ::testing::ElementsAre("Unexpected " + object + " update"));
  EXPECT_EQ(up.diags[0].detail, type + " has no updatable attributes; this is a provider bug.");
  EXPECT_TRUE(h.fake.api.Requests().empty());
}

// One DELETE of `path` per answer; 2xx and 404 are success, other failures "Error deleting <object>".
inline void ExpectDeleteTakesNotFoundAsDone(Harness& h, const std::string& type, const tf::Value& state,
                                            const std::string& path, const std::string& object) {
  for (int status : {204, 404, 409, 500}) {
    SCOPED_TRACE(status);
    h.fake.api.Reset();
    h.fake.api.On("DELETE", path, {status, status >= 400 ? R"({"message":"x"})" : ""});
    Step gone = h.Destroy(type, state);
    if (status == 204 || status == 404) {
      EXPECT_TRUE(gone.diags.Empty()) << gone.diags.String();
    } else {
      ASSERT_THAT(Summaries(gone.diags), ::testing::ElementsAre("Error deleting " + object));
      EXPECT_EQ(gone.diags[0].detail, "x (HTTP " + std::to_string(status) + ")");
    }
    EXPECT_EQ(h.fake.api.Requests("DELETE", path).size(), 1u);
  }
}

}  // namespace ze5::provider::testing
