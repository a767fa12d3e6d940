// ze5_server through the engine against the fake platform: create with its wait, the update
// order (rename, resize with its confirmation, tags) with a failure at each step, tags kept
// while unconfigured, delete and import.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include <nlohmann/json.hpp>

#include "harness.h"

namespace ze5::provider::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using fakes::Answer;
using nlohmann::json;

// Root of the paths given to the fake. kS1 ends in srv1, the id that the POST answers,
// ServerAnswer and State() share; change one of them alone and requests no longer meet their
// registered answers.
const std::string kServers = kProxy + "compute/v2.1/servers";
const std::string kS1 = kServers + "/srv1";
constexpr const char* kType = "ze5_server";

// Builds the body of a GET on the server. It carries no networks and no user_data, so a test that
// finds those set after a read knows they came from the plan or the prior state. "updated" is a
// day later than in State(), as after a real change.
std::string ServerAnswer(const std::string& status, const std::string& flavor = "f1",
                         std::vector<std::string> tags = {"a"}, const std::string& name = "app") {
  // The brace depth decides the JSON shape: a list of string-led pairs becomes an object, while
  // the extra pair of braces under "net1" makes an array holding one address object. Dropping that
  // pair would turn the array into a plain object.
  return json{{"server",
               {{"id", "srv1"}, {"name", name}, {"status", status}, {"key_name", "k1"},
                {"image", {{"id", "img1"}}}, {"flavor", {{"id", flavor}}}, {"tags", tags},
                {"created", "2026-01-01T00:00:00Z"}, {"updated", "2026-01-02T00:00:00Z"},
                {"addresses", {{"net1", {{{"addr", "10.0.0.5"}, {"version", 4}}}}}}}}}
      .dump();
}

// Picks the collection type the attribute is compared as: tests pass false for networks, where
// order counts, and true for tags, where it does not.
tf::Value Strings(std::vector<const char*> items, bool set) {
  std::vector<tf::Value> v;
  for (const char* s : items) v.push_back(Str(s));
  return set ? tf::Value::Set(tf::Type::String(), v) : tf::Value::List(tf::Type::String(), v);
}

// Holds a configured provider and builds the two inputs of an update: what the user wrote (Config)
// and what was stored before (State). Their defaults agree on name, image, flavor, key and
// networks, so a test's plan differs only in the arguments it changes.
class ServerTest : public ::testing::Test {
 protected:
  // A fatal assertion in SetUp keeps the test body from running, so a failed configure is reported
  // once, here.
  void SetUp() override { ASSERT_FALSE(h.Configure().HasError()); }
  // Leaving out the third argument passes a default-constructed value, which stands for tags the
  // user did not configure. That differs from State(), which holds the tag "a".
  tf::Value Config(const char* name = "app", const char* flavor = "f1", tf::Value tags = tf::Value()) {
    return h.ResourceConfig(kType, {{"name", Str(name)}, {"image_id", Str("img1")}, {"flavor_id", Str(flavor)},
                                    {"key_pair", Str("k1")}, {"networks", Strings({"n1", "n2"}, false)},
                                    {"tags", tags}});
  }
  // The prior state of an existing server: ACTIVE, on flavor f1 unless told otherwise, tagged "a".
  // The computed attributes are filled in too, since an update starts from a state that an earlier
  // read completed.
  tf::Value State(const char* name = "app", const char* flavor = "f1") {
    const tf::Type addrs = tf::Type::List(tf::Type::String());
    return h.ResourceConfig(
        kType, {{"id", Str("srv1")}, {"name", Str(name)}, {"image_id", Str("img1")}, {"flavor_id", Str(flavor)},
                {"key_pair", Str("k1")}, {"networks", Strings({"n1", "n2"}, false)},
                {"tags", Strings({"a"}, true)}, {"status", Str("ACTIVE")},
                {"addresses", tf::Value::Map(addrs, {{"net1", Strings({"10.0.0.5"}, false)}})},
                {"created", Str("2026-01-01T00:00:00Z")}, {"updated", Str("2026-01-01T00:00:00Z")}});
  }
  // googletest builds a new fixture for each test, but the cases looped over inside one test share
  // this harness. Those loops therefore call Reset first, or answers and recorded requests of one
  // case would leak into the next.
  Harness h;
};

