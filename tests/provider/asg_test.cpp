// ze5_asg through the engine against the scripted cluster factory: the preflight, the create
// request, the partial update, the teardown wait on delete (time-out and cancellation on a fake
// clock), read and import.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "harness.h"
#include "teardown_clock.h"

namespace ze5::provider::testing {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using nlohmann::json;
using namespace std::chrono_literals;

const std::string kAsgs = "/v1/asgs";
// Lookups, updates and deletes of the group go to this path; only the create posts to kAsgs.
const std::string kWeb = kAsgs + "/web";

// The group "web" as the factory reports it: flavor, image and network resolved to ids, the
// health-check type in the factory's own case.
json Group(std::int64_t min, std::int64_t max, std::int64_t desired, const std::string& status = "active",
           const std::string& created = "2026-12-16T10:00:00Z") {
  // "current" follows `desired`, so Group(1, 4, 3) reports three of each. There is no user_data in
  // the answer, so a test that finds it in state knows it came from the configuration. `status`
  // and `created` are parameters for the delete tests: "deleting" is a group still draining, and
  // another creation time is another group of the same name.
  return {{"name", "web"},
          {"project_id", "p1"},
          {"min", min},
          {"max", max},
          {"desired", desired},
          {"current", desired},
          {"status", status},
          {"degraded", json::array({"pool drain blocked"})},
          {"cooldown_until", nullptr},
          {"flavor", "f-small"},
          {"image", "img-ubuntu"},
          {"network_id", "net-project"},
          {"health_check", {{"type", "nova"}}},
          {"lb_pool_id", nullptr},
          {"lb_pool_member_port", nullptr},
          {"scale_out_alarm", nullptr},
          {"scale_in_alarm", nullptr},
          {"cooldown_seconds", 300},
          {"members", json::array({{{"id", "i1"}, {"name", "web-abcde"}, {"state", "serving"},
                                    {"nova_status", "ACTIVE"}, {"tcp_fails", 0},
                                    {"created_at", "2026-12-16T10:00:00Z"}}})},
          {"created_by", "ci"},
          {"created_at", created}};
}

tf::Value Num(std::int64_t n) { return tf::Value::Number(n); }

// Every test gets a harness of its own, configured to talk to the fake factory. The usual path is
// Config for the configuration, Made for a prior state, then a scripted answer, one engine step,
// and a look at both the returned value and the requests the factory recorded.
class AsgTest : public ::testing::Test {
 protected:
  // Derived fixtures hand their clock in here because `h` is built before any member of theirs
  // exists.
  explicit AsgTest(std::shared_ptr<const client::Timing> timing = nullptr) : h(std::move(timing)) {}
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with an
    // unconfigured provider.
    ASSERT_FALSE(h.Configure({{"factory_endpoint", tf::Value::String(h.fake.factory.URL())}}).HasError());
  }

  // Adds name, flavor, image, min and max unless the caller gave them. Config({{"max", Num(8)}})
  // thus keeps max at 8 and gains the name "web", the flavor, the image and min 1.
  tf::Value Config(std::vector<std::pair<std::string, tf::Value>> attrs) {
    for (auto [k, v] : {std::pair<const char*, tf::Value>{"name", Str("web")}, {"flavor", Str("m1.small")},
                        {"image", Str("ubuntu-24.04")}, {"min", Num(1)}, {"max", Num(4)}}) {
      // Presence is decided by name alone, so the caller's value wins whatever it is, and no
      // attribute is listed twice because of a default.
      bool set = false;
      for (const auto& a : attrs) set = set || a.first == k;
      if (!set) attrs.emplace_back(k, v);
    }
    return h.ResourceConfig("ze5_asg", std::move(attrs));
  }

  // A group in state, made from `config` by a factory answering `answer`.
  tf::Value Made(const tf::Value& config, const json& answer) {
    // The create goes through the provider instead of building a state by hand, so the prior state
    // has the form the provider itself would store. The reset afterwards drops the recorded POST;
    // tests that count requests or compare Calls() rely on starting from none.
    h.fake.factory.On("POST", kAsgs, {201, answer.dump()});
    Step made = h.Create("ze5_asg", config);
    // A non-fatal check, since gtest's ASSERT macros return without a value and cannot be used in
    // a function that returns one.
    EXPECT_FALSE(made.diags.HasError()) << made.diags.String();
    h.fake.factory.Reset();
    return made.value;
  }

