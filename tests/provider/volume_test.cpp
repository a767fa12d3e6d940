// ze5_volume through the engine against the fake platform: create with its wait, in-place
// rename and growth, the refusal to shrink, the busy-delete retries and import.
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

// Runs the volume resource's steps against scripted HTTP answers and checks values, diagnostics
// and the number and bodies of the requests. The fake does not carry out what it is sent, so a
// test supplies the GET answer that a real change would have led to. Most tests are tables whose
// cases reset the fake, load their answers, run a step and compare counts. For sequences, the
// leading answers are queued and the last is left standing, so it repeats for as long as the
// provider asks. Delete pauses go through a recorder that can also play a cancelled context.
const std::string kVolumes = kProxy + "volume/v3/volumes";
const std::string kV1 = kVolumes + "/v1";
constexpr const char* kType = "ze5_volume";
// The word "must" in this text is what makes a 400 on delete worth retrying; the "400 without
// must" case shows the contrast.
constexpr const char* kBusy =
    R"({"badRequest":{"message":"Invalid volume: Volume status must be available or error, but current status is: in-use"}})";

// bootable is a string here, not a JSON boolean, so the provider has to translate it. The
// remaining defaults agree with what the fixture's State holds.
std::string VolumeAnswer(const std::string& status, std::int64_t size, const std::string& description = "",
                         const std::string& bootable = "false", const std::string& name = "data") {
  return json{{"volume",
               {{"id", "v1"}, {"name", name}, {"status", status}, {"size", size}, {"volume_type", "ssd"},
                {"availability_zone", "az1"}, {"description", description}, {"bootable", bootable},
                {"created_at", "2026-01-01T00:00:00"}, {"attachments", json::array()}}}}
      .dump();
}

// Records the delete pauses instead of taking them; `fail_at` makes that pause (1-based) end as
// if the request's context had ended.
struct FakePause {
  std::vector<std::chrono::nanoseconds> taken;
  // Zero means no pause fails, because the count it is compared with is at least 1 by then.
  std::size_t fail_at = 0;
};

class VolumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(h.Configure().HasError());
    saved_ = DeleteRetryPause();
    // The process-wide pause is replaced after it has been saved, and the lambda reaches the
    // fixture through this, so the replacement may live no longer than the test.
    DeleteRetryPause() = [this](const Context&, std::chrono::nanoseconds d) {
      pause.taken.push_back(d);
      // The pause is recorded before the comparison, so the count is that of the current pause.
      // With fail_at 1 the first pause gives size 1 and returns Canceled, and later ones succeed
      // again.
      return pause.taken.size() == pause.fail_at ? Canceled() : Err();
    };
  }
  // Puts the real pause back so that later tests in the process do not call into a destroyed
  // fixture.
  void TearDown() override { DeleteRetryPause() = saved_; }

  // A null pointer gives a null description, which is not the same as an empty one. Volume type
  // and zone stay unset, so these tests see how values chosen by the service are treated.
  tf::Value Config(const char* name, std::int64_t size, const char* description = nullptr) {
    return h.ResourceConfig(kType, {{"name", Str(name)},
                                    {"size_gb", tf::Value::Number(size)},
                                    {"description", description ? Str(description) : tf::Value()}});
  }
  // A complete state as a read would leave it, computed attributes included. An attribute missing
  // here could show up as a difference in the plan tests.
  tf::Value State(const char* name, std::int64_t size, const char* description = nullptr) {
    return h.ResourceConfig(kType, {{"id", Str("v1")},
                                    {"name", Str(name)},
                                    {"size_gb", tf::Value::Number(size)},
                                    {"description", description ? Str(description) : tf::Value()},
                                    {"volume_type", Str("ssd")},
                                    {"availability_zone", Str("az1")},
                                    {"status", Str("available")},
                                    {"bootable", tf::Value::Bool(false)},
                                    {"created_at", Str("2026-01-01T00:00:00")}});
  }

  FakePause pause;
  Harness h;

 private:
  RetryPause saved_;
};

