// ze5_network through the engine against the fake platform: the inline subnet and its
// roll-back, rename in place versus replacement, the read-back, and the deletion order with
// its conflict retry (pauses recorded, not slept).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "harness.h"
#include "provider/conflict_retry.h"

namespace ze5::provider::testing {
namespace {

using ::testing::ElementsAre;

// Runs create, plan, apply, read, import and destroy against canned platform answers, checking the
// resulting state together with the calls made. The fixture swaps the conflict timing for a
// recorder before configuring the harness, so retries finish at once and their pauses can be
// counted. NetworkAnswer and SubnetAnswer build the platform's side, while Config and State build
// the engine's side; both describe the same network n1, so a difference in a result comes from
// what the test varied. Table tests reset the fake for each case, since answers and recorded
// requests would otherwise carry over into the next one.
const std::string kNetworks = kProxy + "network/v2.0/networks";
const std::string kSubnets = kProxy + "network/v2.0/subnets";
constexpr const char* kCIDR = "10.0.1.0/24";

// Records each pause instead of sleeping; `stop` plays a context that ends during a pause.
class RecordedPauses final : public client::Timing {
 public:
  // The duration is recorded before stop_ is looked at, so a pause that ends in cancellation is
  // counted too.
  Err Sleep(const Context&, Clock::duration d) const override {
    std::lock_guard lock(mu_);
    pauses_.push_back(d);
    return stop_ ? Canceled() : Err();
  }
  // Returns a copy made under the lock, so the caller can walk it without holding mu_.
  std::vector<Clock::duration> Pauses() const {
    std::lock_guard lock(mu_);
    return pauses_;
  }
  void StopAll() { stop_ = true; }
  // Empties the recording between table cases; stop_ keeps its value.
  void Clear() {
    std::lock_guard lock(mu_);
    pauses_.clear();
  }

 private:
  // The lock and the list are mutable because Sleep is const in the interface it overrides and
  // still has to record.
  mutable std::mutex mu_;
  mutable std::vector<Clock::duration> pauses_;
  bool stop_ = false;
};

// One body serves the POST, GET and PUT answers. An empty `project` leaves project_id out
// altogether, which is how the read test checks that the state's own value survives.
std::string NetworkAnswer(const std::string& name, std::vector<std::string> subnets, const std::string& project = "p1") {
  nlohmann::json n = {{"id", "n1"},          {"name", name},    {"status", "ACTIVE"}, {"router:external", false},
                      {"shared", true},      {"subnets", subnets}};
  if (!project.empty()) n["project_id"] = project;
  return nlohmann::json{{"network", n}}.dump();
}

std::string SubnetAnswer(const std::string& id, const std::string& cidr) {
  return nlohmann::json{{"subnet", {{"id", id}, {"name", "x"}, {"network_id", "n1"}, {"cidr", cidr}}}}.dump();
}

// The element type is passed separately, so an empty list still has one and can be compared with
// an empty subnet_ids.
tf::Value Ids(std::vector<const char*> ids) {
  std::vector<tf::Value> out;
  for (const char* s : ids) out.push_back(Str(s));
  return tf::Value::List(tf::Type::String(), std::move(out));
}

class NetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The timing is set through a free function and not on the harness, so it outlives the fixture
    // unless TearDown takes it back.
    SetConflictTiming(pauses);
    ASSERT_FALSE(h.Configure().HasError());
  }
  void TearDown() override { SetConflictTiming(nullptr); }

  // A null `cidr` stands for an attribute that is not set and "" for one set to an empty text; the
  // create test expects no subnet from either.
  tf::Value Config(const char* name, const char* cidr = kCIDR) {
    return h.ResourceConfig("ze5_network", {{"name", Str(name)}, {"cidr", cidr ? Str(cidr) : tf::Value()}});
  }
  // status, external, shared and project_id match the defaults of NetworkAnswer, so a refresh
  // changes only what a test sets differently.
  tf::Value State(const char* name, const char* cidr, std::vector<const char*> subnets) {
    return h.ResourceConfig("ze5_network", {{"id", Str("n1")},
                                            {"name", Str(name)},
                                            {"cidr", cidr ? Str(cidr) : tf::Value()},
                                            {"status", Str("ACTIVE")},
                                            {"external", tf::Value::Bool(false)},
                                            {"shared", tf::Value::Bool(true)},
                                            {"subnet_ids", Ids(std::move(subnets))},
                                            {"project_id", Str("p1")}});
  }