  // `obj` with the named attributes changed.
  tf::Value With(const tf::Value& obj, const std::vector<std::pair<std::string, tf::Value>>& changes) {
    // Copies each attribute the schema lists out of `obj`, then overwrites those named in
    // `changes`. A name the schema does not list changes nothing. The result need not be a state
    // the provider would make itself, which the preflight and update tests use.
    std::vector<std::pair<std::string, tf::Value>> attrs;
    for (const tf::Attribute& a : h.ResourceSchema("ze5_asg").attributes) attrs.emplace_back(a.name, Attr(obj, a.name.c_str()));
    for (const auto& [name, v] : changes)
      for (auto& a : attrs)
        if (a.first == name) a.second = v;
    return h.ResourceConfig("ze5_asg", std::move(attrs));
  }

  // One string for each request in the order received, such as "GET /v1/asgs/web", with the body
  // appended only if there is one. Bodies are compared as text, so the order of their members
  // matters to tests that use this.
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    for (const fakes::Recorded& r : h.fake.factory.Requests())
      out.push_back(r.method + " " + r.path + (r.body.empty() ? "" : " " + r.body));
    return out;
  }

  Harness h;
};

// The factory answers with the flavor "f-small" and the image "img-ubuntu" while the configuration
// says "m1.small" and "ubuntu-24.04". Storing the answer's forms would contradict the
// configuration and show up as a change at the next plan.
TEST_F(AsgTest, CreateSendsTheSpecificationAndKeepsItAsWritten) {
  h.fake.factory.On("POST", kAsgs, {201, Group(1, 4, 1).dump()});
  Step made = h.Create("ze5_asg", Config({{"user_data", Str("#cloud-config\n")}}));
  ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
  // No desired and no network unless configured; the defaults of the type and cooldown go out.
  EXPECT_THAT(Calls(), ElementsAre(R"(POST /v1/asgs {"name":"web","flavor":"m1.small","image":"ubuntu-24.04",)"
                                   R"("min":1,"max":4,"user_data":"#cloud-config\n","health_check":{"type":"nova"},)"
                                   R"("cooldown_seconds":300})"));
  const tf::Value& s = made.value;
  EXPECT_EQ(Attr(s, "id"), Str("web"));
  // Names the factory resolved stay as written; what was left to the factory is its answer.
  EXPECT_EQ(Attr(s, "flavor"), Str("m1.small"));
  EXPECT_EQ(Attr(s, "image"), Str("ubuntu-24.04"));
  EXPECT_EQ(Attr(s, "network_id"), Str("net-project"));
  EXPECT_EQ(Attr(s, "desired"), Num(1));
  EXPECT_EQ(Attr(s, "current"), Num(1));
  // The answer does not carry user_data, so this value can only have been kept from the
  // configuration.
  EXPECT_EQ(Attr(s, "user_data"), Str("#cloud-config\n"));
  EXPECT_EQ(Attr(s, "health_check_type"), Str("nova"));
  // The answer's health_check has a type but no port, and its lb_pool_id is an explicit null; both
  // end up as null in state.
  EXPECT_TRUE(Attr(s, "health_check_port").IsNull());
  EXPECT_TRUE(Attr(s, "lb_pool_id").IsNull());
  EXPECT_EQ(Attr(s, "cooldown_seconds"), Num(300));
  EXPECT_EQ(Attr(s, "status"), Str("active"));
  EXPECT_EQ(Attr(s, "degraded"), tf::Value::List(tf::Type::String(), {Str("pool drain blocked")}));
  EXPECT_EQ(Attr(s, "project_id"), Str("p1"));
  EXPECT_EQ(Attr(s, "created_at"), Str("2026-12-16T10:00:00Z"));
}