TEST_F(VolumeTest, CreateWaitsForAvailableAndStoresTheReadBack) {
  h.fake.api.On("POST", kVolumes, {202, VolumeAnswer("creating", 10)});
  // The create's answer says "creating" and "false", this one "available" and "True". The status
  // and the bootable flag checked below therefore prove that the read-back is what gets stored.
  h.fake.api.On("GET", kV1, {200, VolumeAnswer("available", 10, "", "True")});
  Step made = h.Create(kType, Config("data", 10));
  ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
  EXPECT_EQ(Attr(made.value, "id"), Str("v1"));
  EXPECT_EQ(Attr(made.value, "status"), Str("available"));
  EXPECT_EQ(Attr(made.value, "volume_type"), Str("ssd"));
  EXPECT_EQ(Attr(made.value, "availability_zone"), Str("az1"));
  EXPECT_EQ(Attr(made.value, "bootable"), tf::Value::Bool(true));
  // The service answers an empty string for a volume without description. Storing it as null keeps
  // it equal to the unset argument.
  EXPECT_TRUE(Attr(made.value, "description").IsNull());
  EXPECT_EQ(Attr(made.value, "created_at"), Str("2026-01-01T00:00:00"));

  auto sent = h.fake.api.Requests("POST", kVolumes);
  ASSERT_EQ(sent.size(), 1u);
  // Unset type, zone and description are left out for the service to choose.
  EXPECT_EQ(json::parse(sent[0].body), (json{{"volume", {{"name", "data"}, {"size", 10}}}}));
  EXPECT_EQ(h.fake.api.Requests("GET", kV1).size(), 2u);  // the wait and the read-back
}