  // Declared ahead of h, so it is built first and destroyed last. It is shared because the test
  // goes on reading it after handing it to SetConflictTiming.
  std::shared_ptr<RecordedPauses> pauses = std::make_shared<RecordedPauses>();
  Harness h;
};

TEST_F(NetworkTest, CreateMakesTheInlineSubnetOnlyForANonEmptyCIDR) {
  struct Case {
    const char* cidr;
    // Both the expected number of subnet calls and, as 0 or 1, the switch for what the read-back
    // lists.
    std::size_t subnet_posts;
  } cases[] = {{nullptr, 0}, {"", 0}, {kCIDR, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cidr ? c.cidr : "null");
    h.fake.api.Reset();
    h.fake.api.On("POST", kNetworks, {201, NetworkAnswer("web", {})});
    h.fake.api.On("POST", kSubnets, {201, SubnetAnswer("s1", kCIDR)});
    // The POST answer above lists no subnets, so the network's subnet list is complete only in
    // this later answer.
    h.fake.api.On("GET", kNetworks + "/n1", {200, NetworkAnswer("web", c.subnet_posts ? std::vector<std::string>{"s1"}
                                                                                         : std::vector<std::string>{})});
    Step made = h.Create("ze5_network", Config("web", c.cidr));
    ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
    EXPECT_EQ(Attr(made.value, "id"), Str("n1"));
    EXPECT_EQ(Attr(made.value, "project_id"), Str("p1"));
    EXPECT_EQ(Attr(made.value, "shared"), tf::Value::Bool(true));
    EXPECT_EQ(Attr(made.value, "subnet_ids"), c.subnet_posts ? Ids({"s1"}) : Ids({}));
    auto sent = h.fake.api.Requests("POST", kSubnets);
    ASSERT_EQ(sent.size(), c.subnet_posts);
    if (c.subnet_posts) {
      // The name is the network's with "-subnet" added: "web" gives "web-subnet". Comparing parsed
      // JSON keeps the order of keys out of the check.
      EXPECT_EQ(nlohmann::json::parse(sent[0].body),
                (nlohmann::json{{"subnet", {{"name", "web-subnet"}, {"network_id", "n1"}, {"cidr", kCIDR},
                                            {"ip_version", 4}}}}));
    }
  }
}

TEST_F(NetworkTest, AFailedSubnetDeletesTheNetworkOnceAndKeepsOnlyANetworkStillThere) {
  // The roll-back is never retried, and its own failure does not hide the reason; a network it
  // could not delete stays in state.
  for (int rollback : {204, 409}) {
    SCOPED_TRACE(rollback);
    h.fake.api.Reset();
    h.fake.api.On("POST", kNetworks, {201, NetworkAnswer("web", {})});
    h.fake.api.On("POST", kSubnets, {400, R"({"NeutronError":{"message":"Invalid CIDR"}})"});
    // 204 means the roll-back worked and nothing may stay in state; 409 means the network is still
    // there and must stay tracked, or nobody would delete it later.
    h.fake.api.On("DELETE", kNetworks + "/n1", {rollback, rollback >= 400 ? R"({"message":"busy"})" : ""});
    Step made = h.Create("ze5_network", Config("web", "10.0.1.0/33"));
    EXPECT_THAT(Summaries(made.diags), ElementsAre("Error creating the inline subnet"));
    // The detail is that of the refused subnet even when the roll-back answers "busy", since the
    // subnet is what the user has to correct.
    EXPECT_EQ(made.diags[0].detail, "Invalid CIDR (HTTP 400)");
    if (rollback < 400) {
      EXPECT_TRUE(made.value.IsNull());
    } else {
      ExpectTracked(h, "ze5_network", made, Str("n1"));
    }
    EXPECT_EQ(h.fake.api.Requests("DELETE", kNetworks + "/n1").size(), 1u);
    // A 400 says that no subnet was made, so nothing needs reading back, unlike the unreadable 201
    // in the next test.
    EXPECT_TRUE(h.fake.api.Requests("GET", kNetworks + "/n1").empty());
  }
  // Even the 409 to the roll-back causes no pause: waiting out conflicts belongs to destroy.
  EXPECT_TRUE(pauses->Pauses().empty());
}