TEST_F(AsgTest, CreateSendsTheOptionalPartsThatAreSet) {
  json answer = Group(2, 6, 3);
  answer["network_id"] = "net-2";
  // Lower case here against "TCP" in the configuration, so the check of health_check_type below
  // tells which of the two spellings reached the state.
  answer["health_check"] = {{"type", "tcp"}, {"port", 8080}};
  answer["lb_pool_id"] = "pool-1";
  answer["lb_pool_member_port"] = 80;
  answer["scale_out_alarm"] = "cpu-high";
  // An empty alarm name is a value, not an absent one: it is sent as "" and stored as "", where an
  // alarm left unset is not sent at all.
  answer["scale_in_alarm"] = "";
  answer["cooldown_seconds"] = 60;
  h.fake.factory.On("POST", kAsgs, {201, answer.dump()});
  Step made = h.Create("ze5_asg", Config({{"min", Num(2)}, {"max", Num(6)}, {"desired", Num(3)},
                                          {"network_id", Str("net-2")}, {"health_check_type", Str("TCP")},
                                          {"health_check_port", Num(8080)}, {"lb_pool_id", Str("pool-1")},
                                          {"lb_pool_member_port", Num(80)}, {"scale_out_alarm", Str("cpu-high")},
                                          {"scale_in_alarm", Str("")}, {"cooldown_seconds", Num(60)}}));
  ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
  // "TCP" is not the preflight's "tcp": it goes out as written, and stays so.
  EXPECT_THAT(Calls(), ElementsAre(R"(POST /v1/asgs {"name":"web","flavor":"m1.small","image":"ubuntu-24.04",)"
                                   R"("network":"net-2","min":2,"max":6,"desired":3,)"
                                   R"("health_check":{"type":"TCP","port":8080},"lb_pool_id":"pool-1",)"
                                   R"("lb_pool_member_port":80,"scale_out_alarm":"cpu-high","scale_in_alarm":"",)"
                                   R"("cooldown_seconds":60})"));
  EXPECT_EQ(Attr(made.value, "health_check_type"), Str("TCP"));
  EXPECT_EQ(Attr(made.value, "health_check_port"), Num(8080));
  EXPECT_EQ(Attr(made.value, "lb_pool_member_port"), Num(80));
  EXPECT_EQ(Attr(made.value, "scale_in_alarm"), Str(""));
  EXPECT_EQ(Attr(made.value, "desired"), Num(3));
}

// The three cases are a tcp check without a port and each half of the load balancer pair without
// the other. Each is tried as a create and as an update, and the factory must see no request from
// either.
TEST_F(AsgTest, PreflightRefusesBeforeAnyCallAtCreateAndUpdate) {
  struct Case {
    std::vector<std::pair<std::string, tf::Value>> attrs;
    const char* refusal;
  } cases[] = {
      {{{"health_check_type", Str("tcp")}},
       "health_check_type \"tcp\" needs health_check_port — without one there is nothing to probe; use type "
       "\"nova\" to rely on Nova's own instance status instead"},
      {{{"lb_pool_id", Str("pool-1")}},
       "lb_pool_id and lb_pool_member_port come together: the pool names where members register, the port names "
       "what they register as — one without the other configures nothing"},
      {{{"lb_pool_member_port", Num(80)}},
       "lb_pool_id and lb_pool_member_port come together: the pool names where members register, the port names "
       "what they register as — one without the other configures nothing"},
  };
  // One prior state serves all cases, since no case gets as far as changing the group.
  const tf::Value prior = Made(Config({}), Group(1, 4, 1));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    Step created = h.Create("ze5_asg", Config(c.attrs));
    ASSERT_EQ(created.diags.Size(), 1u);
    EXPECT_EQ(created.diags[0].summary, "Invalid autoscaling group configuration");
    EXPECT_EQ(created.diags[0].detail, c.refusal);
    EXPECT_TRUE(created.value.IsNull());

    // An in-place change of a state that already holds the refused settings (an older or
    // hand-edited state).
    const tf::Value held = With(prior, c.attrs);
    auto attrs = c.attrs;
    attrs.emplace_back("max", Num(5));
    const tf::Value config = Config(attrs);
    std::vector<tf::Path> replace;
    Step plan = h.Plan("ze5_asg", held, config, &replace);
    ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
    EXPECT_TRUE(replace.empty());
    Step updated = h.Apply("ze5_asg", held, plan.value, config);
    ASSERT_EQ(updated.diags.Size(), 1u);
    EXPECT_EQ(updated.diags[0].detail, c.refusal);
    // The state stays as it was before the apply, with max still 4, because nothing was sent.
    EXPECT_EQ(updated.value, held);
    EXPECT_TRUE(h.fake.factory.Requests().empty());
  }
}

