// ze5_volume_snapshot through the engine against the fake platform: create with force, the
// in-place rename, the busy-delete retries and import.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness.h"
#include "provider/delete_retry.h"

namespace ze5::provider::testing {
namespace {

using ::testing::ElementsAre;
using fakes::Answer;
using nlohmann::json;

// Scripts the fake platform's HTTP answers, drives one step of the snapshot resource through the
// harness, then checks the resulting value, the diagnostics and the requests sent. The answers
// describe a single snapshot, s1 of volume v1, and the fixture's configuration and state builders
// repeat the same field values, so a change to one side has to be made on the other. Queued
// answers are used up first, in order, before the standing one set with On. Answers and recorded
// requests last until a reset, so a test that counts requests case by case resets the fake first.
// The delete pause is swapped for a recorder while a test runs.
const std::string kSnapshots = kProxy + "volume/v3/snapshots";
const std::string kS1 = kSnapshots + "/s1";
constexpr const char* kType = "ze5_volume_snapshot";

// The status decides whether the wait for a new snapshot ends, goes on or fails. An empty
// description stands for none: the provider stores it as null, which the import test checks.
std::string SnapshotAnswer(const std::string& status, const std::string& description = "") {
  return json{{"snapshot",
               {{"id", "s1"}, {"name", "snap"}, {"description", description}, {"volume_id", "v1"},
                {"status", status}, {"size", 10}, {"created_at", "2026-01-01T00:00:00"}}}}
      .dump();
}

// The message sits inside the badRequest envelope because the delete's retry decision for a 400
// rests on that text, not on the status alone.
std::string BadRequest(const char* message) {
  return json{{"badRequest", {{"message", message}}}}.dump();
}

class VolumeSnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(h.Configure().HasError());
    // DeleteRetryPause() hands out a reference to a callable that outlives the test, so the
    // original is copied before it is overwritten.
    saved_ = DeleteRetryPause();
    // Returning an empty Err at once tells the retry loop that the pause went well, so a
    // ten-second pause costs no time but is still recorded. The lambda captures the fixture, so it
    // must not stay installed after the fixture is gone.
    DeleteRetryPause() = [this](const Context&, std::chrono::nanoseconds d) {
      pauses.push_back(d);
      return Err();
    };
  }
  // Without this the shared callable would keep pointing into a destroyed fixture and the next
  // delete in the process would write through it.
  void TearDown() override { DeleteRetryPause() = saved_; }

  // A null force means the argument is unset. Computed attributes such as id and status are left
  // out, as a user's configuration has no values for them.
  tf::Value Config(const char* name, tf::Value force = tf::Value(), const char* volume = "v1") {
    return h.ResourceConfig(kType, {{"volume_id", Str(volume)}, {"name", Str(name)}, {"force", force}});
  }
  // The default force is false and not null, because that is what a create or a read stores when
  // the configuration leaves it unset. The other values match SnapshotAnswer.
  tf::Value State(const char* name, tf::Value force = tf::Value::Bool(false)) {
    return h.ResourceConfig(kType, {{"id", Str("s1")},
                                    {"volume_id", Str("v1")},
                                    {"name", Str(name)},
                                    {"force", force},
                                    {"status", Str("available")},
                                    {"size_gb", tf::Value::Number(10)},
                                    {"created_at", Str("2026-01-01T00:00:00")}});
  }

  std::vector<std::chrono::nanoseconds> pauses;
  Harness h;

 private:
  RetryPause saved_;
};

