// ze5_cluster through the engine against the scripted cluster factory: the autoscaling
// preflight, the order of the factory calls at create and update, the autoscaling failure after
// a create, read, the teardown wait on delete (time-out and cancellation on a fake clock) and
// import.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include <nlohmann/json.hpp>

#include "harness.h"
#include "teardown_clock.h"

namespace ze5::provider::testing {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using nlohmann::json;
using namespace std::chrono_literals;

// Drives ze5_cluster through create, plan, apply, read, destroy and import, and after each step
// compares the requests the fake factory recorded, the diagnostics and the state that came back. A
// Held value describes the factory's side: ClusterAnswer turns it into the JSON record, Factory()
// puts that on the routes, and Made() builds a prior state from it. Calls() then lists what was
// sent since the last reset of the fake. One fake holds both the scripted answers and the request
// log, so the usual order is Made(), Plan(), Factory() with the new answers, then Apply(). The
// delete tests add a shared clock whose recorded pauses stand for the waiting time.
const std::string kClusters = "/v1/clusters";
const std::string kC1 = kClusters + "/c1";

// What the factory holds of cluster "c1".
struct Held {
  // No value is sent as JSON null, which is a different answer from an empty string; the version
  // test covers both and expects null in state for either.
  std::optional<std::string> version = "v1.31.2";
  std::int64_t desired = 2, ready = 2;
  bool enabled = false;
  // An absent bound and a bound of 0 must stay apart: a reported 0 is stored as the number 0,
  // while no value is stored as null.
  std::optional<std::int64_t> min{}, max{};
};

// Both branches have to be json for the conditional to have one type. A default json is null, so
// an absent bound goes out as "min":null with the key still present.
json Bound(const std::optional<std::int64_t>& v) { return v ? json(*v) : json(); }

// Used for the full record and for the answer to the autoscaling switch, so the two cannot
// contradict each other for the same Held value.
json Autoscaling(const Held& c) { return {{"enabled", c.enabled}, {"min", Bound(c.min)}, {"max", Bound(c.max)}}; }

// Phase and creation time are parameters for the sake of the delete tests. The same creation time
// means the same cluster in a later phase; a later time under the same name means another cluster.
std::string ClusterAnswer(const Held& c, const std::string& phase = "Ready",
                          const std::string& created = "2026-12-16T10:00:00Z") {
  // The record has no flavor, image or cp_replicas. State can get those only from the plan, and
  // after an import they stay null. "desired" ends up as worker_count and "ready" as
  // workers_ready.
  return json{{"name", "c1"},
              {"namespace", "tenant-p1"},
              {"version", c.version ? json(*c.version) : json()},
              {"endpoint", "c1.k8s.example:6443"},
              {"phase", phase},
              {"workers", {{"desired", c.desired}, {"ready", c.ready}}},
              {"autoscaling", Autoscaling(c)},
              {"created", created},
              {"control_plane_ready", true},
              {"machine_deployment", "c1-md-0"}}
      .dump();
}

tf::Value Num(std::int64_t n) { return tf::Value::Number(n); }

// GoogleTest builds a new fixture, and with it a new fake, for each TEST_F. Cases in a table
// inside one test share the fake, so they have to clear it between them.
class ClusterTest : public ::testing::Test {
 protected:
  // The timing goes in through the constructor because the harness is a member built before SetUp
  // runs; a derived fixture can thus supply its own clock before the provider is configured.
  explicit ClusterTest(std::shared_ptr<const client::Timing> timing = nullptr) : h(std::move(timing)) {}
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // provider that was not configured.
    ASSERT_FALSE(h.Configure({{"factory_endpoint", tf::Value::String(h.fake.factory.URL())}}).HasError());
  }

  // The factory answers every call with `c` (the switch's answer with its autoscaling part).
  void Factory(const Held& c) {
    // These answers are fixed and nothing is simulated: a PATCH does not change what the later GET
    // returns. `c` must therefore describe the factory as it should be after the calls under test,
    // because the closing GET is what state is checked against.
    h.fake.factory.On("POST", kClusters, {201, ClusterAnswer(c)});
    h.fake.factory.On("GET", kC1, {200, ClusterAnswer(c)});
    h.fake.factory.On("PATCH", kC1 + "/scale", {200, ClusterAnswer(c)});
    h.fake.factory.On("PATCH", kC1 + "/autoscaling", {200, json{{"name", "c1"}, {"autoscaling", Autoscaling(c)}}.dump()});
    // The 202 only says that the delete was accepted. Whether the cluster is gone shows in the
    // answers to GET, which the delete tests script themselves.
    h.fake.factory.On("DELETE", kC1, {202});
  }

  // Takes the list by value so that it can add the name and pass it on. Callers leave the name
  // out, as it would otherwise be listed twice.
  tf::Value Config(std::vector<std::pair<std::string, tf::Value>> attrs) {
    attrs.emplace_back("name", Str("c1"));
    return h.ResourceConfig("ze5_cluster", std::move(attrs));
  }