TEST_F(ServerTest, CreateWaitsForActiveAndReadsBack) {
  h.fake.api.On("POST", kServers, {202, R"({"server":{"id":"srv1"}})"});
  // One standing answer serves both the wait and the read-back, because the server is ACTIVE from
  // the first poll.
  h.fake.api.On("GET", kS1, {200, ServerAnswer("ACTIVE")});
  Step made = h.Create(kType, Config("app", "f1", Strings({"a"}, true)));
  ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
  EXPECT_EQ(Attr(made.value, "id"), Str("srv1"));
  EXPECT_EQ(Attr(made.value, "status"), Str("ACTIVE"));
  EXPECT_EQ(Attr(made.value, "tags"), Strings({"a"}, true));
  // ServerAnswer reports no networks, so this value can only have been carried over from the plan.
  EXPECT_EQ(Attr(made.value, "networks"), Strings({"n1", "n2"}, false));
  EXPECT_EQ(Attr(made.value, "addresses"),
            tf::Value::Map(tf::Type::List(tf::Type::String()), {{"net1", Strings({"10.0.0.5"}, false)}}));
  auto sent = h.fake.api.Requests("POST", kServers);
  ASSERT_EQ(sent.size(), 1u);
  const json body = json::parse(sent[0].body)["server"];
  EXPECT_EQ(body["networks"], json::parse(R"([{"uuid":"n1"},{"uuid":"n2"}])"));
  EXPECT_EQ(body["tags"], json::parse(R"(["a"])"));
  // An attribute left unconfigured must be missing from the request, not sent as null or as an
  // empty list.
  EXPECT_FALSE(body.contains("security_groups"));
}