// Each case starts from min 1, max 4 and desired 1. Setting min 2 and desired 3 sends those two
// and leaves out max; setting min 0 and desired 1 sends min alone, as desired already is 1. In the
// first case desired is not configured, so it must not appear in the body either.
TEST_F(AsgTest, UpdateCarriesOnlyTheCountsThatDiffer) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, tf::Value>> attrs;
    const char* body;
    json answer;
  } cases[] = {
      {"only max", {{"max", Num(8)}}, R"({"max":8})", Group(1, 8, 1)},
      {"min and a pinned desired", {{"min", Num(2)}, {"desired", Num(3)}}, R"({"desired":3,"min":2})",
       Group(2, 4, 3)},
      {"a pinned desired equal to the factory's", {{"min", Num(0)}, {"desired", Num(1)}}, R"({"min":0})",
       Group(0, 4, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, which also clears the requests of the case before, so exactly one
    // request is expected below.
    const tf::Value prior = Made(Config({}), Group(1, 4, 1));
    const tf::Value config = Config(c.attrs);
    std::vector<tf::Path> replace;
    Step plan = h.Plan("ze5_asg", prior, config, &replace);
    ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
    EXPECT_TRUE(replace.empty());
    // Nothing that forces replacement is left to be known after apply.
    for (const char* kept : {"id", "network_id", "health_check_type", "cooldown_seconds", "flavor"})
      EXPECT_EQ(Attr(plan.value, kept), Attr(prior, kept)) << kept;
    h.fake.factory.On("PATCH", kWeb, {200, c.answer.dump()});
    Step updated = h.Apply("ze5_asg", prior, plan.value, config);
    ASSERT_FALSE(updated.diags.HasError()) << updated.diags.String();
    auto sent = h.fake.factory.Requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "PATCH");
    // Compared as parsed JSON, so unlike in the Calls() checks the order of the members does not
    // matter.
    EXPECT_EQ(json::parse(sent[0].body), json::parse(c.body));
    // The PATCH answer says "f-small" again, and an update must keep the written name just as the
    // create does.
    EXPECT_EQ(Attr(updated.value, "flavor"), Str("m1.small"));
    h.fake.factory.Reset();
  }
}

// The planned value is written by hand so that desired and current are unknown and all else equals
// the prior state. With no count to send there is no PATCH, but the unknowns still need values
// after apply, so the group is fetched.
TEST_F(AsgTest, UpdateWithNothingToSendOnlyLooksTheGroupUp) {
  const tf::Value prior = Made(Config({}), Group(1, 4, 1));
  // desired unset: unknown in the plan, so not a difference.
  const tf::Value planned = With(prior, {{"desired", tf::Value::Unknown(tf::Type::Number())},
                                         {"current", tf::Value::Unknown(tf::Type::Number())}});
  // The answer has desired 2 where the prior state has 1, which shows that the result comes from
  // this lookup and not from the old state.
  h.fake.factory.On("GET", kWeb, {200, Group(1, 4, 2).dump()});
  Step updated = h.Apply("ze5_asg", prior, planned, Config({}));
  ASSERT_FALSE(updated.diags.HasError()) << updated.diags.String();
  EXPECT_THAT(Calls(), ElementsAre("GET /v1/asgs/web"));
  EXPECT_EQ(Attr(updated.value, "desired"), Num(2));

  // Takes over from the answer set for the same route above. When the lookup fails, the unknowns
  // cannot be filled in, so the prior state is returned along with the error.
  h.fake.factory.On("GET", kWeb, {503, R"({"detail":"factory restarting"})"});
  Step failed = h.Apply("ze5_asg", prior, planned, Config({}));
  EXPECT_THAT(Summaries(failed.diags), ElementsAre("Error reading autoscaling group"));
  EXPECT_EQ(failed.value, prior);
}