// The platform made the subnet but its answer was lost, and the network cannot be rolled back
// while the subnet is on it: the network stays tracked with the subnet read back, so the delete
// that replaces it removes the subnet first and nothing is left.
TEST_F(NetworkTest, ALostSubnetAnswerKeepsTheSubnetTrackedWithTheNetwork) {
  h.fake.api.On("POST", kNetworks, {201, NetworkAnswer("web", {})});
  // A success status with a body that is not JSON: the subnet exists, but its id cannot be learned
  // from here.
  h.fake.api.On("POST", kSubnets, {201, "<html>created</html>"});
  // A queued answer is used up before the standing one. The roll-back therefore meets the 409 and
  // the later destroy gets the 204, which makes the two network deletes counted at the end.
  h.fake.api.Queue("DELETE", kNetworks + "/n1", {409, R"({"NeutronError":{"message":"network has subnets"}})"});
  h.fake.api.On("DELETE", kNetworks + "/n1", {204});
  h.fake.api.On("GET", kNetworks + "/n1", {200, NetworkAnswer("web", {"s1"})});
  // The CIDR has to equal the one in state, because destroy removes only subnets that match it.
  h.fake.api.On("GET", kSubnets + "/s1",
                {200, nlohmann::json{{"subnet", {{"id", "s1"}, {"network_id", "n1"}, {"cidr", kCIDR}}}}.dump()});
  h.fake.api.On("DELETE", kSubnets + "/s1", {204});
  Step made = h.Create("ze5_network", Config("web", kCIDR));
  EXPECT_THAT(Summaries(made.diags), ElementsAre("Error creating the inline subnet"));
  ExpectTracked(h, "ze5_network", made, Str("n1"));
  EXPECT_EQ(Attr(made.value, "subnet_ids"), Ids({"s1"}));

  Step gone = h.Destroy("ze5_network", made.value);
  EXPECT_FALSE(gone.diags.HasError()) << gone.diags.String();
  EXPECT_EQ(h.fake.api.Requests("DELETE", kSubnets + "/s1").size(), 1u);
  EXPECT_EQ(h.fake.api.Requests("DELETE", kNetworks + "/n1").size(), 2u);
}

TEST_F(NetworkTest, CreateStepFailuresNameTheirStep) {
  h.fake.api.On("POST", kNetworks, {500, R"({"message":"boom"})"});
  EXPECT_THAT(Summaries(h.Create("ze5_network", Config("web")).diags), ElementsAre("Error creating network"));

  h.fake.api.Reset();
  h.fake.api.On("POST", kNetworks, {201, NetworkAnswer("web", {})});
  h.fake.api.On("GET", kNetworks + "/n1", {503, R"({"message":"down"})"});
  // Without a CIDR no subnet step comes between the POST and the failing GET.
  Step made = h.Create("ze5_network", Config("web", nullptr));
  EXPECT_THAT(Summaries(made.diags), ElementsAre("Error reading network after create"));
  // The network was made before the read failed, so its id must be kept despite the error.
  ExpectTracked(h, "ze5_network", made, Str("n1"));
}