// Once the platform answered with the server's id, a failed wait, a failed read-back or the
// host's cancellation during the wait keeps the server in state (the host taints it).
TEST_F(ServerTest, ACreateThatFailsAfterThePlatformMadeTheServerKeepsItTracked) {
  struct Case {
    const char* name;
    std::vector<fakes::Answer> polls;  // the GETs of the server, in order; the last one stands
    bool cancel_at_first_poll;
    const char* summary;
    const char* detail;
  } cases[] = {
      {"ends in ERROR", {{200, ServerAnswer("ERROR")}}, false, "Error waiting for server to become ACTIVE",
       "server srv1 entered ERROR state"},
      {"read-back fails", {{200, ServerAnswer("ACTIVE")}, {500, R"({"message":"boom"})"}}, false,
       "Error reading server after create", "boom (HTTP 500)"},
      {"cancelled while building", {{200, ServerAnswer("BUILD")}}, true, "Error waiting for server to become ACTIVE",
       "context canceled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.fake.api.Reset();
    h.fake.api.On("POST", kServers, {202, R"({"server":{"id":"srv1"}})"});
    auto [ctx, cancel] = Context::Background().WithCancel();
    // Queued answers are used up before the standing one. With the two polls of "read-back fails",
    // ACTIVE is queued and ends the wait, then the 500 stands and meets the read-back. With a
    // single poll nothing is queued. Writing i + 1 on the left avoids subtracting from an unsigned
    // size.
    for (std::size_t i = 0; i + 1 < c.polls.size(); ++i) h.fake.api.Queue("GET", kS1, c.polls[i]);
    const fakes::Answer last = c.polls.back();
    // Cancelling inside the handler puts the cancellation in the middle of the wait, after the
    // POST has returned an id. The BUILD answer gives the wait no other reason to end.
    h.fake.api.On("GET", kS1, [&, last](const fakes::Recorded&) {
      if (c.cancel_at_first_poll) cancel();
      return last;
    });
    Step made = h.Create(kType, Config("app", "f1", Strings({"a"}, true)), ctx);
    // Fatal on purpose: the next check indexes diags[0], which exists only if this one held.
    ASSERT_THAT(Summaries(made.diags), ElementsAre(c.summary));
    // The cancellation may end the poll under way: the transport's text then leads.
    EXPECT_THAT(made.diags[0].detail, HasSubstr(c.detail));
    ExpectTracked(h, kType, made, Str("srv1"));
    // What the plan knew stays, what only the platform would have told is null.
    EXPECT_EQ(Attr(made.value, "name"), Str("app"));
    EXPECT_EQ(Attr(made.value, "tags"), Strings({"a"}, true));
    // Null even in "read-back fails", where the wait did see ACTIVE: what a poll reports is not
    // copied into the state, only a completed read-back is.
    EXPECT_TRUE(Attr(made.value, "status").IsNull());
    EXPECT_TRUE(Attr(made.value, "addresses").IsNull());
    // A failure after the create must not lead to a second POST, which would leave another server
    // behind.
    EXPECT_EQ(h.fake.api.Requests("POST", kServers).size(), 1u);
  }
}

// The platform's tags survive when the configuration is silent about them: the plan takes the
// prior value, so the update finds no tag difference and sends nothing to /tags.
TEST_F(ServerTest, UnconfiguredTagsKeepTheirValueOnARename) {
  h.fake.api.On("PUT", kS1, {200, "{}"});
  h.fake.api.On("GET", kS1, {200, ServerAnswer("ACTIVE", "f1", {"a"}, "renamed")});
  const tf::Value config = Config("renamed");
  std::vector<tf::Path> replace;
  Step plan = h.Plan(kType, State(), config, &replace);
  ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
  // An empty list means the rename is done in place, without destroying the server.
  EXPECT_TRUE(replace.empty());
  EXPECT_EQ(Attr(plan.value, "tags"), Strings({"a"}, true));
  Step up = h.Apply(kType, State(), plan.value, config);
  ASSERT_FALSE(up.diags.HasError()) << up.diags.String();
  EXPECT_TRUE(h.fake.api.Requests("PUT", kS1 + "/tags").empty());
  EXPECT_EQ(h.fake.api.Requests("PUT", kS1).size(), 1u);
}

// Each row breaks one step and lists the requests that still go out. Steps before the failure have
// been sent; those after it must be absent, so a failed resize, for example, leaves the tags
// untouched.
TEST_F(ServerTest, UpdateRunsRenameResizeTagsInOrderAndStopsAtTheFirstFailure) {
  struct Case {
    const char* name;
    const char* fail_method;  // nullptr: nothing fails
    std::string fail_path;
    const char* verify_status;  // what the first poll after the resize answers
    std::vector<std::string> summaries;
    std::vector<std::string> calls;  // the mutating requests sent, in order
  } cases[] = {
      {"all succeed", nullptr, "", "VERIFY_RESIZE", {}, {"PUT name", "POST resize", "POST confirm", "PUT tags"}},
      {"rename fails", "PUT", kS1, "VERIFY_RESIZE", {"Error renaming server"}, {"PUT name"}},
      {"resize fails", "POST", kS1 + "/action", "VERIFY_RESIZE", {"Error resizing server"}, {"PUT name", "POST resize"}},
      {"no VERIFY_RESIZE", nullptr, "", "ERROR", {"Server did not reach VERIFY_RESIZE"}, {"PUT name", "POST resize"}},
      {"tags fail", "PUT", kS1 + "/tags", "VERIFY_RESIZE", {"Error updating server tags"},
       {"PUT name", "POST resize", "POST confirm", "PUT tags"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.fake.api.Reset();
    h.fake.api.On("PUT", kS1, {200, "{}"});
    h.fake.api.On("POST", kS1 + "/action", {202});
    h.fake.api.On("PUT", kS1 + "/tags", {200, R"({"tags":["b"]})"});
    // Registered after the successes so that it replaces the one for the same method and path.
    // "rename fails" turns the PUT on kS1 into a 500 while the PUT on /tags keeps its 200.
    if (c.fail_method) h.fake.api.On(c.fail_method, c.fail_path, {500, R"({"message":"boom"})"});
    h.fake.api.Queue("GET", kS1, {200, ServerAnswer("ACTIVE", "f1", {"a"}, "renamed")});  // before the resize
    // The poll after the resize request. With ERROR here the wait gives up, so neither "POST
    // confirm" nor "PUT tags" appears among the calls.
    h.fake.api.Queue("GET", kS1, {200, ServerAnswer(c.verify_status, "f2", {"a"}, "renamed")});
    h.fake.api.On("GET", kS1, {200, ServerAnswer("ACTIVE", "f2", {"b"}, "renamed")});
    const tf::Value config = Config("renamed", "f2", Strings({"b"}, true));
    Step plan = h.Plan(kType, State(), config);
    ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
    Step up = h.Apply(kType, State(), plan.value, config);
    EXPECT_EQ(Summaries(up.diags), c.summaries);
    std::vector<std::string> calls;
    for (const auto& r : h.fake.api.Requests()) {
      if (r.method == "GET") continue;
      // Rename and tags differ by path, but resize and confirmation share /action and can be told
      // apart only by the key in their body.
      if (r.path == kS1 + "/tags") calls.push_back("PUT tags");
      else if (r.path == kS1) calls.push_back("PUT name");
      else if (json::parse(r.body).contains("resize")) calls.push_back("POST resize");
      else calls.push_back("POST confirm");
    }
    EXPECT_EQ(calls, c.calls);
    if (c.summaries.empty()) {
      EXPECT_EQ(Attr(up.value, "flavor_id"), Str("f2"));
      EXPECT_EQ(Attr(up.value, "tags"), Strings({"b"}, true));
    }
  }
}

// A resize whose confirmation or VERIFY_RESIZE wait failed leaves the server waiting on the new
// flavor. The read keeps the state's flavor while the resize is unconfirmed, so the next plan
// shows the resize again, and its apply confirms the waiting resize instead of issuing another
// (which the platform refuses). A resize waiting on a flavor other than the planned one is never
// confirmed here.
TEST_F(ServerTest, AnUnconfirmedResizeIsPlannedAgainAndItsApplyConfirmsIt) {
  struct Case {
    const char* name;
    const char* failing;  // "confirm" or "poll": the call of the first update that fails once
  } cases[] = {{"confirmation fails", "confirm"}, {"VERIFY_RESIZE wait fails", "poll"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.fake.api.Reset();
    // These locals are the platform's side of the story. Both handlers capture them by reference,
    // so a POST changes what the next GET reports, and the test can also set them directly to
    // stage a new situation.
    std::string status = "ACTIVE", flavor = "f1";
    // One-shot switches: the handler that uses one clears it in the same statement, so the first
    // update fails and the repeated one goes through.
    bool fail_confirm = std::string(c.failing) == "confirm", fail_poll = std::string(c.failing) == "poll";
    int resizes = 0, confirms = 0;
    h.fake.api.On("POST", kS1 + "/action", [&](const fakes::Recorded& r) -> Answer {
      const json in = json::parse(r.body);
      if (in.contains("resize")) {
        if (status != "ACTIVE") return {409, R"({"conflictingRequest":{"message":"in vm_state resized"}})"};
        // The new flavor is reported as soon as the resize is accepted, before any confirmation. A
        // read that trusted it would store f2 and hide the unfinished resize.
        ++resizes, status = "VERIFY_RESIZE", flavor = in["resize"]["flavorRef"];
        return {202};
      }
      // Fails before status is touched, so the server stays in VERIFY_RESIZE and a later
      // confirmation can still succeed.
      if (fail_confirm) return fail_confirm = false, Answer{500, R"({"message":"boom"})"};
      if (status != "VERIFY_RESIZE") return {409, R"({"conflictingRequest":{"message":"not resized"}})"};
      ++confirms, status = "ACTIVE";
      return {204};
    });
    h.fake.api.On("GET", kS1, [&](const fakes::Recorded&) -> Answer {
      // Waiting for resizes > 0 lets the GETs before the resize pass, so the failure hits the
      // first poll after it.
      if (fail_poll && resizes > 0) return fail_poll = false, Answer{500, R"({"message":"boom"})"};
      return {200, ServerAnswer(status, flavor)};
    });
    const tf::Value config = Config("app", "f2", Strings({"a"}, true));
    Step plan = h.Plan(kType, State(), config);
    ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
    Step failed = h.Apply(kType, State(), plan.value, config);
    ASSERT_TRUE(failed.diags.HasError());
    ASSERT_EQ(status, "VERIFY_RESIZE") << "the platform holds the resize, unconfirmed";

    Step read = h.Read(kType, failed.value);
    ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
    // The platform answers f2 with VERIFY_RESIZE, and the read keeps f1 from the state. Without
    // that, state and configuration would both say f2 and no plan would bring the confirmation
    // about.
    EXPECT_EQ(Attr(read.value, "flavor_id"), Str("f1")) << "the resize is not done until confirmed";
    EXPECT_EQ(Attr(read.value, "status"), Str("VERIFY_RESIZE"));
    plan = h.Plan(kType, read.value, config);
    ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
    EXPECT_EQ(Attr(plan.value, "flavor_id"), Str("f2")) << "the next plan shows the resize again";
    Step done = h.Apply(kType, read.value, plan.value, config);
    ASSERT_FALSE(done.diags.HasError()) << done.diags.String();
    EXPECT_EQ(resizes, 1) << "the waiting resize is confirmed, not issued again";
    EXPECT_EQ(confirms, 1);
    EXPECT_EQ(status, "ACTIVE");
    EXPECT_EQ(Attr(done.value, "flavor_id"), Str("f2"));
    read = h.Read(kType, done.value);
    EXPECT_EQ(tf::Value::Compare(h.Plan(kType, read.value, config).value, read.value), 0) << "nothing left to do";

    // Waiting on a flavor the plan does not name: no confirmation, the platform's refusal.
    status = "VERIFY_RESIZE", flavor = "f3";
    // Three flavors are now in play: f2 in the state, f3 waiting on the platform and, below, f4 in
    // the plan. The read again keeps the state's own.
    read = h.Read(kType, read.value);
    EXPECT_EQ(Attr(read.value, "flavor_id"), Str("f2"));
    const tf::Value other = Config("app", "f4", Strings({"a"}, true));
    plan = h.Plan(kType, read.value, other);
    ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
    Step refused = h.Apply(kType, read.value, plan.value, other);
    // Since f3 is not the planned f4, the provider sends a resize, which the handler answers with
    // 409 because the status is not ACTIVE. The counter and flavor checked next show that f3 was
    // left waiting.
    EXPECT_THAT(Summaries(refused.diags), ElementsAre("Error resizing server"));
    EXPECT_EQ(confirms, 1);
    EXPECT_EQ(flavor, "f3");
  }
}

// A 404 on DELETE counts as success, since the server is already gone.
TEST_F(ServerTest, DeleteForgivesNotFoundAndWaitsForTheServerToGo) {
  struct Case {
    int status;
    std::vector<std::string> summaries;
  } cases[] = {{204, {}}, {404, {}}, {500, {"Error deleting server"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    h.fake.api.Reset();
    h.fake.api.On("DELETE", kS1, {c.status, c.status >= 400 ? R"({"message":"x"})" : ""});
    Step del = h.Destroy(kType, State());
    EXPECT_EQ(Summaries(del.diags), c.summaries);
    // Success and 404 both go on to the wait, which ends after one GET here; the 500 returns
    // before any wait begins.
    EXPECT_EQ(h.fake.api.Requests("GET", kS1).size(), c.summaries.empty() ? 1u : 0u);
  }
}

TEST_F(ServerTest, ImportLeavesTheUnreportedAttributesNull) {
  Step imported = h.Import(kType, "srv1");
  ASSERT_FALSE(imported.diags.HasError()) << imported.diags.String();
  h.fake.api.On("GET", kS1, {200, ServerAnswer("ACTIVE")});
  Step read = h.Read(kType, imported.value);
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  EXPECT_EQ(Attr(read.value, "image_id"), Str("img1"));
  EXPECT_EQ(Attr(read.value, "flavor_id"), Str("f1"));
  // Null although the answer lists an address under "net1": the networks are not derived from the
  // addresses.
  EXPECT_TRUE(Attr(read.value, "networks").IsNull());
  EXPECT_TRUE(Attr(read.value, "user_data").IsNull());

  h.fake.api.On("GET", kS1, {404, R"({"itemNotFound":{"message":"gone"}})"});
  Step gone = h.Read(kType, read.value);
  EXPECT_TRUE(gone.diags.Empty());
  // A null value without diagnostics is how the read reports a server that no longer exists, so
  // the host drops it from the state instead of stopping with an error.
  EXPECT_TRUE(gone.value.IsNull());
}

// Without a refresh first (state still reads ACTIVE on the old flavor), a resize that waits on the
// planned flavor is confirmed rather than issued again; one waiting on another flavor is not.
TEST_F(ServerTest, AWaitingResizeIsFoundWithoutARefresh) {
  struct Case {
    const char* waiting_on;
    std::vector<std::string> summaries;
    int confirms;
  } cases[] = {{"f2", {}, 1}, {"f3", {"Error resizing server"}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.waiting_on);
    h.fake.api.Reset();
    std::string status = "VERIFY_RESIZE", flavor = c.waiting_on;
    int resizes = 0, confirms = 0;
    // Accepts a resize only from ACTIVE, which is never the status when a case starts. A resize
    // sent for the waiting f3 therefore gets the 409, while f2 needs just the confirmation.
    h.fake.api.On("POST", kS1 + "/action", [&](const fakes::Recorded& r) -> Answer {
      if (json::parse(r.body).contains("resize")) {
        if (status != "ACTIVE") return {409, R"({"conflictingRequest":{"message":"in vm_state resized"}})"};
        return ++resizes, Answer{202};
      }
      ++confirms, status = "ACTIVE";
      return {204};
    });
    h.fake.api.On("GET", kS1, [&](const fakes::Recorded&) -> Answer { return {200, ServerAnswer(status, flavor)}; });
    const tf::Value config = Config("app", "f2", Strings({"a"}, true));
    Step plan = h.Plan(kType, State(), config);
    ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
    // The prior state says ACTIVE on f1, so the waiting resize can be discovered only by asking
    // the platform during this apply.
    Step done = h.Apply(kType, State(), plan.value, config);
    EXPECT_EQ(Summaries(done.diags), c.summaries);
    // Zero in both cases for different reasons: with f2 no new resize is needed, with f3 the one
    // sent is refused before it is counted.
    EXPECT_EQ(resizes, 0);
    EXPECT_EQ(confirms, c.confirms);
    if (c.summaries.empty()) {
      EXPECT_EQ(status, "ACTIVE");
      EXPECT_EQ(Attr(done.value, "flavor_id"), Str("f2"));
    }
  }
}

}  // namespace
}  // namespace ze5::provider::testing