// A refusal by the factory must not leave the asked-for counts, max 60 and desired 40, in state;
// otherwise the next plan would see no difference and the change would be lost.
TEST_F(AsgTest, RefusedUpdateKeepsThePriorState) {
  const tf::Value prior = Made(Config({}), Group(1, 4, 1));
  const tf::Value config = Config({{"max", Num(60)}, {"desired", Num(40)}});
  h.fake.factory.On("PATCH", kWeb, {409, R"({"detail":"desired 40 exceeds the project's quota of 20 instances"})"});
  Step updated = h.Apply("ze5_asg", prior, h.Plan("ze5_asg", prior, config).value, config);
  ASSERT_EQ(updated.diags.Size(), 1u);
  EXPECT_EQ(updated.diags[0].summary, "Error updating autoscaling group");
  // The factory's own "detail" text is passed on, with the HTTP status added in parentheses.
  EXPECT_EQ(updated.diags[0].detail, "desired 40 exceeds the project's quota of 20 instances (HTTP 409)");
  EXPECT_EQ(updated.value, prior);
}

TEST_F(AsgTest, ReadRefreshesRemovesOnNotFoundAndReportsOtherFailures) {
  const tf::Value state = Made(Config({}), Group(1, 4, 1));
  // The engine moved the count; an unset desired takes it without a plan.
  h.fake.factory.On("GET", kWeb, {200, Group(1, 4, 3).dump()});
  Step read = h.Read("ze5_asg", state);
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  EXPECT_EQ(Attr(read.value, "desired"), Num(3));
  EXPECT_EQ(Attr(read.value, "flavor"), Str("m1.small"));
  // Desired went from 1 to 3 outside the configuration, which does not set it. The plan must equal
  // the refreshed state, or each move by the factory would show up as a change to undo.
  EXPECT_EQ(h.Plan("ze5_asg", read.value, Config({})).value, read.value);

  // Not found is no failure on read: the value turns null without any diagnostic, which tells the
  // host that the object is gone and may be created again.
  h.fake.factory.On("GET", kWeb, {404, R"({"detail":"asg web not found"})"});
  Step gone = h.Read("ze5_asg", state);
  EXPECT_TRUE(gone.diags.Empty()) << gone.diags.String();
  EXPECT_TRUE(gone.value.IsNull());

  // A server error says nothing about whether the group exists, so unlike the 404 it must be
  // reported.
  h.fake.factory.On("GET", kWeb, {500, R"({"detail":"boom"})"});
  EXPECT_THAT(Summaries(h.Read("ze5_asg", state).diags), ElementsAre("Error reading autoscaling group"));
}

// Import and read work in two steps. The import sets id and name from the given string without a
// request; the read that follows fetches the rest.
TEST_F(AsgTest, ImportByNameLeavesUserDataNull) {
  Step imported = h.Import("ze5_asg", "web");
  ASSERT_FALSE(imported.diags.HasError()) << imported.diags.String();
  EXPECT_EQ(Attr(imported.value, "id"), Str("web"));
  EXPECT_EQ(Attr(imported.value, "name"), Str("web"));
  EXPECT_TRUE(h.fake.factory.Requests().empty());

  h.fake.factory.On("GET", kWeb, {200, Group(1, 4, 1).dump()});
  Step read = h.Read("ze5_asg", imported.value);
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  // An import learns the factory's own forms.
  EXPECT_EQ(Attr(read.value, "flavor"), Str("f-small"));
  EXPECT_EQ(Attr(read.value, "health_check_type"), Str("nova"));
  EXPECT_TRUE(Attr(read.value, "user_data").IsNull());

  // The imported state holds the factory's ids, so the configuration has to use them as well for
  // the plan to come out unchanged.
  const tf::Value by_ids = Config({{"flavor", Str("f-small")}, {"image", Str("img-ubuntu")}});
  EXPECT_EQ(h.Plan("ze5_asg", read.value, by_ids).value, read.value);
  std::vector<tf::Path> replace;
  // State has null for user_data, so configuring it is a change that forces replacement. It must
  // be the only path listed, which shows that flavor and image match.
  h.Plan("ze5_asg", read.value, Config({{"flavor", Str("f-small")}, {"image", Str("img-ubuntu")},
                                        {"user_data", Str("#cloud-config\n")}}),
         &replace);
  EXPECT_THAT(replace, ElementsAre(tf::Path::Root("user_data")));
}

// The teardown wait runs on a fake clock: 15 minutes pass at once.
class AsgDeleteTest : public AsgTest {
 protected:
  // Delegates so that one clock object reaches both the harness and `clock_`. `cancel_at` is the
  // number of the pause in which the context is cancelled; the tests of this fixture leave it at 0
  // and run without cancellation.
  explicit AsgDeleteTest(int cancel_at = 0) : AsgDeleteTest(std::make_shared<TeardownClock>(cancel_at)) {}
  // The base class is initialised first and gets a copy of the pointer; only then is `clock` moved
  // into the member.
  explicit AsgDeleteTest(std::shared_ptr<TeardownClock> clock) : AsgTest(clock), clock_(std::move(clock)) {}
  // The state records Group's default creation time, 10:00:00, which the wait compares with what
  // later lookups report.
  tf::Value State() { return Made(Config({}), Group(1, 4, 1)); }
  std::shared_ptr<TeardownClock> clock_;
};

// The expected lookups are the draining answers plus the one that finds the group gone: 2 + 1 = 3
// in the first case. A DELETE answered with 404 is no error and still leads to one lookup, while a
// refused DELETE ends the destroy before any.
TEST_F(AsgDeleteTest, WaitsUntilTheFactoryReportsTheGroupGone) {
  struct Case {
    const char* name;
    int delete_status;
    int draining_lookups;  // lookups answering the group before the 404
    std::vector<std::string> summaries;
    std::size_t lookups;
  } cases[] = {
      {"drains, then gone", 202, 2, {}, 3},
      {"already gone", 404, 0, {}, 1},
      {"delete refused", 409, 0, {"Error deleting autoscaling group"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tf::Value state = State();
    // The clock lives as long as the test, so its record grows from case to case. Only the pauses
    // from this index on belong to the current case.
    const std::size_t pauses = clock_->Pauses().size();
    h.fake.factory.On("DELETE", kWeb, {c.delete_status, c.delete_status >= 400 ? R"({"detail":"x"})" : ""});
    // Queued answers are used up before the standing one set with On, so the lookups see
    // "deleting" the given number of times and then 404.
    for (int i = 0; i < c.draining_lookups; ++i)
      h.fake.factory.Queue("GET", kWeb, {200, Group(1, 4, 1, "deleting").dump()});
    h.fake.factory.On("GET", kWeb, {404, R"({"detail":"asg web not found"})"});
    Step del = h.Destroy("ze5_asg", state);
    EXPECT_EQ(Summaries(del.diags), c.summaries);
    // The state is dropped exactly when the destroy reports no error; a refused delete must keep
    // it.
    EXPECT_EQ(del.value.IsNull(), c.summaries.empty());
    EXPECT_EQ(h.fake.factory.Requests("DELETE", kWeb).size(), 1u);
    EXPECT_EQ(h.fake.factory.Requests("GET", kWeb).size(), c.lookups);
    const auto all = clock_->Pauses();
    // A pause follows each lookup that still finds the group. There is none before the first
    // lookup and none after the 404.
    EXPECT_EQ(all.size() - pauses, static_cast<std::size_t>(c.draining_lookups));
    // Each pause is one and a half times the one before: 5 s, 7.5 s, 11.25 s. The loop compares
    // only as many as the case made.
    const std::vector<std::chrono::nanoseconds> growing = {5s, 7500ms, 11250ms};
    for (std::size_t i = pauses; i < all.size() && i - pauses < growing.size(); ++i)
      EXPECT_EQ(all[i], growing[i - pauses]);
    h.fake.factory.Reset();
  }
}

// A group made under the name after ours (its creation time is not the one state records) ends
// the wait at once: ours is gone, and waiting for a 404 would last the whole 15 minutes.
TEST_F(AsgDeleteTest, GroupOfTheNameMadeAfterOursEndsTheWait) {
  const tf::Value state = State();
  h.fake.factory.On("DELETE", kWeb, {202});
  // Same name but created at 11:30 instead of the recorded 10:00, and active. Status alone would
  // not tell this group from one whose teardown has yet to start.
  h.fake.factory.On("GET", kWeb, {200, Group(1, 4, 1, "active", "2026-12-16T11:30:00Z").dump()});
  Step del = h.Destroy("ze5_asg", state);
  EXPECT_TRUE(del.diags.Empty()) << del.diags.String();
  EXPECT_TRUE(del.value.IsNull());
  EXPECT_EQ(h.fake.factory.Requests("GET", kWeb).size(), 1u);
  EXPECT_TRUE(clock_->Pauses().empty());
}

// After a draining answer the lookup fails with 502. That does not prove the group gone, so the
// destroy reports an error and keeps the state, and can be run again.
TEST_F(AsgDeleteTest, FailedLookupEndsTheWait) {
  const tf::Value state = State();
  h.fake.factory.On("DELETE", kWeb, {202});
  h.fake.factory.Queue("GET", kWeb, {200, Group(1, 4, 1, "deleting").dump()});
  h.fake.factory.On("GET", kWeb, {502, R"({"detail":"upstream down"})"});
  Step del = h.Destroy("ze5_asg", state);
  EXPECT_THAT(Summaries(del.diags), ElementsAre("Error waiting for autoscaling group teardown"));
  EXPECT_EQ(del.diags[0].detail, "upstream down (HTTP 502)");
  EXPECT_EQ(del.value, state);
}

TEST_F(AsgDeleteTest, TeardownOutlastingFifteenMinutesFailsAndKeepsTheState) {
  const tf::Value state = State();
  h.fake.factory.On("DELETE", kWeb, {202});
  // A standing answer, so the group never goes away and only the time limit can end the wait.
  h.fake.factory.On("GET", kWeb, {200, Group(1, 4, 1, "deleting").dump()});
  Step del = h.Destroy("ze5_asg", state);
  ASSERT_EQ(del.diags.Size(), 1u);
  EXPECT_EQ(del.diags[0].summary, "Autoscaling group teardown did not finish");
  EXPECT_EQ(del.diags[0].detail,
            "group \"web\" is still draining after 15m0s — the factory keeps tearing it down (every drain deadline "
            "is persisted); re-run the destroy to keep waiting, or check `ze5 asg get web` for a degraded reason "
            "(e.g. a blocked pool drain).");
  EXPECT_EQ(del.value, state);
  // Pauses grow from 5 s by half each time, to 20 s at most.
  const auto pauses = clock_->Pauses();
  // Fatal, because the iterators below reach five elements in and would be out of range on a
  // shorter list.
  ASSERT_GE(pauses.size(), 5u);
  // Growing 16.875 s by half would give 25.3125 s, so the fifth pause is the first one held at 20
  // s.
  EXPECT_THAT(std::vector(pauses.begin(), pauses.begin() + 5), ElementsAre(5s, 7500ms, 11250ms, 16875ms, 20s));
  EXPECT_THAT(std::vector(pauses.begin() + 4, pauses.end()), Each(20s));
  // The wait may overrun the limit by one pause at most. The first four pauses add up to 40.625 s;
  // 43 full pauses of 20 s after them would make 900.625 s, just past the 900 s limit.
  EXPECT_GE(clock_->Elapsed(), 15min);
  EXPECT_LE(clock_->Elapsed(), 15min + 20s);
}

class AsgCancelTest : public AsgDeleteTest {
 protected:
  // TEST_F needs a fixture with a default constructor, so the number of the cancelled pause is
  // fixed here.
  AsgCancelTest() : AsgDeleteTest(2) {}
};

// The sequence is lookup, pause, lookup, cancelled pause. The group was still draining when last
// seen, so the state is kept, and the summary differs from that of a time-out.
TEST_F(AsgCancelTest, CancellationDuringTheWaitEndsItAtOnce) {
  const tf::Value state = State();
  h.fake.factory.On("DELETE", kWeb, {202});
  h.fake.factory.On("GET", kWeb, {200, Group(1, 4, 1, "deleting").dump()});
  Step del = h.Destroy("ze5_asg", state);
  ASSERT_EQ(del.diags.Size(), 1u);
  EXPECT_EQ(del.diags[0].summary, "Autoscaling group teardown interrupted");
  EXPECT_EQ(del.diags[0].detail, "context canceled");
  EXPECT_EQ(del.value, state);
  // Cancelled in the second pause: no lookup after it.
  EXPECT_EQ(h.fake.factory.Requests("GET", kWeb).size(), 2u);
}

}  // namespace
}  // namespace ze5::provider::testing