TEST_F(NetworkTest, ARenameIsAnUpdateThatKeepsTheSubnetIdsKnown) {
  const tf::Value prior = State("web", kCIDR, {"s1"});
  std::vector<tf::Path> replace;
  Step plan = h.Plan("ze5_network", prior, Config("web2"), &replace);
  ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
  EXPECT_TRUE(replace.empty());
  // What a router interface built on subnet_ids[0] sees: no change, so no replacement there.
  for (const char* kept : {"id", "subnet_ids", "project_id", "external", "shared"})
    EXPECT_EQ(Attr(plan.value, kept), Attr(prior, kept)) << kept;

  h.fake.api.On("PUT", kNetworks + "/n1", {200, NetworkAnswer("web2", {"s1"})});
  h.fake.api.On("GET", kNetworks + "/n1", {200, NetworkAnswer("web2", {"s1"})});
  Step up = h.Apply("ze5_network", prior, plan.value, Config("web2"));
  ASSERT_FALSE(up.diags.HasError()) << up.diags.String();
  EXPECT_EQ(Attr(up.value, "name"), Str("web2"));
  EXPECT_EQ(Attr(up.value, "cidr"), Str(kCIDR));
  auto sent = h.fake.api.Requests("PUT", kNetworks + "/n1");
  ASSERT_EQ(sent.size(), 1u);
  // Only the name is sent. The CIDR belongs to the subnet and has no place in a change to the
  // network.
  EXPECT_EQ(nlohmann::json::parse(sent[0].body), (nlohmann::json{{"network", {{"name", "web2"}}}}));

  // A new CIDR in place of another replaces the network; one given to a network without its
  // subnet (imported, or the subnet deleted outside) is an update that makes the subnet, so the
  // subnet ids are not known yet.
  Step re = h.Plan("ze5_network", prior, Config("web", "10.0.2.0/24"), &replace);
  ASSERT_FALSE(re.diags.HasError()) << re.diags.String();
  // cidr is the one path that forces replacement; a rename, as shown above, forces none.
  EXPECT_EQ(replace, std::vector<tf::Path>{tf::Path::Root("cidr")});
  // `replace` still holds cidr from the plan before, so the empty check below also shows that Plan
  // starts the list afresh.
  Step in_place = h.Plan("ze5_network", State("web", nullptr, {}), Config("web", "10.0.2.0/24"), &replace);
  ASSERT_FALSE(in_place.diags.HasError()) << in_place.diags.String();
  EXPECT_TRUE(replace.empty());
  // Unknown because the subnet gets its id only during apply; the network's own id stays known
  // since it is not replaced.
  EXPECT_TRUE(Attr(in_place.value, "subnet_ids").IsUnknown());
  EXPECT_EQ(Attr(in_place.value, "id"), Str("n1"));
}