// A refused create leaves nothing to track; once the platform answered with the volume's id,
// a failure after it keeps the volume in state.
TEST_F(VolumeTest, CreateFailuresTrackTheVolumeOnceItExists) {
  struct Case {
    const char* name;
    Answer post;
    std::vector<Answer> gets;  // in order; the last one stands
    const char* summary;
    bool tracked;
  } cases[] = {
      {"create refused", {500, R"({"message":"boom"})"}, {{200, VolumeAnswer("available", 10)}},
       "Error creating volume", false},
      {"error status", {202, VolumeAnswer("creating", 10)}, {{200, VolumeAnswer("error", 10)}},
       "Error waiting for volume to become available", true},
      {"read-back fails", {202, VolumeAnswer("creating", 10)},
       {{200, VolumeAnswer("available", 10)}, {503, R"({"message":"down"})"}}, "Error reading volume after create",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.fake.api.Reset();
    h.fake.api.On("POST", kVolumes, c.post);
    // Queues all answers but the last. With two GET answers the wait gets "available" and the
    // read-back the standing 503; with one, the loop does nothing and that answer meets each GET.
    for (std::size_t i = 0; i + 1 < c.gets.size(); ++i) h.fake.api.Queue("GET", kV1, c.gets[i]);
    h.fake.api.On("GET", kV1, c.gets.back());
    Step made = h.Create(kType, Config("data", 10));
    EXPECT_THAT(Summaries(made.diags), ElementsAre(c.summary));
    if (c.tracked) {
      // The id is known from the create's answer, so the failed step must still return the volume,
      // or a later apply would make a second one.
      ExpectTracked(h, kType, made, Str("v1"));
      // The configured size has to survive even when the wait or the read-back gave nothing to
      // store.
      EXPECT_EQ(Attr(made.value, "size_gb"), tf::Value::Number(10));
    } else {
      // A refused create gives no id, so the value is null and the next apply starts afresh.
      EXPECT_TRUE(made.value.IsNull());
    }
  }
}

TEST_F(VolumeTest, RenameAndGrowPlanInPlaceKeepingTheServicesTypeAndZone) {
  // Each configuration changes one attribute against the prior state: the name, the size or the
  // description. None sets a type or zone.
  for (const tf::Value& changed : {Config("renamed", 10), Config("data", 20), Config("data", 10, "d")}) {
    SCOPED_TRACE(changed.String());
    std::vector<tf::Path> replace;
    Step plan = h.Plan(kType, State("data", 10), changed, &replace);
    ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
    EXPECT_TRUE(replace.empty());
    // The type and zone are not configured, so the plan has to carry over the prior values.
    // Planned as unknown, they could look like a change on an attribute that forces replacement.
    EXPECT_EQ(Attr(plan.value, "volume_type"), Str("ssd"));
    EXPECT_EQ(Attr(plan.value, "availability_zone"), Str("az1"));
    EXPECT_EQ(Attr(plan.value, "id"), Str("v1"));
  }
  // A configured type that differs still replaces.
  std::vector<tf::Path> replace;
  // Built by hand because Config cannot set a volume type.
  tf::Value hdd = h.ResourceConfig(kType, {{"name", Str("data")}, {"size_gb", tf::Value::Number(10)},
                                           {"volume_type", Str("hdd")}});
  Step plan = h.Plan(kType, State("data", 10), hdd, &replace);
  EXPECT_THAT(replace, ElementsAre(tf::Path::Root("volume_type")));
}

TEST_F(VolumeTest, UpdateRenamesAndGrowsAndTheApplyRefusesAShrinkWithNothingSent) {
  struct Case {
    const char* name;
    tf::Value prior, config;
    // Expected request counts: a rename is a PUT on the volume, growth a POST to its action path,
    // so the two are told apart by method and path.
    std::size_t puts, extends;
    const char* status;  // an attached volume settles back to in-use, which counts as done
    std::vector<std::string> summaries;
  } cases[] = {
      {"rename", State("data", 10), Config("renamed", 10), 1, 0, "available", {}},
      {"grow attached", State("data", 10), Config("data", 20), 0, 1, "in-use", {}},
      {"no change", State("data", 10), Config("data", 10), 0, 0, "available", {}},
      // The plan warns; the apply refuses it before the rename is sent.
      {"rename and shrink", State("data", 20), Config("renamed", 10), 0, 0, "available", {"Cannot shrink a volume"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.fake.api.Reset();
    h.fake.api.On("PUT", kV1, {200, "{}"});
    h.fake.api.On("POST", kV1 + "/action", {202, ""});
    // The answer already has the configured size and name, since the fake does not apply the PUT
    // or the extend itself. It stands for the volume once the change is done.
    h.fake.api.On("GET", kV1, {200, VolumeAnswer(c.status, Attr(c.config, "size_gb").AsNumber(), "", "false",
                                                 Attr(c.config, "name").AsString())});
    Step plan = h.Plan(kType, c.prior, c.config);
    ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
    // No errors are allowed just above, so the single diagnostic expected for the shrink case must
    // be a warning. The plan goes through and the refusal is left to the apply.
    EXPECT_EQ(plan.diags.Size(), c.summaries.size()) << plan.diags.String();
    Step up = h.Apply(kType, c.prior, plan.value, c.config);
    EXPECT_EQ(Summaries(up.diags), c.summaries);
    EXPECT_EQ(h.fake.api.Requests("PUT", kV1).size(), c.puts);
    auto extends = h.fake.api.Requests("POST", kV1 + "/action");
    // Fatal on a mismatch, because the body of the first extend is indexed next.
    ASSERT_EQ(extends.size(), c.extends);
    if (c.extends) {
      // The literal 20 fits because "grow attached", from 10 to 20, is the only case that extends.
      EXPECT_EQ(json::parse(extends[0].body), (json{{"os-extend", {{"new_size", 20}}}}));
    }
    if (c.summaries.empty()) {
      ASSERT_FALSE(up.value.IsNull());
      EXPECT_EQ(Attr(up.value, "status"), Str(c.status));
      EXPECT_EQ(Attr(up.value, "name"), Attr(c.config, "name"));
    } else {
      // The refused apply hands back the prior state unchanged, the new name included: nothing is
      // half applied.
      EXPECT_EQ(up.value, c.prior);
      // Without arguments this covers requests of any method, so the size check has to come before
      // the first call to the platform, even a GET.
      EXPECT_TRUE(h.fake.api.Requests().empty());
      EXPECT_EQ(up.diags[0].detail,
                "size_gb 20 -> 10: Cinder only extends volumes; shrinking is refused by the API. Recreate the "
                "volume to shrink it.");
    }
  }
}

TEST_F(VolumeTest, RemovedDescriptionIsClearedAndStaysNull) {
  h.fake.api.On("PUT", kV1, {200, "{}"});
  // The default empty description is what the service would report after the clearing.
  h.fake.api.On("GET", kV1, {200, VolumeAnswer("available", 10)});
  const tf::Value prior = State("data", 10, "old");
  const tf::Value config = Config("data", 10);
  Step plan = h.Plan(kType, prior, config);
  Step up = h.Apply(kType, prior, plan.value, config);
  ASSERT_FALSE(up.diags.HasError()) << up.diags.String();
  // The read-back's empty string must become null again, or the state would differ from the
  // configuration, which no longer sets a description.
  EXPECT_TRUE(Attr(up.value, "description").IsNull());
  auto puts = h.fake.api.Requests("PUT", kV1);
  ASSERT_EQ(puts.size(), 1u);
  // Removing the argument sends an explicit empty string. Leaving the field out would not tell the
  // service to drop "old".
  EXPECT_EQ(json::parse(puts[0].body), (json{{"volume", {{"name", "data"}, {"description", ""}}}}));
}

TEST_F(VolumeTest, ReadMapsBootableRemovesOnNotFoundAndReportsOtherFailures) {
  // Just the spellings "true" and "True" count as true. "TRUE" is false, so the match is on exact
  // texts and not case-insensitive.
  for (const auto& [text, want] : {std::pair{"true", true}, {"True", true}, {"TRUE", false}, {"yes", false},
                                   {"", false}}) {
    SCOPED_TRACE(text);
    // Setting the standing answer again replaces the one before it, so the loop needs no reset.
    h.fake.api.On("GET", kV1, {200, VolumeAnswer("available", 10, "", text)});
    Step read = h.Read(kType, State("data", 10));
    ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
    EXPECT_EQ(Attr(read.value, "bootable"), tf::Value::Bool(want));
  }
  h.fake.api.On("GET", kV1, {404, R"({"itemNotFound":{"message":"Volume v1 could not be found."}})"});
  Step gone = h.Read(kType, State("data", 10));
  EXPECT_TRUE(gone.diags.Empty()) << gone.diags.String();
  // A 404 means the volume is gone: the null value drops it from state without an error.
  EXPECT_TRUE(gone.value.IsNull());

  h.fake.api.On("GET", kV1, {503, R"({"message":"down"})"});
  Step down = h.Read(kType, State("data", 10));
  // Any other failure says nothing about whether the volume exists. It must be an error, or an
  // outage would make the engine plan to create the volume again.
  EXPECT_THAT(Summaries(down.diags), ElementsAre("Error reading volume"));
  EXPECT_EQ(down.diags[0].detail, "down (HTTP 503)");
}

TEST_F(VolumeTest, DeleteRetriesWhileTheServiceSaysTheStatusMustChange) {
  struct Case {
    const char* name;
    std::vector<Answer> answers;  // one per attempt; the last one stands
    std::size_t fail_pause;       // the pause that the context's end cuts short (0: none)
    // A pause that is cut short counts as well, since it is recorded before it fails.
    std::size_t attempts, pauses;
    std::vector<std::string> summaries;
    // Null skips the check of the detail, for cases that end without a diagnostic.
    const char* detail;
  } cases[] = {
      {"deleted at once", {{202}}, 0, 1, 0, {}, nullptr},
      {"already gone", {{404, R"({"itemNotFound":{"message":"gone"}})"}}, 0, 1, 0, {}, nullptr},
      {"busy twice", {{400, kBusy}, {400, kBusy}, {202}}, 0, 3, 2, {}, nullptr},
      {"busy throughout", {{400, kBusy}}, 0, 6, 6, {"Error deleting volume"},
       "Invalid volume: Volume status must be available or error, but current status is: in-use (HTTP 400)"},
      {"400 without must", {{400, R"({"badRequest":{"message":"Invalid input"}})"}}, 0, 1, 0,
       {"Error deleting volume"}, "Invalid input (HTTP 400)"},
      {"500 saying must", {{500, R"({"message":"status must be x"})"}}, 0, 1, 0, {"Error deleting volume"},
       "status must be x (HTTP 500)"},
      {"context ends in a pause, next attempt decides", {{400, kBusy}, {202}}, 1, 2, 1, {}, nullptr},
      {"context ends in the last pause", {{400, kBusy}}, 6, 6, 6, {"Error deleting volume"}, "context canceled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.fake.api.Reset();
    // Assigning the whole struct drops the pauses of the case before and sets which one fails.
    pause = {.taken = {}, .fail_at = c.fail_pause};
    // For "busy twice" this queues the two refusals and leaves the 202 standing, which gives three
    // attempts with two pauses. "Busy throughout" queues nothing, so its refusal is repeated up to
    // the limit.
    for (std::size_t i = 0; i + 1 < c.answers.size(); ++i) h.fake.api.Queue("DELETE", kV1, c.answers[i]);
    h.fake.api.On("DELETE", kV1, c.answers.back());
    // This 404 answers the look after a refusal as well as the final wait. A look that finds no
    // volume does not end the retries: "busy twice" still sends three DELETEs.
    h.fake.api.On("GET", kV1, {404, R"({"itemNotFound":{"message":"gone"}})"});
    Step del = h.Destroy(kType, State("data", 10));
    EXPECT_EQ(Summaries(del.diags), c.summaries);
    if (c.detail) {
      ASSERT_FALSE(del.diags.Empty());
      // When the last pause is cut short, the cancellation is reported in place of the refusal.
      // When an earlier one is, the next attempt is still made and its answer counts.
      EXPECT_EQ(del.diags[0].detail, c.detail);
    }
    EXPECT_EQ(h.fake.api.Requests("DELETE", kV1).size(), c.attempts);
    // Builds the expected list from a count and a value: 2 gives two pauses of 10 seconds, 0 an
    // empty list.
    EXPECT_EQ(pause.taken, std::vector<std::chrono::nanoseconds>(c.pauses, std::chrono::seconds(10)));
    // Each "must" refusal is followed by a look (a volume already being deleted needs only the
    // wait); the deletion wait follows only a successful loop.
    std::size_t refusals = 0;
    // Replays the answer each attempt received. "Busy twice" meets two refusals and a 202, so 2
    // looks and 1 wait make 3 GETs; "busy throughout" meets six refusals and no wait, so 6.
    for (std::size_t i = 0; i < c.attempts; ++i) {
      const Answer& a = i + 1 < c.answers.size() ? c.answers[i] : c.answers.back();
      refusals += a.status == 400 && a.body.find("must") != std::string::npos;
    }
    EXPECT_EQ(h.fake.api.Requests("GET", kV1).size(), refusals + (c.summaries.empty() ? 1 : 0));
  }
}

// Deleted elsewhere (or by an interrupted destroy) and still going: the refused delete is not
// retried; the delete waits for the volume to go and succeeds.
TEST_F(VolumeTest, DeleteOfAVolumeAlreadyBeingDeletedWaitsForIt) {
  pause = {.taken = {}, .fail_at = 0};
  // The refusal stands, so the success below cannot come from a repeated DELETE.
  h.fake.api.On("DELETE", kV1, {400, kBusy});
  // The first "deleting" answers the look after the refusal, the second the first poll of the
  // wait, and the standing 404 then ends the wait.
  h.fake.api.Queue("GET", kV1, {200, R"({"volume":{"id":"v1","size":10,"status":"deleting"}})"});
  h.fake.api.Queue("GET", kV1, {200, R"({"volume":{"id":"v1","size":10,"status":"deleting"}})"});
  h.fake.api.On("GET", kV1, {404, R"({"itemNotFound":{"message":"gone"}})"});
  Step del = h.Destroy(kType, State("data", 10));
  EXPECT_TRUE(del.diags.Empty()) << del.diags.String();
  EXPECT_EQ(h.fake.api.Requests("DELETE", kV1).size(), 1u);
  EXPECT_TRUE(pause.taken.empty());
  EXPECT_EQ(h.fake.api.Requests("GET", kV1).size(), 3u);  // the look, then the wait's two
}

TEST_F(VolumeTest, DeleteReportsAFailedDeletionWait) {
  h.fake.api.On("DELETE", kV1, {202});
  h.fake.api.On("GET", kV1, {500, R"({"message":"backend down"})"});
  Step del = h.Destroy(kType, State("data", 10));
  // The DELETE was accepted, so the failure carries the summary of the wait and not that of the
  // delete. A 500 while waiting is not taken as proof that the volume is gone.
  EXPECT_THAT(Summaries(del.diags), ElementsAre("Error waiting for volume deletion"));
}

TEST_F(VolumeTest, ImportSetsTheIdAndReadFillsTheRest) {
  Step imported = h.Import(kType, "v1");
  ASSERT_FALSE(imported.diags.HasError()) << imported.diags.String();
  EXPECT_EQ(Attr(imported.value, "id"), Str("v1"));
  // The import makes no request, so a wrong id is noticed only by the read that follows.
  EXPECT_TRUE(h.fake.api.Requests().empty());
  h.fake.api.On("GET", kV1, {200, VolumeAnswer("available", 10, "notes")});
  // The imported value has little more than the id, so this read must get by without any other
  // prior attribute.
  Step read = h.Read(kType, imported.value);
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  EXPECT_EQ(Attr(read.value, "name"), Str("data"));
  EXPECT_EQ(Attr(read.value, "size_gb"), tf::Value::Number(10));
  EXPECT_EQ(Attr(read.value, "description"), Str("notes"));
  EXPECT_EQ(Attr(read.value, "volume_type"), Str("ssd"));
}

}  // namespace
}  // namespace ze5::provider::testing