  // A cluster in state, made from `config` against a factory holding `c`.
  tf::Value Made(const tf::Value& config, const Held& c) {
    Factory(c);
    Step made = h.Create("ze5_cluster", config);
    // ASSERT macros return void and do not compile in a function with a result, so a failed setup
    // is recorded here and the test goes on.
    EXPECT_FALSE(made.diags.HasError()) << made.diags.String();
    // Drops the setup's own POST and GET, so that Calls() and the request counts in a test begin
    // with the step under test.
    h.fake.factory.Reset();
    return made.value;
  }

  // The factory calls so far, as "METHOD path body".
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    // Parsing and dumping again puts the keys in alphabetical order, since nlohmann::json keeps
    // objects sorted. Expected strings must be written that way, for example "enabled", "max",
    // "min". A body that is not JSON throws and fails the test.
    for (const fakes::Recorded& r : h.fake.factory.Requests())
      out.push_back(r.method + " " + r.path + (r.body.empty() ? "" : " " + json::parse(r.body).dump()));
    return out;
  }

  Harness h;
};

TEST_F(ClusterTest, CreateSendsWhatIsSetAndStoresTheFactorysRecord) {
  // Only 1 of 3 workers is ready, yet the create ends after a single GET: it stores workers_ready
  // as 1 and does not wait for the rest.
  Factory({.desired = 3, .ready = 1});
  Step made = h.Create("ze5_cluster", Config({{"worker_count", Num(3)}, {"flavor", Str("m1.large")},
                                              {"cp_replicas", Num(3)}}));
  ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
  // The match is exact, so it also shows what is left out: attributes that are not set do not
  // appear in the body, and without autoscaling there is no PATCH between the POST and the GET.
  EXPECT_THAT(Calls(), ElementsAre(R"(POST /v1/clusters {"cp_replicas":3,"flavor":"m1.large","name":"c1","worker_count":3})",
                                   "GET /v1/clusters/c1"));
  // Keys go out in the record's order.
  EXPECT_EQ(h.fake.factory.Requests()[0].body, R"({"name":"c1","cp_replicas":3,"worker_count":3,"flavor":"m1.large"})");
  const tf::Value& s = made.value;
  EXPECT_EQ(Attr(s, "id"), Str("c1"));
  EXPECT_EQ(Attr(s, "version"), Str("v1.31.2"));
  EXPECT_EQ(Attr(s, "flavor"), Str("m1.large"));
  // Neither the configuration nor the factory's record gives an image. It has to end as null,
  // because Terraform accepts no unknown value in the state after an apply.
  EXPECT_TRUE(Attr(s, "image").IsNull());
  EXPECT_EQ(Attr(s, "cp_replicas"), Num(3));
  EXPECT_EQ(Attr(s, "worker_count"), Num(3));
  EXPECT_EQ(Attr(s, "workers_ready"), Num(1));
  EXPECT_EQ(Attr(s, "autoscaling_enabled"), tf::Value::Bool(false));
  EXPECT_TRUE(Attr(s, "autoscaling_min").IsNull());
  EXPECT_EQ(Attr(s, "namespace"), Str("tenant-p1"));
  EXPECT_EQ(Attr(s, "endpoint"), Str("c1.k8s.example:6443"));
  EXPECT_EQ(Attr(s, "phase"), Str("Ready"));
}

TEST_F(ClusterTest, VersionComesFromTheConfigurationOrTheFactoryElseItIsNull) {
  struct Case {
    const char* configured;
    std::optional<std::string> reported;
    // What state must hold after the create. A configured version wins over whatever the factory
    // reports; otherwise the reported one is taken, with null and the empty string both stored as
    // null.
    tf::Value stored;
  } cases[] = {
      {nullptr, "v1.31.2", Str("v1.31.2")},
      {nullptr, std::nullopt, tf::Value::Null(tf::Type::String())},
      {nullptr, "", tf::Value::Null(tf::Type::String())},
      {"v1.30.4", std::nullopt, Str("v1.30.4")},
      // Written in the factory's own form: the planned one stays.
      {"v1.30.4", "1.30.4", Str("v1.30.4")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured ? c.configured : "unset");
    // The check further down reads the first recorded POST, so the one from the previous case has
    // to be gone by then.
    h.fake.factory.Reset();
    Factory({.version = c.reported});
    Step made = h.Create("ze5_cluster", Config({{"version", c.configured ? Str(c.configured) : tf::Value()}}));
    ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
    EXPECT_EQ(Attr(made.value, "version"), c.stored);
    const json sent = json::parse(h.fake.factory.Requests("POST", kClusters).at(0).body);
    // An unset version must leave the key out of the body altogether; sending it as null would
    // fail this check.
    EXPECT_EQ(sent.contains("version"), c.configured != nullptr);

    // Scaling in place keeps the version as it is and replaces nothing.
    std::vector<tf::Path> replace;
    // Only worker_count changes here. The strict cases are those with a null version in state: the
    // plan must keep the null, since an unknown in its place would no longer equal the stored
    // value. `replace` collects the attributes that force a replacement.
    Step plan = h.Plan("ze5_cluster", made.value,
                       Config({{"version", c.configured ? Str(c.configured) : tf::Value()}, {"worker_count", Num(5)}}),
                       &replace);
    ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
    EXPECT_TRUE(replace.empty());
    EXPECT_EQ(Attr(plan.value, "version"), c.stored);
    EXPECT_EQ(Attr(plan.value, "id"), Str("c1"));
  }
}