// The update for a CIDR on a network without its subnet: a subnet of that CIDR already on the
// network is the inline one (no call makes anything), otherwise it is made, named after the
// network. The state then lists what the network holds.
TEST_F(NetworkTest, ACIDRForANetworkWithoutItsSubnetMakesItInPlace) {
  // s9 is on the network from the start, and its CIDR in each case decides whether it passes for
  // the inline subnet.
  const tf::Value prior = State("web", nullptr, {"s9"});
  struct Case {
    const char* name;
    const char* s9_cidr;  // the subnet already on the network
    std::size_t posts;
    std::vector<std::string> after;
  } cases[] = {{"no subnet of that CIDR", "10.9.0.0/24", 1, {"s9", "s1"}}, {"one already there", kCIDR, 0, {"s9"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.fake.api.Reset();
    // What the network holds at the moment. The POST handler adds s1, so a GET after it lists s9
    // and s1 while one before it lists s9 alone. The handlers refer to this local, so they must be
    // dropped before another request once the loop body ends; the Reset at the top of the next
    // round and the one after the loop do that.
    std::vector<std::string> now = {"s9"};
    h.fake.api.On("GET", kNetworks + "/n1", [&](const fakes::Recorded&) { return fakes::Answer(200, NetworkAnswer("web", now)); });
    h.fake.api.On("GET", kSubnets + "/s9", {200, SubnetAnswer("s9", c.s9_cidr)});
    h.fake.api.On("POST", kSubnets, [&](const fakes::Recorded&) {
      now.push_back("s1");
      return fakes::Answer(201, SubnetAnswer("s1", kCIDR));
    });
    Step plan = h.Plan("ze5_network", prior, Config("web"));
    ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
    Step up = h.Apply("ze5_network", prior, plan.value, Config("web"));
    ASSERT_FALSE(up.diags.HasError()) << up.diags.String();
    EXPECT_EQ(Attr(up.value, "cidr"), Str(kCIDR));
    // Ids takes C strings; these point into c.after, which outlives the comparison.
    std::vector<const char*> ids;
    for (const std::string& id : c.after) ids.push_back(id.c_str());
    EXPECT_EQ(Attr(up.value, "subnet_ids"), Ids(ids));
    auto sent = h.fake.api.Requests("POST", kSubnets);
    ASSERT_EQ(sent.size(), c.posts);
    if (c.posts) {
      EXPECT_EQ(nlohmann::json::parse(sent[0].body)["subnet"]["name"], "web-subnet");
    }
  }
  // The platform refuses the subnet: the update names the step and the state stays the prior one.
  h.fake.api.Reset();
  // With no subnet listed there is nothing to match the CIDR, so the update has to try the POST
  // that is refused.
  h.fake.api.On("GET", kNetworks + "/n1", {200, NetworkAnswer("web", {})});
  h.fake.api.On("POST", kSubnets, {409, R"({"NeutronError":{"message":"overlaps"}})"});
  const tf::Value bare = State("web", nullptr, {});
  Step plan = h.Plan("ze5_network", bare, Config("web"));
  Step up = h.Apply("ze5_network", bare, plan.value, Config("web"));
  EXPECT_THAT(Summaries(up.diags), ElementsAre("Error creating the inline subnet"));
  // The state still has no CIDR, so the next plan sees the difference again and retries the
  // subnet.
  EXPECT_EQ(up.value, bare);
}

TEST_F(NetworkTest, UpdateFailuresNameTheirStep) {
  const tf::Value prior = State("web", kCIDR, {"s1"});
  Step plan = h.Plan("ze5_network", prior, Config("web2"));
  h.fake.api.On("PUT", kNetworks + "/n1", {409, R"({"message":"no"})"});
  Step up = h.Apply("ze5_network", prior, plan.value, Config("web2"));
  EXPECT_THAT(Summaries(up.diags), ElementsAre("Error renaming network"));
  // A refused rename ends the update there: no read-back follows that could add a second error.
  EXPECT_TRUE(h.fake.api.Requests("GET", kNetworks + "/n1").empty());

  h.fake.api.Reset();
  // The rename now succeeds and the read after it fails, which must be told apart from a failed
  // rename.
  h.fake.api.On("PUT", kNetworks + "/n1", {200, NetworkAnswer("web2", {"s1"})});
  h.fake.api.On("GET", kNetworks + "/n1", {500, R"({"message":"x"})"});
  EXPECT_THAT(Summaries(h.Apply("ze5_network", prior, plan.value, Config("web2")).diags),
              ElementsAre("Error reading network after update"));
}

TEST_F(NetworkTest, ReadRefreshesButKeepsTheCIDRAndRemovesAGoneNetwork) {
  // Carries a new name, an additional subnet s9 and no project_id, so one refresh shows what is
  // taken over and what is kept.
  h.fake.api.On("GET", kNetworks + "/n1", {200, NetworkAnswer("renamed", {"s1", "s9"}, "")});
  // The network's answer has no CIDR, so keeping the one in state depends on finding a listed
  // subnet that has it.
  h.fake.api.On("GET", kSubnets + "/s1", {200, SubnetAnswer("s1", kCIDR)});
  Step read = h.Read("ze5_network", State("web", kCIDR, {"s1"}));
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  EXPECT_EQ(Attr(read.value, "name"), Str("renamed"));
  EXPECT_EQ(Attr(read.value, "cidr"), Str(kCIDR));
  EXPECT_EQ(Attr(read.value, "subnet_ids"), Ids({"s1", "s9"}));
  EXPECT_EQ(Attr(read.value, "project_id"), Str("p1"));  // an empty answer keeps the state's

  // The same route now answers 404, which read turns into a null value without a diagnostic, so
  // the engine drops the network from state.
  h.fake.api.On("GET", kNetworks + "/n1", {404, R"({"NeutronError":{"message":"not found"}})"});
  Step gone = h.Read("ze5_network", State("web", kCIDR, {"s1"}));
  EXPECT_TRUE(gone.diags.Empty()) << gone.diags.String();
  EXPECT_TRUE(gone.value.IsNull());

  h.fake.api.On("GET", kNetworks + "/n1", {500, R"({"message":"x"})"});
  EXPECT_THAT(Summaries(h.Read("ze5_network", State("web", kCIDR, {"s1"})).diags),
              ElementsAre("Error reading network"));
}

// The inline subnet is the network's own part: a refresh that finds no subnet of the state's
// CIDR on the network (deleted outside, or only others left) reads the network without it, so
// the plan makes it again. A subnet that cannot be read is an error, not a loss.
TEST_F(NetworkTest, ReadWithoutTheInlineSubnetHasNoCIDR) {
  struct Case {
    const char* name;
    std::vector<std::string> subnets;
    fakes::Answer s1;
    bool kept;
  } cases[] = {
      {"listed and of the CIDR", {"s1"}, {200, SubnetAnswer("s1", kCIDR)}, true},
      {"gone from the list", {}, {200, SubnetAnswer("s1", kCIDR)}, false},
      {"listed but gone", {"s1"}, {404, R"({"NeutronError":{"message":"not found"}})"}, false},
      {"another CIDR", {"s1"}, {200, SubnetAnswer("s1", "10.7.0.0/24")}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.fake.api.Reset();
    h.fake.api.On("GET", kNetworks + "/n1", {200, NetworkAnswer("web", c.subnets)});
    // Registered even when the network lists no subnet. In "gone from the list" s1 would still
    // answer with the right CIDR, so that case passes only if the network's list is what counts.
    h.fake.api.On("GET", kSubnets + "/s1", c.s1);
    Step read = h.Read("ze5_network", State("web", kCIDR, {"s1"}));
    ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
    // A lost subnet gives a null of string type, not an empty text, so the configured CIDR shows
    // up as a difference in the next plan.
    EXPECT_EQ(Attr(read.value, "cidr"), c.kept ? Str(kCIDR) : tf::Value::Null(tf::Type::String()));
  }
  h.fake.api.Reset();
  h.fake.api.On("GET", kNetworks + "/n1", {200, NetworkAnswer("web", {"s1"})});
  // A 404 proves that the subnet is gone, but a 500 proves nothing; dropping the CIDR here would
  // lead the plan to make a subnet that may still exist.
  h.fake.api.On("GET", kSubnets + "/s1", {500, R"({"message":"x"})"});
  EXPECT_THAT(Summaries(h.Read("ze5_network", State("web", kCIDR, {"s1"})).diags),
              ElementsAre("Error reading the inline subnet"));
}

TEST_F(NetworkTest, ImportPassesTheIdAndReadFillsTheRestWithoutACIDR) {
  // No answer is registered yet, so import has only the id to work with and the read below does
  // the rest.
  Step imported = h.Import("ze5_network", "n1");
  ASSERT_FALSE(imported.diags.HasError()) << imported.diags.String();
  EXPECT_EQ(Attr(imported.value, "id"), Str("n1"));
  h.fake.api.On("GET", kNetworks + "/n1", {200, NetworkAnswer("web", {"s1"})});
  Step read = h.Read("ze5_network", imported.value);
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  EXPECT_EQ(Attr(read.value, "name"), Str("web"));
  // s1 is on the network, but the imported state has no CIDR to look for, so none is adopted.
  EXPECT_TRUE(Attr(read.value, "cidr").IsNull());
}

TEST_F(NetworkTest, DeleteRemovesOnlyTheSubnetsWithTheConfiguredCIDRThenTheNetwork) {
  // s1 is ours, s2 was made outside the provider, s3 is already gone.
  h.fake.api.On("GET", kSubnets + "/s1", {200, SubnetAnswer("s1", kCIDR)});
  h.fake.api.On("GET", kSubnets + "/s2", {200, SubnetAnswer("s2", "10.0.1.0/25")});
  h.fake.api.On("GET", kSubnets + "/s3", {404, R"({"message":"gone"})"});
  h.fake.api.On("DELETE", kSubnets + "/s1", {204});
  h.fake.api.On("DELETE", kNetworks + "/n1", {204});
  // Ours comes last in the list, so destroy has to carry on past a subnet that is gone and one
  // that is foreign.
  Step del = h.Destroy("ze5_network", State("web", kCIDR, {"s3", "s2", "s1"}));
  EXPECT_TRUE(del.diags.Empty()) << del.diags.String();
  std::vector<std::string> deletes;
  for (const auto& r : h.fake.api.Requests())
    if (r.method == "DELETE") deletes.push_back(r.path);
  // The order matters as well as the set: the platform refuses to delete a network that still has
  // subnets.
  EXPECT_THAT(deletes, ElementsAre(kSubnets + "/s1", kNetworks + "/n1"));

  // No CIDR (or an empty one): no subnet is looked at.
  for (const char* cidr : {static_cast<const char*>(nullptr), ""}) {
    h.fake.api.Reset();
    // A network that is already gone counts as deleted, so a 404 here leaves no diagnostic.
    h.fake.api.On("DELETE", kNetworks + "/n1", {404, R"({"message":"gone"})"});
    EXPECT_TRUE(h.Destroy("ze5_network", State("web", cidr, {"s1"})).diags.Empty());
    EXPECT_TRUE(h.fake.api.Requests("GET", kSubnets + "/s1").empty());
  }
}

TEST_F(NetworkTest, DeleteWaitsOutConflictsAndGivesUpAfterTwelve) {
  const std::string conflict = R"({"NeutronError":{"message":"in use"}})";
  // Call counts follow from the conflicts. "settles" has two 409s and then a 204 for the subnet,
  // so 3 calls, and one 409 and a 204 for the network, so 2. With 12 subnet conflicts the limit is
  // reached and the network is not tried at all, hence 0 calls.
  struct Case {
    const char* name;
    int subnet_conflicts, network_conflicts;
    std::vector<std::string> summaries;
    std::size_t subnet_calls, network_calls;
  } cases[] = {
      {"settles", 2, 1, {}, 3, 2},
      {"subnet never frees", 12, 0, {"Error deleting the inline subnet"}, 12, 0},
      {"network never frees", 0, 12, {"Error deleting network"}, 1, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.fake.api.Reset();
    // Resetting the fake does not touch the recorder, so it is emptied separately for the count
    // below.
    pauses->Clear();
    h.fake.api.On("GET", kSubnets + "/s1", {200, SubnetAnswer("s1", kCIDR)});
    // The queued conflicts go first and the 204 stands behind them. After 12 conflicts a
    // thirteenth call would succeed, so the error shows that destroy really stopped at twelve.
    for (int i = 0; i < c.subnet_conflicts; ++i) h.fake.api.Queue("DELETE", kSubnets + "/s1", {409, conflict});
    h.fake.api.On("DELETE", kSubnets + "/s1", {204});
    for (int i = 0; i < c.network_conflicts; ++i) h.fake.api.Queue("DELETE", kNetworks + "/n1", {409, conflict});
    h.fake.api.On("DELETE", kNetworks + "/n1", {204});
    Step del = h.Destroy("ze5_network", State("web", kCIDR, {"s1"}));
    EXPECT_EQ(Summaries(del.diags), c.summaries);
    if (!c.summaries.empty()) {
      EXPECT_EQ(del.diags[0].detail, "in use (HTTP 409)");
    }
    EXPECT_EQ(h.fake.api.Requests("DELETE", kSubnets + "/s1").size(), c.subnet_calls);
    EXPECT_EQ(h.fake.api.Requests("DELETE", kNetworks + "/n1").size(), c.network_calls);
    const auto taken = pauses->Pauses();
    // One pause for each conflict, the last included: 12 conflicts give 12 pauses, which at 5
    // seconds each would be a minute of real waiting.
    EXPECT_EQ(taken.size(), static_cast<std::size_t>(c.subnet_conflicts + c.network_conflicts));
    for (auto d : taken) EXPECT_EQ(d, std::chrono::seconds(5));
  }
}

TEST_F(NetworkTest, DeleteStopsAtOnceWhenTheContextEndsDuringAPause) {
  // From here on each pause reports cancellation, so the first conflict is also the last.
  pauses->StopAll();
  h.fake.api.On("GET", kSubnets + "/s1", {200, SubnetAnswer("s1", kCIDR)});
  h.fake.api.On("DELETE", kSubnets + "/s1", {409, R"({"message":"in use"})"});
  Step del = h.Destroy("ze5_network", State("web", kCIDR, {"s1"}));
  EXPECT_THAT(Summaries(del.diags), ElementsAre("Error deleting the inline subnet"));
  // The cancellation is reported instead of the 409's "in use", since it is what ended the
  // retries.
  EXPECT_EQ(del.diags[0].detail, Canceled().text());
  EXPECT_EQ(h.fake.api.Requests("DELETE", kSubnets + "/s1").size(), 1u);
  EXPECT_TRUE(h.fake.api.Requests("DELETE", kNetworks + "/n1").empty());
}

TEST_F(NetworkTest, DeleteStopsWhenAListedSubnetCannotBeRead) {
  // A subnet that cannot be read cannot be compared with the CIDR, so destroy does not know
  // whether it is ours and must stop before it touches the network.
  h.fake.api.On("GET", kSubnets + "/s1", {500, R"({"message":"x"})"});
  EXPECT_THAT(Summaries(h.Destroy("ze5_network", State("web", kCIDR, {"s1"})).diags),
              ElementsAre("Error reading the inline subnet"));
  EXPECT_TRUE(h.fake.api.Requests("DELETE", kNetworks + "/n1").empty());
}

}  // namespace
}  // namespace ze5::provider::testing