// An unset force must be missing from the request, while the stored state still gets a definite
// false. The table therefore checks the body and the state separately.
TEST_F(VolumeSnapshotTest, CreateSendsForceOnlyWhenTrue) {
  struct Case {
    const char* name;
    tf::Value force;
    json body;
  } cases[] = {
      {"unset", tf::Value(), {{"snapshot", {{"volume_id", "v1"}, {"name", "snap"}}}}},
      {"true", tf::Value::Bool(true), {{"snapshot", {{"volume_id", "v1"}, {"name", "snap"}, {"force", true}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.fake.api.Reset();
    // The create answers "creating" and the read "available", so the status checked below can come
    // only from a later GET, not from the create's answer.
    h.fake.api.On("POST", kSnapshots, {202, SnapshotAnswer("creating")});
    h.fake.api.On("GET", kS1, {200, SnapshotAnswer("available")});
    Step made = h.Create(kType, Config("snap", c.force));
    ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
    EXPECT_EQ(Attr(made.value, "id"), Str("s1"));
    EXPECT_EQ(Attr(made.value, "force"), tf::Value::Bool(c.force.IsNull() ? false : true));
    EXPECT_EQ(Attr(made.value, "size_gb"), tf::Value::Number(10));
    EXPECT_EQ(Attr(made.value, "status"), Str("available"));
    auto sent = h.fake.api.Requests("POST", kSnapshots);
    ASSERT_EQ(sent.size(), 1u);
    // The whole body is compared, so a stray "force": false in the unset case would fail the test.
    EXPECT_EQ(json::parse(sent[0].body), c.body);
  }
}

TEST_F(VolumeSnapshotTest, CreateFailuresTrackTheSnapshotOnceItExists) {
  h.fake.api.On("POST", kSnapshots, {202, SnapshotAnswer("creating")});
  // An "error" status ends the wait with a failure. The create's answer has already given the id
  // s1, so the snapshot must stay in state or it would be orphaned.
  h.fake.api.On("GET", kS1, {200, SnapshotAnswer("error")});
  Step made = h.Create(kType, Config("snap"));
  EXPECT_THAT(Summaries(made.diags), ElementsAre("Error waiting for the snapshot to become available"));
  ExpectTracked(h, kType, made, Str("s1"));

  h.fake.api.Reset();
  h.fake.api.On("POST", kSnapshots, {202, SnapshotAnswer("creating")});
  // The queued answer satisfies the wait, and the standing 500 then meets the read-back. The order
  // is POST, GET available, GET 500, which moves the failure to the step after the wait.
  h.fake.api.Queue("GET", kS1, {200, SnapshotAnswer("available")});
  h.fake.api.On("GET", kS1, {500, R"({"message":"boom"})"});
  made = h.Create(kType, Config("snap"));
  EXPECT_THAT(Summaries(made.diags), ElementsAre("Error reading volume snapshot after create"));
  ExpectTracked(h, kType, made, Str("s1"));

  // Replacing the POST answer is enough here: a refused create yields no id, so the result is null
  // and there is nothing to track.
  h.fake.api.On("POST", kSnapshots, {400, BadRequest("Invalid volume: must be available")});
  made = h.Create(kType, Config("snap"));
  EXPECT_THAT(Summaries(made.diags), ElementsAre("Error creating volume snapshot"));
  EXPECT_TRUE(made.value.IsNull());
}

TEST_F(VolumeSnapshotTest, OnlyNameAndDescriptionChangeInPlace) {
  struct Case {
    const char* name;
    tf::Value config;
    bool replaces;
  } cases[] = {
      {"same", Config("snap"), false},
      {"rename", Config("other"), false},
      {"force", Config("snap", tf::Value::Bool(true)), true},
      {"volume", Config("snap", tf::Value(), "v2"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<tf::Path> replace;
    // The state holds force false and the "same" and "rename" configurations leave it unset. They
    // plan no replacement only because the default fills in the same false.
    Step plan = h.Plan(kType, State("snap"), c.config, &replace);
    ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
    EXPECT_EQ(!replace.empty(), c.replaces);
  }

  // The PUT answer carries no snapshot, so the description checked after the apply has to come
  // from the GET.
  h.fake.api.On("PUT", kS1, {200, "{}"});
  h.fake.api.On("GET", kS1, {200, SnapshotAnswer("available", "d")});
  const tf::Value config = h.ResourceConfig(kType, {{"volume_id", Str("v1")}, {"name", Str("snap")},
                                                    {"description", Str("d")}});
  Step plan = h.Plan(kType, State("snap"), config);
  Step up = h.Apply(kType, State("snap"), plan.value, config);
  ASSERT_FALSE(up.diags.HasError()) << up.diags.String();
  EXPECT_EQ(Attr(up.value, "description"), Str("d"));
  auto puts = h.fake.api.Requests("PUT", kS1);
  ASSERT_EQ(puts.size(), 1u);
  // The name is sent along with the new description although it did not change.
  EXPECT_EQ(json::parse(puts[0].body), (json{{"snapshot", {{"name", "snap"}, {"description", "d"}}}}));
}

// A 409 is retried whatever its message, a 400 only for certain wordings, and a 500 not at all,
// even when its text says "is busy". The mixed-case texts pin down that the wording is matched
// without regard to case.
TEST_F(VolumeSnapshotTest, DeleteRetriesOnlyWhileBusy) {
  struct Case {
    const char* name;
    Answer refusal;
    bool busy;
  } cases[] = {
      {"conflict", {409, R"({"conflictingRequest":{"message":"x"}})"}, true},
      {"status must be", {400, BadRequest("Snapshot Status Must Be available")}, true},
      {"is busy", {400, BadRequest("snapshot s1 is busy")}, true},
      {"creating", {400, BadRequest("still CREATING")}, true},
      {"invalid snapshot", {400, BadRequest("Invalid snapshot: in use")}, true},
      {"other 400", {400, BadRequest("Invalid input")}, false},
      {"500", {500, R"({"message":"is busy"})"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.fake.api.Reset();
    pauses.clear();
    // One refusal is queued ahead of a standing 202. A busy answer therefore gives two DELETEs
    // with one pause of 10 seconds between them, and any other refusal stops after the first
    // DELETE.
    h.fake.api.Queue("DELETE", kS1, c.refusal);
    h.fake.api.On("DELETE", kS1, {202});
    h.fake.api.On("GET", kS1, {404, R"({"itemNotFound":{"message":"gone"}})"});
    Step del = h.Destroy(kType, State("snap"));
    if (c.busy) {
      // Empty is stricter than having no error: a delete that succeeds after a retry must not
      // leave a warning either.
      EXPECT_TRUE(del.diags.Empty()) << del.diags.String();
      EXPECT_EQ(h.fake.api.Requests("DELETE", kS1).size(), 2u);
      EXPECT_THAT(pauses, ElementsAre(std::chrono::seconds(10)));
    } else {
      EXPECT_THAT(Summaries(del.diags), ElementsAre("Error deleting volume snapshot"));
      EXPECT_EQ(h.fake.api.Requests("DELETE", kS1).size(), 1u);
      EXPECT_TRUE(pauses.empty());
    }
  }
}

TEST_F(VolumeSnapshotTest, DeleteGivesUpAfterSixBusyAnswersAndAcceptsNotFound) {
  // Nothing is queued, so this refusal meets every attempt and the loop runs to its limit.
  h.fake.api.On("DELETE", kS1, {409, R"({"conflictingRequest":{"message":"busy"}})"});
  Step del = h.Destroy(kType, State("snap"));
  EXPECT_THAT(Summaries(del.diags), ElementsAre("Error deleting volume snapshot"));
  EXPECT_EQ(del.diags[0].detail, "busy (HTTP 409)");
  EXPECT_EQ(h.fake.api.Requests("DELETE", kS1).size(), 6u);
  // Six pauses for six attempts: the loop also pauses after the last refusal, before it gives up.
  EXPECT_EQ(pauses.size(), 6u);

  h.fake.api.Reset();
  pauses.clear();
  h.fake.api.On("DELETE", kS1, {404, R"({"itemNotFound":{"message":"gone"}})"});
  del = h.Destroy(kType, State("snap"));
  EXPECT_TRUE(del.diags.Empty()) << del.diags.String();
  EXPECT_EQ(h.fake.api.Requests("DELETE", kS1).size(), 1u);
  EXPECT_EQ(h.fake.api.Requests("GET", kS1).size(), 1u);  // the deletion wait sees the 404 at once
}

TEST_F(VolumeSnapshotTest, ImportThenReadDefaultsForceAndPlansNoChange) {
  // No answer is set up yet: the import takes the id it is given and leaves the rest, force
  // included, to the following read.
  Step imported = h.Import(kType, "s1");
  ASSERT_FALSE(imported.diags.HasError()) << imported.diags.String();
  EXPECT_EQ(Attr(imported.value, "id"), Str("s1"));
  EXPECT_TRUE(Attr(imported.value, "force").IsNull());

  h.fake.api.On("GET", kS1, {200, SnapshotAnswer("available")});
  Step read = h.Read(kType, imported.value);
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  // The platform's answer has no force field, so the read turns the imported null into the
  // default. A null left here would differ from the planned false.
  EXPECT_EQ(Attr(read.value, "force"), tf::Value::Bool(false));
  EXPECT_TRUE(Attr(read.value, "description").IsNull());
  EXPECT_EQ(Attr(read.value, "volume_id"), Str("v1"));

  std::vector<tf::Path> replace;
  Step plan = h.Plan(kType, read.value, Config("snap"), &replace);
  // Comparing whole values shows that no attribute became unknown or changed, so an imported
  // snapshot needs no apply.
  EXPECT_EQ(plan.value, read.value);
  EXPECT_TRUE(replace.empty());

  h.fake.api.On("GET", kS1, {404, R"({"itemNotFound":{"message":"gone"}})"});
  Step gone = h.Read(kType, read.value);
  EXPECT_TRUE(gone.diags.Empty());
  // A null value without diagnostics is how a read tells the engine that the object is gone and
  // should leave the state.
  EXPECT_TRUE(gone.value.IsNull());
}

}  // namespace
}  // namespace ze5::provider::testing