TEST_F(ClusterTest, CreateWithAutoscalingCreatesEnablesThenReads) {
  // Equal bounds are a legal range.
  Factory({.desired = 2, .enabled = true, .min = 2, .max = 2});
  Step made = h.Create("ze5_cluster", Config({{"autoscaling_enabled", tf::Value::Bool(true)},
                                              {"autoscaling_min", Num(2)}, {"autoscaling_max", Num(2)}}));
  ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
  // The create body carries neither the switch nor the bounds. They need a call of their own,
  // which can come only once the cluster exists, and the GET is last so that state reflects both
  // calls.
  EXPECT_THAT(Calls(), ElementsAre(R"(POST /v1/clusters {"name":"c1"})",
                                   R"(PATCH /v1/clusters/c1/autoscaling {"enabled":true,"max":2,"min":2})",
                                   "GET /v1/clusters/c1"));
  EXPECT_EQ(Attr(made.value, "autoscaling_enabled"), tf::Value::Bool(true));
  // No worker_count is configured, so the 2 comes from the factory's desired count.
  EXPECT_EQ(Attr(made.value, "worker_count"), Num(2));
}

TEST_F(ClusterTest, PreflightRefusesBeforeAnyCallAtCreateAndUpdate) {
  struct Case {
    const char* name;
    tf::Value min, max;
    const char* refusal;
  } cases[] = {
      {"no ceiling", Num(1), tf::Value(),
       "enabling autoscaling requires autoscaling_max: the ceiling is the number quota admission charges, so it "
       "cannot default."},
      {"floor above ceiling", Num(3), Num(2),
       "autoscaling_min exceeds autoscaling_max: an empty range gives the autoscaler no legal size to converge to."},
  };
  // One prior state serves both cases, because a refused update has to hand it back unchanged.
  const tf::Value prior = Made(Config({}), {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tf::Value config =
        Config({{"autoscaling_enabled", tf::Value::Bool(true)}, {"autoscaling_min", c.min}, {"autoscaling_max", c.max}});
    // No answers are registered after Made() cleared the fake, as neither the create nor the
    // update may get as far as a request. With a floor of 3 and a ceiling of 2 the refusal must
    // come from the provider alone.
    Step created = h.Create("ze5_cluster", config);
    ASSERT_EQ(created.diags.Size(), 1u);
    EXPECT_EQ(created.diags[0].summary, "Invalid cluster autoscaling configuration");
    EXPECT_EQ(created.diags[0].detail, c.refusal);
    EXPECT_TRUE(created.value.IsNull());

    // Planning accepts the configuration; the refusal comes when it is applied, with the same text
    // as at create.
    Step plan = h.Plan("ze5_cluster", prior, config);
    ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
    Step updated = h.Apply("ze5_cluster", prior, plan.value, config);
    ASSERT_EQ(updated.diags.Size(), 1u);
    EXPECT_EQ(updated.diags[0].detail, c.refusal);
    EXPECT_EQ(updated.value, prior);
    // The log has not been cleared since Made(), so this covers the create, the plan and the
    // update of this case and of those before it.
    EXPECT_TRUE(h.fake.factory.Requests().empty());
  }
}

TEST_F(ClusterTest, UpdateSendsOnlyTheNeededCallsInOrder) {
  struct Case {
    const char* name;
    // `before` is what the prior state is made from, `after` what the factory answers during the
    // update. `after` has to fit config_after, or the closing check for an empty plan fails.
    Held before, after;
    std::vector<std::pair<std::string, tf::Value>> config_before, config_after;
    // The order matters when both calls are needed. Going from the autoscaler to a fixed count,
    // the switch goes off first and the count follows; going the other way, the count is set first
    // and the autoscaler starts from it. A fixed count set while the autoscaler still runs could
    // be moved again.
    std::vector<std::string> calls;
  } cases[] = {
      {"autoscaling off and a pinned count",
       {.enabled = true, .min = 1, .max = 4},
       {.desired = 4, .ready = 2},
       {{"autoscaling_enabled", tf::Value::Bool(true)}, {"autoscaling_min", Num(1)}, {"autoscaling_max", Num(4)}},
       {{"worker_count", Num(4)}},
       {R"(PATCH /v1/clusters/c1/autoscaling {"enabled":false})", R"(PATCH /v1/clusters/c1/scale {"worker_count":4})",
        "GET /v1/clusters/c1"}},
      {"a pinned count handed to the autoscaler",
       {},
       {.desired = 3, .enabled = true, .max = 5},
       {},
       {{"worker_count", Num(3)}, {"autoscaling_enabled", tf::Value::Bool(true)}, {"autoscaling_max", Num(5)}},
       {R"(PATCH /v1/clusters/c1/scale {"worker_count":3})", R"(PATCH /v1/clusters/c1/autoscaling {"enabled":true,"max":5})",
        "GET /v1/clusters/c1"}},
      {"new bounds while on, the count left to the autoscaler",
       {.enabled = true, .min = 1, .max = 4},
       {.enabled = true, .min = 1, .max = 6},
       {{"autoscaling_enabled", tf::Value::Bool(true)}, {"autoscaling_min", Num(1)}, {"autoscaling_max", Num(4)}},
       {{"autoscaling_enabled", tf::Value::Bool(true)}, {"autoscaling_min", Num(1)}, {"autoscaling_max", Num(6)}},
       {R"(PATCH /v1/clusters/c1/autoscaling {"enabled":true,"max":6,"min":1})", "GET /v1/clusters/c1"}},
      {"a floor while off",
       {},
       {},
       {},
       {{"autoscaling_min", Num(1)}},
       {R"(PATCH /v1/clusters/c1/autoscaling {"enabled":false})", "GET /v1/clusters/c1"}},
      {"only the count",
       {},
       {.desired = 5},
       {{"worker_count", Num(2)}},
       {{"worker_count", Num(5)}},
       {R"(PATCH /v1/clusters/c1/scale {"worker_count":5})", "GET /v1/clusters/c1"}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.fake.factory.Reset();
    const tf::Value prior = Made(Config(c.config_before), c.before);
    const tf::Value config = Config(c.config_after);
    std::vector<tf::Path> replace;
    Step plan = h.Plan("ze5_cluster", prior, config, &replace);
    ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
    // The count, the switch and the bounds all change in place. If one of them forced a
    // replacement, scaling would destroy a running cluster.
    EXPECT_TRUE(replace.empty());
    Factory(c.after);
    Step updated = h.Apply("ze5_cluster", prior, plan.value, config);
    ASSERT_FALSE(updated.diags.HasError()) << updated.diags.String();
    // Everything since Made() is in this list, so the exact match also shows that planning sends
    // no request.
    EXPECT_THAT(Calls(), ElementsAreArray(c.calls));

    // What was applied is what a refresh finds: nothing more to do.
    Step read = h.Read("ze5_cluster", updated.value);
    ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
    // The case "a floor while off" is the strict one here: the configuration says 1, the factory
    // reports no floor, and the plan must still equal the refreshed state. Otherwise each later
    // plan would show the same change again.
    Step again = h.Plan("ze5_cluster", read.value, config);
    EXPECT_EQ(again.value, read.value);
  }
}

TEST_F(ClusterTest, FailedUpdateStepStopsTheUpdateAndKeepsThePriorState) {
  struct Case {
    const char* failing;  // the route answering 409
    const char* summary;
    // Counts the failing request too. Disabling comes first, so its failure leaves 1 request; a
    // failing scale leaves 2. No GET follows in either case.
    std::size_t calls;
  } cases[] = {
      {"/autoscaling", "Error disabling cluster autoscaling", 1},
      {"/scale", "Error scaling cluster workers", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.summary);
    h.fake.factory.Reset();
    const tf::Value prior = Made(Config({{"autoscaling_enabled", tf::Value::Bool(true)}, {"autoscaling_max", Num(4)}}),
                                 {.enabled = true, .max = 4});
    const tf::Value config = Config({{"worker_count", Num(4)}});
    Step plan = h.Plan("ze5_cluster", prior, config);
    Factory({.desired = 4});
    // A queued answer is used up before the standing one that Factory() set, so exactly one call
    // on this route gets the 409.
    h.fake.factory.Queue("PATCH", kC1 + c.failing, {409, R"({"detail":"cluster c1 is busy"})"});
    Step updated = h.Apply("ze5_cluster", prior, plan.value, config);
    ASSERT_EQ(updated.diags.Size(), 1u);
    EXPECT_EQ(updated.diags[0].summary, c.summary);
    EXPECT_EQ(updated.diags[0].detail, "cluster c1 is busy (HTTP 409)");
    // This holds for the scale case too, where the factory has already accepted switching
    // autoscaling off. State then still says it is on, and the next refresh has to pick up the
    // difference.
    EXPECT_EQ(updated.value, prior);
    EXPECT_EQ(h.fake.factory.Requests().size(), c.calls);
  }
}

// The cluster exists once the create answered: a failing autoscaling call must not taint it
// (the host would replace a running cluster), so it comes back as planned with a warning, and
// the next refresh and apply send only that call.
TEST_F(ClusterTest, FailedEnableAfterCreateKeepsTheClusterAndTheNextApplyRetriesOnlyIt) {
  const tf::Value config =
      Config({{"autoscaling_enabled", tf::Value::Bool(true)}, {"autoscaling_min", Num(1)}, {"autoscaling_max", Num(9)}});
  // The standing answers say that autoscaling is off and has no bounds, which is how the factory
  // looks after it refused the switch. The read further down depends on that.
  Factory({});
  h.fake.factory.Queue("PATCH", kC1 + "/autoscaling",
                       {409, R"({"detail":"autoscaling ceiling 9 exceeds the project's quota of 6 workers"})"});
  Step made = h.Create("ze5_cluster", config);
  ASSERT_EQ(made.diags.Size(), 1u);
  EXPECT_EQ(made.diags[0].severity, tf::Severity::Warning);
  EXPECT_EQ(made.diags[0].summary, "Error enabling cluster autoscaling");
  EXPECT_EQ(made.diags[0].detail,
            "The cluster was created but autoscaling could not be enabled — fix the reason and re-apply (the next "
            "apply only retries the autoscaling call): autoscaling ceiling 9 exceeds the project's quota of 6 "
            "workers (HTTP 409)");
  EXPECT_EQ(Attr(made.value, "id"), Str("c1"));
  // State holds the planned true although the factory has it off: an applied value that differs
  // from the plan is an error in Terraform. The next refresh corrects it.
  EXPECT_EQ(Attr(made.value, "autoscaling_enabled"), tf::Value::Bool(true));
  EXPECT_EQ(Attr(made.value, "autoscaling_max"), Num(9));
  EXPECT_EQ(Attr(made.value, "endpoint"), Str("c1.k8s.example:6443"));

  Step read = h.Read("ze5_cluster", made.value);
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  // This difference is what makes the retry happen: the refresh finds false, the configuration
  // says true, and the plan below turns it on again without a replacement.
  EXPECT_EQ(Attr(read.value, "autoscaling_enabled"), tf::Value::Bool(false));
  std::vector<tf::Path> replace;
  Step plan = h.Plan("ze5_cluster", read.value, config, &replace);
  ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
  EXPECT_TRUE(replace.empty());
  EXPECT_EQ(Attr(plan.value, "autoscaling_enabled"), tf::Value::Bool(true));

  h.fake.factory.Reset();
  Factory({.enabled = true, .min = 1, .max = 9});
  // Starts from the refreshed state. With made.value as the prior state the switch would look
  // unchanged.
  Step retried = h.Apply("ze5_cluster", read.value, plan.value, config);
  ASSERT_FALSE(retried.diags.HasError()) << retried.diags.String();
  EXPECT_THAT(Calls(), ElementsAre(R"(PATCH /v1/clusters/c1/autoscaling {"enabled":true,"max":9,"min":1})",
                                   "GET /v1/clusters/c1"));
}

// A floor left out is the factory's to choose: the host's check of the result passes whether the
// factory reports 0 or none (as states written earlier hold), the state takes what it reports, and
// only the switch or the ceiling plans it anew.
TEST_F(ClusterTest, AFloorLeftOutIsTheFactorysAndPlansNoChangeOfItsOwn) {
  const tf::Value on = Config({{"autoscaling_enabled", tf::Value::Bool(true)}, {"autoscaling_max", Num(6)}});
  const tf::Value wider = Config({{"autoscaling_enabled", tf::Value::Bool(true)}, {"autoscaling_max", Num(8)}});
  struct Case {
    const char* name;
    std::optional<std::int64_t> reported;  // the factory's floor
    tf::Value stored;
  } cases[] = {
      {"the factory reports its floor", 0, Num(0)},
      {"the factory reports none", std::nullopt, tf::Value::Null(tf::Type::Number())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.fake.factory.Reset();
    const Held held{.enabled = true, .min = c.reported, .max = 6};
    const tf::Value state = Made(on, held);
    EXPECT_EQ(Attr(state, "autoscaling_min"), c.stored);
    // A floor that is not configured must keep its value from state here. If it became unknown on
    // every plan, an unchanged configuration would show a change each time.
    EXPECT_EQ(h.Plan("ze5_cluster", state, on).value, state) << "the same configuration plans a change";

    Step plan = h.Plan("ze5_cluster", state, wider);
    ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
    // The ceiling goes from 6 to 8, so the factory may choose another floor and the plan cannot
    // promise the old one. Computed values that have nothing to do with it, such as the namespace,
    // stay known.
    EXPECT_TRUE(Attr(plan.value, "autoscaling_min").IsUnknown());
    EXPECT_EQ(Attr(plan.value, "namespace"), Str("tenant-p1"));
    Factory({.enabled = true, .min = c.reported, .max = 8});
    Step applied = h.Apply("ze5_cluster", state, plan.value, wider);
    ASSERT_FALSE(applied.diags.HasError()) << applied.diags.String();
    EXPECT_EQ(Attr(applied.value, "autoscaling_min"), c.stored);
    // The body has no "min", even in the case where state holds 0. Sending the stored floor would
    // turn the factory's choice into a setting of ours.
    EXPECT_THAT(Calls(), ElementsAre(R"(PATCH /v1/clusters/c1/autoscaling {"enabled":true,"max":8})", "GET /v1/clusters/c1"));
  }

  // Off, a scale keeps the floor as state holds it and sends no switch.
  h.fake.factory.Reset();
  const tf::Value off = Made(Config({{"worker_count", Num(2)}}), {});
  Step scale = h.Plan("ze5_cluster", off, Config({{"worker_count", Num(3)}}));
  ASSERT_FALSE(scale.diags.HasError()) << scale.diags.String();
  // The floor has to be null and not unknown: an unknown floor would look like a change to
  // autoscaling, while this apply should send just the scale call.
  EXPECT_TRUE(Attr(scale.value, "autoscaling_min").IsNull());
  Factory({.desired = 3, .ready = 3});
  Step scaled = h.Apply("ze5_cluster", off, scale.value, Config({{"worker_count", Num(3)}}));
  ASSERT_FALSE(scaled.diags.HasError()) << scaled.diags.String();
  EXPECT_THAT(Calls(), ElementsAre(R"(PATCH /v1/clusters/c1/scale {"worker_count":3})", "GET /v1/clusters/c1"));
}

TEST_F(ClusterTest, FailedCreateOrReadBack) {
  // The factory refuses: nothing exists, nothing is stored.
  h.fake.factory.On("POST", kClusters, {409, R"({"detail":"cluster c1 already exists"})"});
  Step refused = h.Create("ze5_cluster", Config({}));
  EXPECT_THAT(Summaries(refused.diags), ElementsAre("Error creating cluster"));
  // Only the start is pinned; the provider may add advice after the factory's message and status.
  EXPECT_THAT(refused.diags[0].detail, ::testing::StartsWith("cluster c1 already exists (HTTP 409)"));
  EXPECT_TRUE(refused.value.IsNull());

  // Made but not read back: the cluster stays tracked by its name (the host taints it).
  h.fake.factory.Reset();
  Factory({});
  // Replaces the GET answer that Factory() registered just above, so the POST succeeds and only
  // the read-back fails.
  h.fake.factory.On("GET", kC1, {503, R"({"detail":"factory restarting"})"});
  Step unread = h.Create("ze5_cluster", Config({{"worker_count", Num(2)}}));
  EXPECT_THAT(Summaries(unread.diags), ElementsAre("Error reading the created cluster"));
  EXPECT_EQ(Attr(unread.value, "id"), Str("c1"));
  EXPECT_EQ(Attr(unread.value, "worker_count"), Num(2));
  // Attributes that only the GET would have filled in must be settled as well. Terraform rejects a
  // state that still holds unknown values after an apply, even when the apply reports an error.
  EXPECT_TRUE(unread.value.IsWhollyKnown());
}

TEST_F(ClusterTest, ReadRefreshesRemovesOnNotFoundAndReportsOtherFailures) {
  const tf::Value state = Made(Config({}), {});
  Factory({.desired = 1, .ready = 0, .enabled = true, .min = 0, .max = 3});
  Step read = h.Read("ze5_cluster", state);
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  EXPECT_EQ(Attr(read.value, "worker_count"), Num(1));
  // Zero workers ready is a real value and must not be stored as null; the same goes for the floor
  // of 0 below.
  EXPECT_EQ(Attr(read.value, "workers_ready"), Num(0));
  EXPECT_EQ(Attr(read.value, "autoscaling_min"), Num(0));
  EXPECT_EQ(Attr(read.value, "autoscaling_max"), Num(3));

  h.fake.factory.On("GET", kC1, {404, R"({"detail":"cluster c1 not found"})"});
  Step gone = h.Read("ze5_cluster", state);
  EXPECT_TRUE(gone.diags.Empty()) << gone.diags.String();
  // A null state tells Terraform to forget the resource, so the next plan creates it anew. That is
  // right for a 404 only.
  EXPECT_TRUE(gone.value.IsNull());

  h.fake.factory.On("GET", kC1, {500, R"({"detail":"boom"})"});
  Step failed = h.Read("ze5_cluster", state);
  // A 500 says nothing about whether the cluster exists. It has to be an error, since dropping the
  // state here would lead to a second create.
  EXPECT_THAT(Summaries(failed.diags), ElementsAre("Error reading cluster"));
  EXPECT_EQ(failed.diags[0].detail, "boom (HTTP 500)");
}

// The teardown wait runs on a fake clock: 20 minutes pass at once.
class ClusterDeleteTest : public ClusterTest {
 protected:
  // Makes the clock first and hands it to the other constructor, so that the harness and clock_
  // share one object. The default of 0 is for tests without a cancellation; ClusterCancelTest
  // passes 2.
  explicit ClusterDeleteTest(int cancel_at = 0) : ClusterDeleteTest(std::make_shared<TeardownClock>(cancel_at)) {}
  // The base class is initialised before the members, so it gets its copy of the pointer before
  // the move into clock_ empties the parameter.
  explicit ClusterDeleteTest(std::shared_ptr<TeardownClock> clock) : ClusterTest(clock), clock_(std::move(clock)) {}
  tf::Value State() { return Made(Config({}), {}); }
  // Has the same default creation time as the cluster from State(), which is how the wait
  // recognises it as ours.
  std::string TornDown() const { return ClusterAnswer({}, "Deleting"); }
  std::shared_ptr<TeardownClock> clock_;
};

TEST_F(ClusterDeleteTest, WaitsUntilTheFactoryReportsTheClusterGone) {
  struct Case {
    const char* name;
    int delete_status;
    int teardown_lookups;  // lookups answering the cluster before the 404
    std::vector<std::string> summaries;
    std::size_t lookups;
  } cases[] = {
      {"torn down, then gone", 202, 2, {}, 3},
      {"gone at once", 202, 0, {}, 1},
      {"already gone", 404, 0, {}, 1},
      {"delete refused", 409, 0, {"Error deleting cluster"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tf::Value state = State();
    // The clock keeps its pauses across the cases, as clearing the fake does not touch it. The
    // count taken here marks where this case's pauses begin.
    const std::size_t pauses = clock_->Pauses().size();
    h.fake.factory.On("DELETE", kC1, {c.delete_status, c.delete_status >= 400 ? R"({"detail":"x"})" : ""});
    // Queued answers are served before the standing 404 below. Two of them give three lookups with
    // two pauses between them; with none, the first lookup already ends the wait and no pause is
    // made.
    for (int i = 0; i < c.teardown_lookups; ++i) h.fake.factory.Queue("GET", kC1, {200, TornDown()});
    h.fake.factory.On("GET", kC1, {404, R"({"detail":"cluster c1 not found"})"});
    Step del = h.Destroy("ze5_cluster", state);
    EXPECT_EQ(Summaries(del.diags), c.summaries);
    // State is dropped exactly when the destroy succeeds. A 404 to the DELETE counts as success
    // after one confirming lookup, while a 409 ends the destroy without any lookup and keeps the
    // state.
    EXPECT_EQ(del.value.IsNull(), c.summaries.empty());
    EXPECT_EQ(h.fake.factory.Requests("DELETE", kC1).size(), 1u);
    EXPECT_EQ(h.fake.factory.Requests("GET", kC1).size(), c.lookups);
    const auto all = clock_->Pauses();
    EXPECT_EQ(all.size() - pauses, static_cast<std::size_t>(c.teardown_lookups));
    // Each also holds for an empty range, so the cases without a pause pass here and rely on the
    // count above.
    EXPECT_THAT(std::vector(all.begin() + static_cast<long>(pauses), all.end()), Each(5s));
    h.fake.factory.Reset();
  }
}

// The factory addresses clusters by name: once ours is gone, another made under the name (by a
// parallel replacement, or by someone else) answers the lookup. The wait ends there rather than
// waiting out its 20 minutes for a 404 that never comes, and the cluster made later is left alone.
TEST_F(ClusterDeleteTest, ClusterOfTheNameMadeAfterOursEndsTheWait) {
  const tf::Value state = State();
  h.fake.factory.On("DELETE", kC1, {202});
  h.fake.factory.Queue("GET", kC1, {200, TornDown()});
  // Same name, but created at 11:30 where ours was created at 10:00. The creation time is what
  // tells them apart; going by the name alone, the wait would take this one for ours.
  h.fake.factory.On("GET", kC1, {200, ClusterAnswer({}, "Provisioning", "2026-12-16T11:30:00Z")});
  Step del = h.Destroy("ze5_cluster", state);
  EXPECT_TRUE(del.diags.Empty()) << del.diags.String();
  EXPECT_TRUE(del.value.IsNull());
  EXPECT_EQ(h.fake.factory.Requests("GET", kC1).size(), 2u);
  EXPECT_EQ(h.fake.factory.Requests("DELETE", kC1).size(), 1u);
  // Two lookups have one pause of 5 s between them, so anything longer means the wait went on
  // after the second answer.
  EXPECT_LE(clock_->Elapsed(), 5s);
}

TEST_F(ClusterDeleteTest, FailedLookupEndsTheWaitAndKeepsTheState) {
  const tf::Value state = State();
  h.fake.factory.On("DELETE", kC1, {202});
  // The first lookup works and the second fails, so the error arises in the middle of the wait. It
  // is reported at once and not retried, and the state stays so that the destroy can be run again.
  h.fake.factory.Queue("GET", kC1, {200, TornDown()});
  h.fake.factory.On("GET", kC1, {502, R"({"detail":"upstream down"})"});
  Step del = h.Destroy("ze5_cluster", state);
  ASSERT_THAT(Summaries(del.diags), ElementsAre("Error waiting for cluster teardown"));
  EXPECT_EQ(del.diags[0].detail, "upstream down (HTTP 502)");
  EXPECT_EQ(del.value, state);
}

TEST_F(ClusterDeleteTest, TeardownOutlastingTwentyMinutesFailsKeepsTheStateAndCanBeRunAgain) {
  const tf::Value state = State();
  h.fake.factory.On("DELETE", kC1, {202});
  // A standing answer without a 404 behind it: the cluster never goes away, and only the time
  // limit can end the wait.
  h.fake.factory.On("GET", kC1, {200, TornDown()});
  Step del = h.Destroy("ze5_cluster", state);
  ASSERT_EQ(del.diags.Size(), 1u);
  EXPECT_EQ(del.diags[0].summary, "Cluster teardown did not finish");
  EXPECT_EQ(del.diags[0].detail,
            "cluster \"c1\" is still being torn down after 20m0s — the factory keeps tearing it down, and the "
            "cluster stays in state; re-run the destroy to keep waiting.");
  EXPECT_EQ(del.value, state);
  EXPECT_THAT(clock_->Pauses(), Each(5s));
  EXPECT_GE(clock_->Elapsed(), 20min);
  // Twenty minutes are 240 pauses of 5 s. The upper bound leaves room for one more, depending on
  // whether the limit is checked before or after a pause.
  EXPECT_LE(clock_->Elapsed(), 20min + 5s);

  // The next destroy sends the delete again (the factory takes it while tearing down) and waits
  // anew; this time the teardown ends.
  h.fake.factory.Queue("GET", kC1, {200, TornDown()});
  h.fake.factory.On("GET", kC1, {404, R"({"detail":"cluster c1 not found"})"});
  Step again = h.Destroy("ze5_cluster", del.value);
  EXPECT_TRUE(again.diags.Empty()) << again.diags.String();
  EXPECT_TRUE(again.value.IsNull());
  // The log was not cleared between the two runs, so 2 means one DELETE for each destroy.
  EXPECT_EQ(h.fake.factory.Requests("DELETE", kC1).size(), 2u);
}

class ClusterCancelTest : public ClusterDeleteTest {
 protected:
  ClusterCancelTest() : ClusterDeleteTest(2) {}
};

TEST_F(ClusterCancelTest, CancellationDuringTheWaitEndsItAtOnce) {
  const tf::Value state = State();
  h.fake.factory.On("DELETE", kC1, {202});
  h.fake.factory.On("GET", kC1, {200, TornDown()});
  // The order is lookup, pause, lookup, pause. The clock cancels in the second pause, so the wait
  // has made two lookups by then and must not make a third.
  Step del = h.Destroy("ze5_cluster", state);
  ASSERT_EQ(del.diags.Size(), 1u);
  EXPECT_EQ(del.diags[0].summary, "Cluster teardown interrupted");
  EXPECT_EQ(del.diags[0].detail, "context canceled");
  EXPECT_EQ(del.value, state);
  // Cancelled in the second pause: no lookup after it.
  EXPECT_EQ(h.fake.factory.Requests("GET", kC1).size(), 2u);
}

TEST_F(ClusterTest, ImportByNameLeavesTheCreateOnlyArgumentsNull) {
  Step imported = h.Import("ze5_cluster", "c1");
  ASSERT_FALSE(imported.diags.HasError()) << imported.diags.String();
  EXPECT_EQ(Attr(imported.value, "id"), Str("c1"));
  EXPECT_EQ(Attr(imported.value, "name"), Str("c1"));
  // Import writes only the id and the name and asks the factory nothing; the read that follows
  // fills in the rest.
  EXPECT_TRUE(h.fake.factory.Requests().empty());

  Factory({.desired = 3, .enabled = true, .min = 1, .max = 5});
  Step read = h.Read("ze5_cluster", imported.value);
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  EXPECT_EQ(Attr(read.value, "version"), Str("v1.31.2"));
  EXPECT_EQ(Attr(read.value, "worker_count"), Num(3));
  EXPECT_EQ(Attr(read.value, "autoscaling_enabled"), tf::Value::Bool(true));
  // The factory's record does not carry the flavor, so a read cannot learn it and leaves it null.
  // The replacement planned below follows from this.
  EXPECT_TRUE(Attr(read.value, "flavor").IsNull());
  EXPECT_TRUE(Attr(read.value, "cp_replicas").IsNull());

  // What import can know plans nothing; a create-only argument plans the replacement.
  const tf::Value same =
      Config({{"autoscaling_enabled", tf::Value::Bool(true)}, {"autoscaling_min", Num(1)}, {"autoscaling_max", Num(5)}});
  EXPECT_EQ(h.Plan("ze5_cluster", read.value, same).value, read.value);
  std::vector<tf::Path> replace;
  // Only the list of replacing attributes matters here. Going from null to "m1.large" counts as a
  // change of a create-only argument, and no other path may be listed.
  h.Plan("ze5_cluster", read.value,
         Config({{"flavor", Str("m1.large")}, {"autoscaling_enabled", tf::Value::Bool(true)},
                 {"autoscaling_min", Num(1)}, {"autoscaling_max", Num(5)}}),
         &replace);
  EXPECT_THAT(replace, ElementsAre(tf::Path::Root("flavor")));
}

}  // namespace
}  // namespace ze5::provider::testing

namespace ze5::provider::testing {
namespace {

// The factory writing a version with or without its "v" is the same version: a refresh keeps
// the form in state, so the plan after it neither replaces the cluster nor changes anything. A
// version that really differs (upgraded outside) is taken, and the plan replaces the cluster.
TEST_F(ClusterTest, RefreshKeepsTheVersionAsWrittenWhenTheFactoryOnlySpellsItOtherwise) {
  struct Case {
    const char* configured;
    const char* reported;
    const char* refreshed;
    // True where the two versions differ in more than a leading "v" or "V"; only then may the plan
    // ask for a replacement.
    bool replaces;
  } cases[] = {
      {"v1.30.4", "1.30.4", "v1.30.4", false},
      {"1.30.4", "v1.30.4", "1.30.4", false},
      {"V1.30.4", "v1.30.4", "V1.30.4", false},
      {"v1.30.4", "v1.31.0", "v1.31.0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.configured) + " read as " + c.reported);
    const tf::Value config = Config({{"version", Str(c.configured)}});
    const tf::Value made = Made(config, {.version = c.reported});
    // Right after the create, state holds the configured text even in the last case, where the
    // factory already reports v1.31.0. An applied value must equal the planned one, so a real
    // difference shows only at the refresh below.
    EXPECT_EQ(Attr(made, "version"), Str(c.configured));
    // Made() cleared the fake, so the read needs its answer registered again.
    Factory({.version = c.reported});
    Step read = h.Read("ze5_cluster", made);
    ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
    EXPECT_EQ(Attr(read.value, "version"), Str(c.refreshed));
    std::vector<tf::Path> replace;
    Step plan = h.Plan("ze5_cluster", read.value, config, &replace);
    ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
    if (c.replaces) {
      EXPECT_THAT(replace, ElementsAre(tf::Path::Root("version")));
    } else {
      EXPECT_TRUE(replace.empty());
      EXPECT_EQ(plan.value, read.value);
    }
    h.fake.factory.Reset();
  }
}

}  // namespace
}  // namespace ze5::provider::testing
