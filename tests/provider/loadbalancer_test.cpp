// ze5_loadbalancer through the engine against stateful fakes of the load-balancing service,
// the VIP ports, security groups, floating IPs and edge exposures: the pure helpers (names,
// orders, bounds), the plan checks, create with its partial states, the update's tree diff and
// facet switches, read, import and delete. Waits run on a clock that never sleeps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "harness.h"
#include "loadbalancer_store.h"
#include "provider/loadbalancer.h"
#include "security_group_store.h"

namespace ze5::provider::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using Json = nlohmann::json;

constexpr const char* kType = "ze5_loadbalancer";

// Pauses return at once; the clock moves by the pause, so the ten-minute limits still hold.
class InstantClock final : public client::Timing {
 public:
  Clock::time_point Now() const override { return Clock::time_point(std::chrono::nanoseconds(slept_.load())); }
  Err Sleep(const Context&, Clock::duration d) const override {
    slept_ += std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    return {};
  }

 private:
  mutable std::atomic<std::int64_t> slept_{0};
};

struct Pair {
  const char* a;  // protocol (nullptr: left to its default) or address
  std::int64_t port;
};

struct Cfg {
  std::string name = "web";
  std::vector<Pair> listeners = {{"TCP", 80}, {"TCP", 443}};
  std::vector<Pair> members = {{"10.0.0.11", 8080}, {"10.0.0.12", 8080}};
  std::vector<std::pair<std::string, tf::Value>> monitor;  // empty: health_monitor left out
  std::optional<bool> manage, internet;
  const char* description = nullptr;
  bool no_listeners = false, no_members = false;  // the attribute left out
};

class LoadBalancerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(h.Configure().HasError()); }

  tf::Type Elem(const char* attr) const {
    const tf::Type t = h.ResourceSchema(kType).ValueType();
    const tf::Type a = t.Attributes()[*t.AttributeIndex(attr)].second;
    return a.kind() == tf::Kind::Set ? a.Elem() : a;
  }
  tf::Value Pairs(const char* attr, const char* first, const std::vector<Pair>& ps) const {
    std::vector<tf::Value> out;
    for (const Pair& p : ps)
      out.push_back(tf::Value::ObjectFrom(Elem(attr), {{first, p.a ? Str(p.a) : tf::Value()},
                                                       {"port", tf::Value::Number(p.port)}}));
    return tf::Value::Set(Elem(attr), out);
  }
  tf::Value Config(const Cfg& c) const {
    std::vector<std::pair<std::string, tf::Value>> attrs = {
        {"name", tf::Value::String(c.name)},
        {"vip_subnet_id", Str("subnet-1")},
        {"description", c.description ? Str(c.description) : tf::Value()},
    };
    if (!c.no_listeners) attrs.emplace_back("listeners", Pairs("listeners", "protocol", c.listeners));
    if (!c.no_members) attrs.emplace_back("members", Pairs("members", "address", c.members));
    if (!c.monitor.empty()) attrs.emplace_back("health_monitor", tf::Value::ObjectFrom(Elem("health_monitor"), c.monitor));
    if (c.manage) attrs.emplace_back("manage_security_group", tf::Value::Bool(*c.manage));
    if (c.internet) attrs.emplace_back("internet_facing", tf::Value::Bool(*c.internet));
    return h.ResourceConfig(kType, attrs);
  }

  Step Change(const tf::Value& prior, const tf::Value& config) {
    Step plan = h.Plan(kType, prior, config);
    if (plan.diags.HasError()) return plan;
    return h.Apply(kType, prior, plan.value, config);
  }
  // Creates `c` and expects it to succeed.
  tf::Value Created(const Cfg& c) {
    Step made = h.Create(kType, Config(c));
    EXPECT_FALSE(made.diags.HasError()) << made.diags.String();
    return made.value;
  }
  // The plan from `state` to `config` changes nothing.
  void ExpectNoChange(const tf::Value& state, const tf::Value& config) {
    Step plan = h.Plan(kType, state, config);
    EXPECT_FALSE(plan.diags.HasError()) << plan.diags.String();
    EXPECT_EQ(tf::Value::Compare(plan.value, state), 0) << "the plan changes the state";
  }
  std::string Text(const tf::Value& state, const char* attr) const {
    const tf::Value v = Attr(state, attr);
    return v.IsKnown() && !v.IsNull() ? v.AsString() : "<null>";
  }
  // The calls after the first `mark` requests that change something, as "METHOD path".
  std::vector<std::string> Writes(std::size_t mark) const {
    std::vector<std::string> out;
    const auto all = h.fake.api.Requests();
    for (std::size_t i = mark; i < all.size(); ++i)
      if (all[i].method != "GET") out.push_back(all[i].method + " " + all[i].path);
    return out;
  }
  std::vector<std::string> WritesUnder(std::size_t mark, const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& w : Writes(mark))
      if (w.find(prefix) != std::string::npos) out.push_back(w);
    return out;
  }
  // `obj` with one attribute replaced.
  static tf::Value With(const tf::Value& obj, const char* attr, const tf::Value& v) {
    std::vector<std::pair<std::string, tf::Value>> attrs;
    for (const auto& [name, t] : obj.type().Attributes()) attrs.emplace_back(name, name == attr ? v : *obj.Attribute(name));
    return tf::Value::ObjectFrom(obj.type(), attrs);
  }
  std::vector<std::string> RulesOf(const std::string& group) const {
    std::vector<std::string> out;
    const Json g = groups.Group(group);
    for (const Json& r : g["security_group_rules"])
      if (r["direction"] == "ingress")
        out.push_back(r["protocol"].get<std::string>() + "/" + r["port_range_min"].dump() + " " +
                      r["remote_ip_prefix"].get<std::string>());
    return out;
  }

  Harness h{std::make_shared<InstantClock>()};
  e2e::LoadBalancerStore lbs{h.fake.api};
  e2e::SecurityGroupStore groups{h.fake.api};
};

// ---- pure helpers ----

TEST(LoadBalancerNames, ExposureNameFollowsTheUnicodeRule) {
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"space and underscore", "Web_Server 1", "web-server-1"},
      {"dashes trimmed", "--Shop--", "shop"},
      {"upper case folded", "API", "api"},
      {"each non-ASCII character is one dash, runs stay", "Gr\u00fc\u00dfe", "gr--e"},
      {"the Kelvin sign lowers to k", "\u212Aube", "kube"},
      {"the dotted capital I lowers to i", "\u0130ngress", "ingress"},
      {"a four-byte character is one dash", "a\U0001F600b", "a-b"},
      {"each invalid byte is one dash", std::string("a\xff\xfe" "b"), "a--b"},
      {"a cut sequence: one dash per byte", std::string("a\xe2\x84" "b"), "a--b"},
      {"an overlong form is invalid bytes", std::string("a\xc0\xaf" "b"), "a--b"},
      {"40 letters cut to 30", std::string(40, 'x'), std::string(30, 'x')},
      {"a dash at the cut is trimmed", std::string(28, 'a') + "--b", std::string(28, 'a')},
      {"only punctuation", "!!!", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lbExposureName(c.in), c.want);
  }
}

loadBalancerListenerModel L(const char* protocol, std::int64_t port) { return {tf::String(protocol), tf::Int64(port)}; }

TEST(LoadBalancerOrders, ListenersAndMembersSortByKeyAsBytes) {
  std::vector<loadBalancerListenerModel> in = {L("UDP", 53), L("TCP", 80), L("TCP", 443)};
  std::vector<std::string> keys;
  for (const auto& l : sortedListeners(in)) keys.push_back(lbListenerKey(l.protocol.Get(), l.port.Get()));
  EXPECT_THAT(keys, ElementsAre("TCP|443", "TCP|80", "UDP|53"));
  EXPECT_EQ(in[0].protocol.Get(), "UDP") << "the input is left as it was";
  EXPECT_EQ(lbListenerPortList(in), "TCP/443, TCP/80 and UDP/53");
  EXPECT_EQ(lbListenerPortList({L("tcp", 443)}), "TCP/443");
  EXPECT_EQ(lbListenerPortList({}), "its listener ports");

  std::vector<loadBalancerMemberModel> ms = {{tf::String("10.0.0.9"), tf::Int64(80)},
                                             {tf::String("10.0.0.10"), tf::Int64(80)}};
  EXPECT_EQ(sortedMembers(ms)[0].address.Get(), "10.0.0.10");
}

TEST(LoadBalancerHealth, BoundsAreTestedOnlyWhenEnabled) {
  auto hm = [](std::optional<bool> enabled, std::optional<int> delay, std::optional<int> timeout,
               std::optional<int> retries) {
    loadBalancerHealthMonitorModel m;
    if (enabled) m.enabled = tf::Bool(*enabled);
    if (delay) m.delay = tf::Int64(*delay);
    if (timeout) m.timeout = tf::Int64(*timeout);
    if (retries) m.max_retries = tf::Int64(*retries);
    return std::optional(m);
  };
  const std::string retries = "health_monitor.max_retries must be within 1-10 \u2014 Octavia's own bound";
  struct Case {
    const char* name;
    std::optional<loadBalancerHealthMonitorModel> hm;
    std::string want;
  } cases[] = {
      {"absent", std::nullopt, ""},
      {"all null: the defaults", hm({}, {}, {}, {}), ""},
      {"max_retries 10", hm(true, 5, 3, 10), ""},
      {"max_retries 0", hm(true, 5, 3, 0), retries},
      {"max_retries 11", hm({}, {}, {}, 11), retries},
      {"delay 0 before timeout", hm(true, 0, 0, 3), "health_monitor.delay must be at least 1 second"},
      {"timeout 0", hm(true, 5, 0, 3), "health_monitor.timeout must be at least 1 second"},
      {"disabled with delay 0", hm(false, 0, 0, 0), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lbHealthError(c.hm), c.want);
  }
  const lbHealth d = lbHealthConfig(hm({}, {}, {}, {}));
  EXPECT_TRUE(d.enabled);
  EXPECT_EQ(d.delay * 100 + d.timeout * 10 + d.max_retries, 533);
}

TEST(LoadBalancerFace, PublicPortPrefers443ThenTheLowestTCP) {
  using Ls = std::vector<loadBalancerListenerModel>;
  EXPECT_EQ(lbPublicPort(Ls{L("TCP", 8080), L("TCP", 443)}), 443);
  EXPECT_EQ(lbPublicPort(Ls{L("TCP", 8443), L("tcp", 80)}), 80);
  EXPECT_EQ(lbPublicPort(Ls{L("UDP", 53)}), std::nullopt);
  EXPECT_EQ(lbPublicPort(std::nullopt), std::nullopt);
}

// ---- plan checks ----

TEST_F(LoadBalancerTest, PlanChecksRefuseBeforeAnyCall) {
  Cfg membersOnly;
  membersOnly.no_listeners = true;
  Cfg retries;
  retries.monitor = {{"max_retries", tf::Value::Number(11)}};
  Cfg udp;
  udp.listeners = {{"TCP", 443}, {"UDP", 53}};
  udp.internet = true;
  Cfg unnamed;
  unnamed.name = "***";
  unnamed.internet = true;
  struct Case {
    const char* name;
    Cfg cfg;
    std::string summary, create, update;
  } cases[] = {
      {"members without a listener", membersOnly, "members declared without a listener",
       "A member is only reachable through a listener's pool, so this configuration would build a load balancer "
       "that answers on no port at all. Add at least one listener. Nothing was created.",
       "Removing the last listener while keeping members would leave backends attached to nothing. Nothing was "
       "changed."},
      {"max_retries 11", retries, "invalid health_monitor",
       "health_monitor.max_retries must be within 1-10 \u2014 Octavia's own bound. Nothing was created.",
       "health_monitor.max_retries must be within 1-10 \u2014 Octavia's own bound. Nothing was changed."},
      {"a UDP listener published", udp, "invalid internet_facing",
       "internet_facing cannot publish a UDP listener \u2014 the edge forwards HTTPS to its target, so only TCP "
       "listeners can sit behind it. Nothing was created.",
       "internet_facing cannot publish a UDP listener \u2014 the edge forwards HTTPS to its target, so only TCP "
       "listeners can sit behind it. Nothing was changed."},
      {"a name without letters published", unnamed, "invalid internet_facing",
       "internet_facing needs a name with at least one letter or digit to derive the public hostname from \u2014 "
       "\"***\" normalises to nothing. Nothing was created.",
       "internet_facing needs a name with at least one letter or digit to derive the public hostname from \u2014 "
       "\"***\" normalises to nothing. Nothing was changed."},
  };
  const tf::Value state = Created(Cfg{});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t mark = h.fake.api.Requests().size();
    Step made = h.Create(kType, Config(c.cfg));
    ASSERT_EQ(made.diags.Size(), 1u) << made.diags.String();
    EXPECT_EQ(made.diags.begin()->summary, c.summary);
    EXPECT_EQ(made.diags.begin()->detail, c.create);
    EXPECT_TRUE(made.value.IsNull());
    Step changed = Change(state, Config(c.cfg));
    ASSERT_EQ(changed.diags.Size(), 1u) << changed.diags.String();
    EXPECT_EQ(changed.diags.begin()->summary, c.summary);
    EXPECT_EQ(changed.diags.begin()->detail, c.update);
    EXPECT_THAT(Writes(mark), IsEmpty());
  }
  EXPECT_EQ(lbs.Made("lb"), 1);
}

// ---- create ----

TEST_F(LoadBalancerTest, CreateBuildsTheTreeTheGroupAndTheFace) {
  Cfg c;
  c.internet = true;
  const tf::Value state = Created(c);
  const std::string id = Text(state, "id");
  ASSERT_EQ(id, "lb-1");
  // TCP|443 first: listener-1.
  EXPECT_THAT(lbs.ListenerKeys(id), ElementsAre("TCP|443", "TCP|80"));
  EXPECT_EQ(lbs.LoadBalancer(id)["listeners"][0]["id"], "listener-1");
  for (const char* key : {"TCP|443", "TCP|80"}) {
    SCOPED_TRACE(key);
    EXPECT_THAT(lbs.Members(id, key), ElementsAre("10.0.0.11|8080", "10.0.0.12|8080"));
    const Json mon = lbs.Monitor(id, key);
    EXPECT_EQ(mon["type"], "TCP");
    EXPECT_EQ(mon["delay"].dump() + mon["timeout"].dump() + mon["max_retries"].dump(), "533");
  }
  EXPECT_EQ(lbs.Pool(id, "TCP|80")["name"], "web-TCP-80-pool");
  EXPECT_EQ(lbs.Monitor(id, "TCP|80")["name"], "web-TCP-80-monitor");

  const std::string group = Text(state, "security_group_id");
  EXPECT_EQ(groups.Group(group)["name"], "web-lb");
  EXPECT_THAT(RulesOf(group), ElementsAre("tcp/443 0.0.0.0/0", "tcp/80 0.0.0.0/0"));
  EXPECT_THAT(lbs.Port(Text(state, "vip_port_id"))["security_groups"], ElementsAre(e2e::kDefaultGroup, group));

  ASSERT_EQ(lbs.Exposures().size(), 1u);
  EXPECT_EQ(lbs.Exposures()[0]["target_port"], 443);
  EXPECT_EQ(Text(state, "floating_ip_address"), lbs.FloatingIPs()[0]["floating_ip_address"]);
  EXPECT_EQ(Text(state, "public_hostname"), "web.p1.edge.example");
  EXPECT_EQ(Attr(state, "internet_facing"), tf::Value::Bool(true));
  EXPECT_EQ(Attr(state, "manage_security_group"), tf::Value::Bool(true));

  const Step read = h.Read(kType, state);
  EXPECT_FALSE(read.diags.HasError()) << read.diags.String();
  EXPECT_EQ(tf::Value::Compare(read.value, state), 0);
  ExpectNoChange(read.value, Config(c));
}

TEST_F(LoadBalancerTest, AUDPListenerGetsAUDPMonitorAndALowerCaseRule) {
  Cfg c;
  c.listeners = {{"UDP", 53}, {nullptr, 80}};
  const tf::Value state = Created(c);
  EXPECT_THAT(lbs.ListenerKeys("lb-1"), ElementsAre("TCP|80", "UDP|53"));
  EXPECT_EQ(lbs.Monitor("lb-1", "UDP|53")["type"], "UDP-CONNECT");
  EXPECT_EQ(lbs.Pool("lb-1", "UDP|53")["name"], "web-UDP-53-pool");
  EXPECT_THAT(RulesOf(Text(state, "security_group_id")), ElementsAre("tcp/80 0.0.0.0/0", "udp/53 0.0.0.0/0"));
  ExpectNoChange(h.Read(kType, state).value, Config(c));
}

TEST_F(LoadBalancerTest, CreateWhoseFirstWaitFailsIsTrackedAndTheNextApplyBuildsTheTrees) {
  lbs.FailNextWrite();
  const Cfg c;
  Step made = h.Create(kType, Config(c));
  EXPECT_THAT(Summaries(made.diags), ElementsAre("Error waiting for the load balancer to become ACTIVE"));
  EXPECT_THAT(made.diags.begin()->detail, HasSubstr("entered ERROR provisioning status"));
  ASSERT_FALSE(made.value.IsNull());
  EXPECT_EQ(Text(made.value, "id"), "lb-1");
  EXPECT_TRUE(Attr(made.value, "listeners").IsNull());
  EXPECT_EQ(Attr(made.value, "manage_security_group"), tf::Value::Bool(false));
  for (const char* a : {"floating_ip_address", "public_hostname", "public_status", "security_group_id"})
    EXPECT_TRUE(Attr(made.value, a).IsNull()) << a;

  lbs.SetStatus("lb-1", "ACTIVE");  // the platform recovered
  Step next = Change(made.value, Config(c));
  ASSERT_FALSE(next.diags.HasError()) << next.diags.String();
  EXPECT_EQ(lbs.Made("lb"), 1) << "no second balancer";
  EXPECT_THAT(lbs.ListenerKeys("lb-1"), ElementsAre("TCP|443", "TCP|80"));
  EXPECT_EQ(Attr(next.value, "manage_security_group"), tf::Value::Bool(true));
  ExpectNoChange(h.Read(kType, next.value).value, Config(c));
}

// A facet hop that fails on create, after the balancer exists: a warning and the planned value
// (so the host neither refuses nor taints the result), a read-back that finds the facet off, a
// plan that switches it on in place, and an update that makes only what is missing and reuses
// what the failed hop had made.
struct FailedHop {
  const char* name;
  std::string method, path;  // the call that fails once
  const char* summary;
  std::string detail;
  const char* attr;
  const char* kept_attr;
  std::string kept;                // what the result already holds of the failed hop
  std::vector<std::string> retry;  // the update's writes
};
void PrintTo(const FailedHop& c, std::ostream* os) { *os << c.name; }

const std::string kVipPort = "PUT " + e2e::kLBPorts + "/vip-port-1";
const std::string kRule = "POST " + e2e::kSecurityGroupRules;

const FailedHop kFailedHops[] = {
    {"Exposure", "POST", e2e::kExposures, "The load balancer was created but not published",
     "creating the edge exposure for 203.0.113.1:443: try later", "internet_facing", "floating_ip_address",
     "203.0.113.1", {"POST " + e2e::kExposures}},
    {"FloatingIP", "POST", e2e::kLBFloatingIPs, "The load balancer was created but not published",
     "no floating IP was allocated", "internet_facing", "floating_ip_address", "<null>",
     {"POST " + e2e::kLBFloatingIPs, "POST " + e2e::kExposures}},
    {"Group", "POST", e2e::kSecurityGroups, "The load balancer was created but its listener ports were not opened",
     "no security group was created", "manage_security_group", "security_group_id", "<null>",
     {"POST " + e2e::kSecurityGroups, kRule, kRule, kVipPort}},
    {"GroupRule", "POST", e2e::kSecurityGroupRules,
     "The load balancer was created but its listener ports were not opened",
     "the security group sg-1 exists but does not (yet) open every listener port", "manage_security_group",
     "security_group_id", "sg-1", {kRule, kRule, kVipPort}},
    {"GroupOnThePort", "PUT", e2e::kLBPorts + "/vip-port-1",
     "The load balancer was created but its listener ports were not opened",
     "attaching the security group sg-1 to the VIP port vip-port-1: try later", "manage_security_group",
     "security_group_id", "sg-1", {kVipPort}},
};

class LoadBalancerFailedHopTest : public LoadBalancerTest, public ::testing::WithParamInterface<FailedHop> {};

TEST_P(LoadBalancerFailedHopTest, OnCreateWarnsAndTheNextUpdateCompletesItInPlace) {
  const FailedHop& c = GetParam();
  Cfg cfg;
  cfg.internet = std::string(c.attr) == "internet_facing";
  h.fake.api.Queue(c.method, c.path, {500, R"({"detail":"try later"})"});
  Step made = h.Create(kType, Config(cfg));  // the harness refuses a result the plan does not allow
  ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
  ASSERT_THAT(Summaries(made.diags), ElementsAre(c.summary));
  EXPECT_EQ(made.diags.begin()->severity, tf::Severity::Warning);
  EXPECT_THAT(made.diags.begin()->detail, HasSubstr(c.detail));
  EXPECT_THAT(made.diags.begin()->detail, HasSubstr("IN PLACE"));
  EXPECT_EQ(Attr(made.value, c.attr), tf::Value::Bool(true)) << "as planned";
  EXPECT_EQ(Text(made.value, c.kept_attr), c.kept);

  // Twice: a refresh that is kept must not lose what the next one needs.
  Step read = h.Read(kType, made.value);
  for (int i = 0; i < 2; ++i) {
    ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
    EXPECT_EQ(Attr(read.value, c.attr), tf::Value::Bool(false)) << "the platform lacks the facet";
    EXPECT_EQ(Text(read.value, c.kept_attr), c.kept) << "what the failed hop made stays known";
    if (i == 0) read = h.Read(kType, read.value);
  }

  std::vector<tf::Path> replace;
  Step plan = h.Plan(kType, read.value, Config(cfg), &replace);
  ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
  EXPECT_THAT(replace, IsEmpty()) << "an update in place";
  EXPECT_EQ(Attr(plan.value, c.attr), tf::Value::Bool(true));

  const std::size_t mark = h.fake.api.Requests().size();
  Step next = h.Apply(kType, read.value, plan.value, Config(cfg));
  ASSERT_FALSE(next.diags.HasError()) << next.diags.String();
  EXPECT_THAT(Writes(mark), ::testing::ElementsAreArray(c.retry)) << "only the missing calls";
  EXPECT_EQ(Text(next.value, "id"), "lb-1");
  EXPECT_EQ(Attr(next.value, c.attr), tf::Value::Bool(true));
  ExpectNoChange(h.Read(kType, next.value).value, Config(cfg));

  const std::string group = Text(next.value, "security_group_id");
  EXPECT_EQ(groups.Group(group)["name"], "web-lb");
  EXPECT_THAT(lbs.Port("vip-port-1")["security_groups"], ::testing::Contains(group));
  if (*cfg.internet) {
    ASSERT_EQ(lbs.FloatingIPs().size(), 1u);
    ASSERT_EQ(lbs.Exposures().size(), 1u);
    EXPECT_EQ(Text(next.value, "floating_ip_address"), lbs.FloatingIPs()[0]["floating_ip_address"]);
    EXPECT_EQ(Text(next.value, "public_hostname"), lbs.Exposures()[0]["hostname"]);
  }
  EXPECT_EQ(lbs.Made("lb"), 1);
  EXPECT_TRUE(h.Destroy(kType, next.value).value.IsNull());
  EXPECT_TRUE(lbs.Empty());
  EXPECT_TRUE(groups.Empty()) << "no group left behind";
}

INSTANTIATE_TEST_SUITE_P(Hops, LoadBalancerFailedHopTest, ::testing::ValuesIn(kFailedHops),
                         [](const ::testing::TestParamInfo<FailedHop>& i) { return std::string(i.param.name); });

// ---- update ----

// A tree whose pool went (a failed build, or outside the provider) reads back without its
// listener, so the next plan shows it; the update gives the same listener a pool, the members
// and the monitor, and builds no second listener.
TEST_F(LoadBalancerTest, AHalfBuiltTreeIsCompletedOnTheSameListener) {
  const Cfg c;
  const tf::Value state = Created(c);
  lbs.DropPool("lb-1", "TCP|80");
  const Step read = h.Read(kType, state);
  ASSERT_FALSE(read.diags.HasError());
  EXPECT_EQ(Attr(read.value, "listeners").Length(), 1u) << "the listener without a pool is not shown as complete";

  Cfg more = c;
  more.members.push_back({"10.0.0.13", 8080});
  const std::size_t mark = h.fake.api.Requests().size();
  Step changed = Change(read.value, Config(more));
  ASSERT_FALSE(changed.diags.HasError()) << changed.diags.String();
  EXPECT_EQ(lbs.Made("listener"), 2) << "the listener without a pool is not rebuilt";
  EXPECT_THAT(WritesUnder(mark, "lbaas"),
              ElementsAre("POST " + e2e::kLBPools + "/pool-1/members", "POST " + e2e::kLBPools,
                          "POST " + e2e::kLBPools + "/pool-3/members", "POST " + e2e::kLBPools + "/pool-3/members",
                          "POST " + e2e::kLBPools + "/pool-3/members", "POST " + e2e::kLBMonitors));
  EXPECT_THAT(lbs.Members("lb-1", "TCP|80"), ElementsAre("10.0.0.11|8080", "10.0.0.12|8080", "10.0.0.13|8080"));
  EXPECT_FALSE(lbs.Monitor("lb-1", "TCP|80").is_null());
  ExpectNoChange(h.Read(kType, changed.value).value, Config(more));
}

TEST_F(LoadBalancerTest, AnUpdateOfTheMonitorOnlyTouchesTheMonitors) {
  const tf::Value state = Created(Cfg{});
  Cfg c;
  c.monitor = {{"delay", tf::Value::Number(10)}, {"max_retries", tf::Value::Number(5)}};
  const std::size_t mark = h.fake.api.Requests().size();
  Step changed = Change(state, Config(c));
  ASSERT_FALSE(changed.diags.HasError()) << changed.diags.String();
  EXPECT_THAT(WritesUnder(mark, "lbaas"),
              UnorderedElementsAre("PUT " + e2e::kLBMonitors + "/hm-1", "PUT " + e2e::kLBMonitors + "/hm-2"));
  EXPECT_THAT(Writes(mark), ::testing::Each(HasSubstr("healthmonitors"))) << "no balancer, member or group write";
  EXPECT_EQ(lbs.Monitor("lb-1", "TCP|80")["delay"], 10);
  EXPECT_EQ(lbs.Monitor("lb-1", "TCP|80")["timeout"], 3);
  ExpectNoChange(h.Read(kType, changed.value).value, Config(c));

  // Disabled: the monitors go; the numbers stay as configured.
  c.monitor = {{"enabled", tf::Value::Bool(false)}};
  changed = Change(changed.value, Config(c));
  ASSERT_FALSE(changed.diags.HasError()) << changed.diags.String();
  EXPECT_TRUE(lbs.Monitor("lb-1", "TCP|80").is_null());
  ExpectNoChange(h.Read(kType, changed.value).value, Config(c));
  // Enabled again: a monitor named after the pool, "-pool" taken off.
  c.monitor = {};
  changed = Change(changed.value, Config(c));
  ASSERT_FALSE(changed.diags.HasError()) << changed.diags.String();
  EXPECT_EQ(lbs.Monitor("lb-1", "TCP|80")["name"], "web-TCP-80-monitor");
  EXPECT_EQ(lbs.Monitor("lb-1", "TCP|443")["type"], "TCP");
  ExpectNoChange(h.Read(kType, changed.value).value, Config(c));
}

TEST_F(LoadBalancerTest, AListenerPortChangeReplacesItsTree) {
  const tf::Value state = Created(Cfg{});
  Cfg c;
  c.listeners = {{"TCP", 443}, {"TCP", 8080}};
  Step changed = Change(state, Config(c));
  ASSERT_FALSE(changed.diags.HasError()) << changed.diags.String();
  EXPECT_THAT(lbs.ListenerKeys("lb-1"), ElementsAre("TCP|443", "TCP|8080"));
  EXPECT_EQ(lbs.Made("listener"), 3);
  EXPECT_EQ(lbs.Pool("lb-1", "TCP|443")["id"], "pool-1") << "the kept tree is not rebuilt";
  EXPECT_THAT(lbs.Members("lb-1", "TCP|8080"), ElementsAre("10.0.0.11|8080", "10.0.0.12|8080"));
  // The group is only added to: tcp/80 stays open.
  EXPECT_THAT(RulesOf(Text(changed.value, "security_group_id")),
              ElementsAre("tcp/443 0.0.0.0/0", "tcp/80 0.0.0.0/0", "tcp/8080 0.0.0.0/0"));
  ExpectNoChange(h.Read(kType, changed.value).value, Config(c));
}

TEST_F(LoadBalancerTest, ClearingTheDescriptionClearsItOnThePlatform) {
  Cfg c;
  c.description = "front";
  const tf::Value state = Created(c);
  c.description = nullptr;
  Step changed = Change(state, Config(c));
  ASSERT_FALSE(changed.diags.HasError()) << changed.diags.String();
  EXPECT_EQ(lbs.LoadBalancer("lb-1")["description"], "");
  EXPECT_TRUE(Attr(changed.value, "description").IsNull());
  ExpectNoChange(h.Read(kType, changed.value).value, Config(c));
}

TEST_F(LoadBalancerTest, TurningTheGroupOffDeletesOnlyAGroupOfADerivedName) {
  // A group of another name: one a ze5_security_group made, which the state came to name.
  Step foreign = h.Create("ze5_security_group", h.ResourceConfig("ze5_security_group", {{"name", Str("hand-made")}}));
  ASSERT_FALSE(foreign.diags.HasError()) << foreign.diags.String();
  struct Case {
    const char* name;
    std::string created_as;  // the balancer's name at create (its group is "<name>-lb")
    std::string state_name;  // the name the state records
    std::string plan_name;
    bool foreign_group;
    bool deleted;
  } cases[] = {
      {"under the state's name", "web", "web", "web", false, true},
      {"under the state's name while renaming", "web", "web", "shop", false, true},
      {"under the planned name", "shop", "web", "shop", false, true},
      {"under another name", "web", "web", "web", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cfg made;
    made.name = c.created_as;
    tf::Value state = Created(made);
    const std::string lb = Text(state, "id");
    std::string group = Text(state, "security_group_id");
    state = With(state, "name", tf::Value::String(c.state_name));
    if (c.foreign_group) {
      group = Text(foreign.value, "id");
      state = With(state, "security_group_id", tf::Value::String(group));
    }
    Cfg off;
    off.name = c.plan_name;
    off.manage = false;
    Step changed = Change(state, Config(off));
    if (c.deleted) {
      EXPECT_THAT(Summaries(changed.diags), ElementsAre("The load balancer's listener ports are no longer open"));
      EXPECT_TRUE(groups.Group(group).is_null());
      EXPECT_THAT(lbs.Port(Text(state, "vip_port_id"))["security_groups"], ElementsAre(e2e::kDefaultGroup));
      EXPECT_EQ(Attr(changed.value, "manage_security_group"), tf::Value::Bool(false));
      EXPECT_TRUE(Attr(changed.value, "security_group_id").IsNull());
      ExpectNoChange(h.Read(kType, changed.value).value, Config(off));
    } else {
      ASSERT_THAT(Summaries(changed.diags), ElementsAre("The load balancer's security group was not removed"));
      EXPECT_THAT(changed.diags.begin()->detail,
                  HasSubstr("is named \"hand-made\", which is not a name this load balancer derives (web-lb or "
                            "web-lb)"));
      EXPECT_FALSE(groups.Group(group).is_null());
      EXPECT_EQ(Attr(changed.value, "manage_security_group"), tf::Value::Bool(true));
      EXPECT_EQ(Text(changed.value, "security_group_id"), group);
    }
    h.Destroy(kType, changed.value.IsNull() ? state : changed.value);
    EXPECT_TRUE(lbs.LoadBalancer(lb).is_null());
  }
}

TEST_F(LoadBalancerTest, TurningTheFaceOffKeepsAFloatingIPOthersExpose) {
  Cfg c;
  c.internet = true;
  const tf::Value state = Created(c);
  const std::string address = Text(state, "floating_ip_address");
  lbs.AddExposure("someone-else", address, 8443);
  c.internet = false;
  Step changed = Change(state, Config(c));
  ASSERT_FALSE(changed.diags.HasError()) << changed.diags.String();
  ASSERT_THAT(Summaries(changed.diags), ElementsAre("The load balancer's floating IP was kept"));
  EXPECT_THAT(changed.diags.begin()->detail,
              HasSubstr("The floating IP " + address + " (fip-1) was NOT released: 1 edge exposure(s) this load "
                        "balancer does not own still target it (someone-else.p1.edge.example)."));
  ASSERT_EQ(lbs.Exposures().size(), 1u);
  EXPECT_EQ(lbs.Exposures()[0]["name"], "someone-else");
  EXPECT_EQ(lbs.FloatingIPs().size(), 1u);
  // The read-back shows the foreign exposure, but the face is not the resource's.
  EXPECT_EQ(Attr(changed.value, "internet_facing"), tf::Value::Bool(false));
  EXPECT_EQ(Text(changed.value, "public_hostname"), "someone-else.p1.edge.example");
  ExpectNoChange(h.Read(kType, changed.value).value, Config(c));
}

TEST_F(LoadBalancerTest, ARenameMovesTheGroupAndTheExposureToTheNewName) {
  Cfg c;
  c.internet = true;
  const tf::Value state = Created(c);
  const std::string group = Text(state, "security_group_id");
  c.name = "shop";
  Step renamed = Change(state, Config(c));
  ASSERT_FALSE(renamed.diags.HasError()) << renamed.diags.String();
  EXPECT_EQ(lbs.LoadBalancer("lb-1")["name"], "shop");
  EXPECT_EQ(Text(renamed.value, "security_group_id"), group) << "the group is renamed, not replaced";
  EXPECT_EQ(groups.Group(group)["name"], "shop-lb");
  ASSERT_EQ(lbs.Exposures().size(), 1u);
  EXPECT_EQ(lbs.Exposures()[0]["name"], "shop");
  EXPECT_EQ(Text(renamed.value, "public_hostname"), "shop.p1.edge.example");
  EXPECT_EQ(lbs.Made("fip"), 1);
  EXPECT_EQ(lbs.Pool("lb-1", "TCP|80")["name"], "web-TCP-80-pool") << "children keep their names";
  ExpectNoChange(h.Read(kType, renamed.value).value, Config(c));
}

// A step that fails after the balancer exists: the error, what state records, and the apply
// after it finishing the job in place.
TEST_F(LoadBalancerTest, AFailedFacetStepRecordsWhatTookEffectAndTheNextApplyRetriesIt) {
  struct Case {
    const char* name;
    std::optional<bool> internet_before, internet_after;
    std::string method, path;  // the call that fails once
    const char* summary;
    const char* attr;
    bool recorded;  // the value state records for `attr`
  } cases[] = {
      {"a publish at update", false, true, "POST", e2e::kExposures, "Error publishing the load balancer",
       "internet_facing", false},
      {"an unpublish at update", true, false, "DELETE", "",  // the exposure the create made
       "Error unpublishing the load balancer", "internet_facing", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cfg before;
    before.internet = c.internet_before;
    Cfg after = before;
    after.internet = c.internet_after;
    tf::Value state;
    if (c.internet_before) state = Created(before);
    const std::string path =
        !c.path.empty() ? c.path : e2e::kExposures + "/" + lbs.Exposures().at(0)["id"].get<std::string>();
    h.fake.api.Queue(c.method, path, {500, R"({"detail":"try later"})"});
    Step failed = c.internet_before ? Change(state, Config(after)) : h.Create(kType, Config(after));
    ASSERT_THAT(Summaries(failed.diags), ElementsAre(c.summary));
    EXPECT_THAT(failed.diags.begin()->detail, HasSubstr("try later"));
    ASSERT_FALSE(failed.value.IsNull());
    EXPECT_EQ(Attr(failed.value, c.attr), tf::Value::Bool(c.recorded));

    const Step read = h.Read(kType, failed.value);
    ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
    EXPECT_EQ(Attr(read.value, c.attr), tf::Value::Bool(c.recorded));
    Step retried = Change(read.value, Config(after));
    ASSERT_FALSE(retried.diags.HasError()) << retried.diags.String();
    EXPECT_EQ(Attr(retried.value, c.attr), tf::Value::Bool(!c.recorded));
    ExpectNoChange(h.Read(kType, retried.value).value, Config(after));
    EXPECT_TRUE(h.Destroy(kType, retried.value).value.IsNull());
    EXPECT_TRUE(lbs.Empty());
  }
}

// ---- parts changed outside the provider ----

// A listener rule of the managed group deleted outside: the read shows the group out of place,
// and the apply adds that one rule to the same group. A rule narrowed by hand still opens its
// port, so it neither shows as drift nor is widened.
TEST_F(LoadBalancerTest, AGroupRuleDeletedOutsideIsAddedBackToTheSameGroup) {
  struct Case {
    const char* name;
    const char* replacement;  // the prefix of a tcp/80 rule put in its place; nullptr: none
    bool drift;
  } cases[] = {
      {"deleted", nullptr, true},
      {"narrowed by hand", "10.0.0.0/8", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tf::Value state = Created(Cfg{});
    const std::string group = Text(state, "security_group_id");
    const std::string hand = groups.AddRule(group, {{"direction", "ingress"}, {"ethertype", "IPv4"},
                                                    {"protocol", "tcp"}, {"port_range_min", 22},
                                                    {"port_range_max", 22}, {"remote_ip_prefix", "10.1.0.0/16"}});
    ASSERT_FALSE(hand.empty());
    const Json made = groups.Group(group);
    for (const Json& r : made["security_group_rules"])
      if (r["port_range_min"] == 80) groups.DropRule(r["id"].get<std::string>());
    if (c.replacement)
      groups.AddRule(group, {{"direction", "ingress"}, {"ethertype", "IPv4"}, {"protocol", "tcp"},
                             {"port_range_min", 80}, {"port_range_max", 80}, {"remote_ip_prefix", c.replacement}});
    const std::vector<std::string> before = RulesOf(group);

    const Step read = h.Read(kType, state);
    ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
    EXPECT_EQ(Text(read.value, "security_group_id"), group);
    if (!c.drift) {
      EXPECT_EQ(Attr(read.value, "manage_security_group"), tf::Value::Bool(true));
      ExpectNoChange(read.value, Config(Cfg{}));
      h.Destroy(kType, read.value);
      continue;
    }
    EXPECT_EQ(Attr(read.value, "manage_security_group"), tf::Value::Bool(false));
    Step plan = h.Plan(kType, read.value, Config(Cfg{}));
    ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
    EXPECT_NE(tf::Value::Compare(plan.value, read.value), 0) << "the plan shows the missing rule";

    const std::size_t mark = h.fake.api.Requests().size();
    Step applied = h.Apply(kType, read.value, plan.value, Config(Cfg{}));
    ASSERT_FALSE(applied.diags.HasError()) << applied.diags.String();
    EXPECT_THAT(Writes(mark), ElementsAre("POST " + e2e::kSecurityGroupRules)) << "one rule, nothing else";
    EXPECT_THAT(RulesOf(group), UnorderedElementsAre("tcp/443 0.0.0.0/0", "tcp/22 10.1.0.0/16", "tcp/80 0.0.0.0/0"));
    EXPECT_EQ(RulesOf(group).size(), before.size() + 1);
    EXPECT_EQ(Text(applied.value, "security_group_id"), group);
    EXPECT_EQ(Attr(applied.value, "manage_security_group"), tf::Value::Bool(true));
    ExpectNoChange(h.Read(kType, applied.value).value, Config(Cfg{}));
    h.Destroy(kType, applied.value);
  }
}

// The floating IP released outside: its exposure, which targets the old address and is not
// found through the VIP port, is this balancer's and makes way for one on the new address.
TEST_F(LoadBalancerTest, AFloatingIPReleasedOutsideIsReplacedWithItsExposureInOneApply) {
  Cfg c;
  c.internet = true;
  const tf::Value state = Created(c);
  const std::string old = Text(state, "floating_ip_address");
  lbs.ReleaseFloatingIP(old);

  const Step read = h.Read(kType, state);
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  EXPECT_EQ(Attr(read.value, "internet_facing"), tf::Value::Bool(false));
  const std::size_t mark = h.fake.api.Requests().size();
  Step applied = Change(read.value, Config(c));
  ASSERT_FALSE(applied.diags.HasError()) << applied.diags.String();
  EXPECT_THAT(Writes(mark), ElementsAre("POST " + e2e::kLBFloatingIPs, "DELETE " + e2e::kExposures + "/exp-1",
                                        "POST " + e2e::kExposures));

  ASSERT_EQ(lbs.FloatingIPs().size(), 1u);
  const Json fip = lbs.FloatingIPs()[0];
  EXPECT_EQ(fip["port_id"], Text(state, "vip_port_id"));
  EXPECT_NE(fip["floating_ip_address"], old);
  ASSERT_EQ(lbs.Exposures().size(), 1u);
  EXPECT_EQ(lbs.Exposures()[0]["name"], "web");
  EXPECT_EQ(lbs.Exposures()[0]["target_ip"], fip["floating_ip_address"]);
  EXPECT_EQ(lbs.Exposures()[0]["target_port"], 443);
  EXPECT_EQ(Text(applied.value, "floating_ip_address"), fip["floating_ip_address"]);
  EXPECT_EQ(Text(applied.value, "public_hostname"), "web.p1.edge.example");
  EXPECT_EQ(Attr(applied.value, "internet_facing"), tf::Value::Bool(true));
  ExpectNoChange(h.Read(kType, applied.value).value, Config(c));
  h.Destroy(kType, applied.value);
  EXPECT_TRUE(lbs.Empty());
}

// An exposure under the derived name that the prior state does not prove the balancer's own is
// someone else's, whatever it targets: a floating IP on another port, a server's fixed address,
// an address no floating IP holds. The publish fails naming it (an error at update, a warning
// at create, which must not taint the balancer), and nothing is allocated, deleted or made.
TEST_F(LoadBalancerTest, AnExposureOfOurNameThatIsNotOursIsNeverTakenOver) {
  struct Case {
    const char* name;  // also the balancer's, so that each case has its own exposure name
    bool at_create;
    bool on_another_port;  // the target is a floating IP on another balancer's VIP port
    const char* target;    // else this address
  } cases[] = {
      {"fip-elsewhere", false, true, nullptr},
      {"fixed-address", false, false, "10.0.0.5"},
      {"fixed-address-at-create", true, false, "10.0.0.5"},
      {"unallocated", false, false, "198.51.100.9"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string name = k.name;
    std::string address = k.target ? k.target : "";
    if (k.on_another_port) {
      Cfg shop;
      shop.name = "shop";
      shop.manage = false;
      address = lbs.AddFloatingIP(Text(Created(shop), "vip_port_id"));
    }
    const std::string exposure = lbs.AddExposure(name, address, 443);
    const std::size_t exposures = lbs.Exposures().size(), fips = lbs.FloatingIPs().size();

    Cfg c;
    c.name = name;
    c.internet = true;
    std::size_t mark = h.fake.api.Requests().size();
    Step step;
    if (k.at_create) {
      step = h.Create(kType, Config(c));
      ASSERT_FALSE(step.diags.HasError()) << step.diags.String();
      ASSERT_THAT(Summaries(step.diags), ElementsAre("The load balancer was created but not published"));
    } else {
      Cfg off = c;
      off.internet = false;
      const tf::Value state = Created(off);
      mark = h.fake.api.Requests().size();
      step = Change(state, Config(c));
      ASSERT_THAT(Summaries(step.diags), ElementsAre("Error publishing the load balancer"));
    }
    const tf::Diagnostic& d = step.diags[0];
    EXPECT_THAT(d.detail, HasSubstr("the edge exposure " + exposure + " (" + name + ".p1.edge.example) carries the "
                                    "name \"" + name + "\" that this load balancer derives, but targets " +
                                    address +
                                    ", which is not a floating IP this load balancer published \u2014 it belongs "
                                    "to whoever made it and is not taken over; nothing was deleted."));
    EXPECT_THAT(WritesUnder(mark, "/floatingips"), IsEmpty());
    EXPECT_THAT(WritesUnder(mark, e2e::kExposures), IsEmpty()) << "no DELETE, no POST of an exposure";
    EXPECT_EQ(lbs.Exposures().size(), exposures);
    EXPECT_EQ(lbs.FloatingIPs().size(), fips);
    bool kept = false;
    for (const Json& e : lbs.Exposures()) kept = kept || (e["id"] == exposure && e["target_ip"] == address);
    EXPECT_TRUE(kept);
    ASSERT_FALSE(step.value.IsNull());
    const Step read = h.Read(kType, step.value);
    EXPECT_EQ(Attr(read.value, "internet_facing"), tf::Value::Bool(false));
    EXPECT_EQ(Text(read.value, "public_exposure_id"), "<null>");
    // The destroy leaves the other exposure alone too.
    EXPECT_FALSE(h.Destroy(kType, read.value).diags.HasError());
    kept = false;
    for (const Json& e : lbs.Exposures()) kept = kept || e["id"] == exposure;
    EXPECT_TRUE(kept);
  }
}

// The floating IP released outside, then (in the same apply that publishes again, or not at all)
// the balancer renamed or destroyed: the exposure it published, left on the old address under
// the old name, is found by the id state recorded and removed. One exposure remains, on the new
// name and the new floating IP, and a destroy leaves none.
TEST_F(LoadBalancerTest, AnExposureLeftOnAReleasedAddressGoesWithTheRenameOrTheDestroy) {
  struct Case {
    const char* name;
    const char* renamed;  // nullptr: destroyed after the refresh instead
  } cases[] = {{"renamed", "shop"}, {"kept the name", "web"}, {"destroyed", nullptr}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Cfg c;
    c.internet = true;
    const tf::Value state = Created(c);
    const std::string exposure = Text(state, "public_exposure_id");
    ASSERT_NE(exposure, "<null>");
    lbs.ReleaseFloatingIP(Text(state, "floating_ip_address"));
    const Step read = h.Read(kType, state);
    ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
    EXPECT_EQ(Attr(read.value, "internet_facing"), tf::Value::Bool(false));
    EXPECT_EQ(Text(read.value, "public_exposure_id"), exposure) << "the record goes with the refresh";

    if (!k.renamed) {
      Step gone = h.Destroy(kType, read.value);
      ASSERT_FALSE(gone.diags.HasError()) << gone.diags.String();
      EXPECT_TRUE(lbs.Empty()) << lbs.Exposures().size() << " exposure(s) survived the destroy";
      continue;
    }
    c.name = k.renamed;
    Step applied = Change(read.value, Config(c));
    ASSERT_FALSE(applied.diags.HasError()) << applied.diags.String();
    ASSERT_EQ(lbs.Exposures().size(), 1u);
    ASSERT_EQ(lbs.FloatingIPs().size(), 1u);
    EXPECT_EQ(lbs.Exposures()[0]["name"], k.renamed);
    EXPECT_EQ(lbs.Exposures()[0]["target_ip"], lbs.FloatingIPs()[0]["floating_ip_address"]);
    EXPECT_EQ(Text(applied.value, "public_exposure_id"), lbs.Exposures()[0]["id"]);
    EXPECT_EQ(Text(applied.value, "public_hostname"), std::string(k.renamed) + ".p1.edge.example");
    ExpectNoChange(h.Read(kType, applied.value).value, Config(c));
    EXPECT_FALSE(h.Destroy(kType, applied.value).diags.HasError());
    EXPECT_TRUE(lbs.Empty());
  }
}

// The public face's values in the plan of an update that changes only the description. While
// the balancer publishes they are its own and kept (a value the state lacks, as a state of the
// previous release lacks the exposure id, is unknown: the publish sets it); while it does not,
// the floating IP and the exposure on its VIP port may be another resource's, which the same
// apply may remove: unknown, except the exposure id, which only its own publish sets.
TEST_F(LoadBalancerTest, TheFacePlansKeptOnlyWhatTheBalancerOwns) {
  struct Case {
    const char* name;
    bool internet;
    bool drop_exposure_id;  // from the state, as the previous release wrote it
    std::vector<const char*> kept, unknown;
  } cases[] = {
      {"published", true, false, {"floating_ip_address", "public_hostname", "public_exposure_id", "security_group_id"},
       {"public_status"}},
      {"published, no exposure id in state", true, true,
       {"floating_ip_address", "public_hostname", "security_group_id"}, {"public_exposure_id", "public_status"}},
      {"another's floating IP on the VIP port", false, false, {"public_exposure_id", "security_group_id"},
       {"floating_ip_address", "public_hostname", "public_status"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Cfg c;
    c.name = std::string("face-") + (k.internet ? "on" : "off") + (k.drop_exposure_id ? "-old" : "");
    c.internet = k.internet;
    tf::Value state = Created(c);
    if (!k.internet) {
      lbs.AddFloatingIP(Text(state, "vip_port_id"));
      state = h.Read(kType, state).value;
      ASSERT_NE(Text(state, "floating_ip_address"), "<null>");
    }
    if (k.drop_exposure_id) state = With(state, "public_exposure_id", tf::Value::Null(tf::Type::String()));
    c.description = "changed";
    const Step plan = h.Plan(kType, state, Config(c));
    ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
    for (const char* a : k.kept) EXPECT_EQ(Attr(plan.value, a), Attr(state, a)) << a;
    for (const char* a : k.unknown) EXPECT_TRUE(Attr(plan.value, a).IsUnknown()) << a;
  }
}

// Which exposure a refresh records as the balancer's own (public_exposure_id), and so which one
// the destroy removes: not one under the derived name on another resource's floating IP while
// the balancer does not publish; the one a state of the previous release proves by the floating
// IP address it recorded, after that address was released; not one whose floating IP moved to
// another port, which publishes that port now.
TEST_F(LoadBalancerTest, ARefreshRecordsOnlyAnExposureTheBalancerOwns) {
  struct Case {
    const char* name;
    bool internet;
    std::function<void(const tf::Value& state, tf::Value& edited)> outside;
    bool recorded;         // after the refresh
    bool destroy_deletes;  // the exposure under the derived name
  } cases[] = {
      {"another's floating IP and exposure on the VIP port", false,
       [this](const tf::Value& state, tf::Value&) {
         lbs.AddExposure(Text(state, "name"), lbs.AddFloatingIP(Text(state, "vip_port_id")), 443);
       },
       false, false},
      {"a state of the previous release, its floating IP released", true,
       [this](const tf::Value& state, tf::Value& edited) {
         edited = With(state, "public_exposure_id", tf::Value::Null(tf::Type::String()));
         lbs.ReleaseFloatingIP(Text(state, "floating_ip_address"));
       },
       true, true},
      {"its floating IP moved to another balancer", true,
       [this](const tf::Value& state, tf::Value&) {
         Cfg other;
         other.name = "other";
         other.manage = false;
         lbs.MoveFloatingIP(Text(state, "floating_ip_address"), Text(Created(other), "vip_port_id"));
       },
       false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Cfg c;
    c.name = std::string("own-") + std::to_string(&k - cases);
    c.internet = k.internet;
    const tf::Value state = Created(c);
    tf::Value edited = state;
    k.outside(state, edited);
    std::string exposure;
    for (const Json& e : lbs.Exposures())
      if (e["name"] == c.name) exposure = e["id"];
    ASSERT_FALSE(exposure.empty());

    const Step read = h.Read(kType, edited);
    ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
    EXPECT_EQ(Text(read.value, "public_exposure_id"), k.recorded ? exposure : "<null>");
    const std::size_t mark = h.fake.api.Requests().size();
    ASSERT_FALSE(h.Destroy(kType, read.value).diags.HasError());
    EXPECT_EQ(WritesUnder(mark, e2e::kExposures + "/" + exposure).size(), k.destroy_deletes ? 1u : 0u);
    if (!k.internet) {
      EXPECT_THAT(WritesUnder(mark, "/floatingips"), IsEmpty()) << "another's floating IP stays";
    }
  }
}

// ---- read, import, delete ----

TEST_F(LoadBalancerTest, ReadRemovesABalancerThatIsGoneOrDeleted) {
  for (const char* status : {"DELETED", "deleted", ""}) {
    SCOPED_TRACE(status);
    const tf::Value state = Created(Cfg{});
    const std::string id = Text(state, "id");
    if (*status) lbs.SetStatus(id, status);
    else lbs.Drop(id);
    const Step read = h.Read(kType, state);
    EXPECT_FALSE(read.diags.HasError()) << read.diags.String();
    EXPECT_TRUE(read.value.IsNull());
  }
}

TEST_F(LoadBalancerTest, ImportReadsWhatThePlatformHolds) {
  Cfg c;
  c.description = nullptr;
  const tf::Value created = Created(c);
  const std::string id = Text(created, "id");

  Step imported = h.Import(kType, id);
  ASSERT_FALSE(imported.diags.HasError()) << imported.diags.String();
  Step read = h.Read(kType, imported.value);
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  EXPECT_EQ(Attr(read.value, "manage_security_group"), tf::Value::Bool(true));
  EXPECT_EQ(Text(read.value, "security_group_id"), Text(created, "security_group_id"));
  EXPECT_EQ(Attr(read.value, "internet_facing"), tf::Value::Bool(false));
  EXPECT_TRUE(Attr(read.value, "description").IsNull());
  EXPECT_EQ(tf::Value::Compare(Attr(read.value, "listeners"), Attr(created, "listeners")), 0);
  EXPECT_EQ(tf::Value::Compare(Attr(read.value, "health_monitor"), Attr(created, "health_monitor")), 0);
  ExpectNoChange(read.value, Config(c));

  // Without any pool the monitor stays as the state held it: null after an import.
  lbs.DropPool(id, "TCP|80");
  lbs.DropPool(id, "TCP|443");
  read = h.Read(kType, h.Import(kType, id).value);
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  EXPECT_TRUE(Attr(read.value, "health_monitor").IsNull());
  EXPECT_TRUE(Attr(read.value, "members").IsNull());
}

TEST_F(LoadBalancerTest, DeleteRemovesFaceBalancerAndOwnGroupButNoGroupItDoesNotManage) {
  Cfg c;
  c.internet = true;
  const tf::Value state = Created(c);
  const std::string group = Text(state, "security_group_id");
  Step gone = h.Destroy(kType, state);
  EXPECT_FALSE(gone.diags.HasError()) << gone.diags.String();
  EXPECT_TRUE(gone.value.IsNull());
  EXPECT_TRUE(lbs.Empty());
  EXPECT_TRUE(groups.Group(group).is_null());

  // Not managed: the recorded group stays, whatever the id says.
  Step foreign = h.Create("ze5_security_group", h.ResourceConfig("ze5_security_group", {{"name", Str("web-lb")}}));
  Cfg unmanaged;
  unmanaged.manage = false;
  Step made = h.Create(kType, Config(unmanaged));
  ASSERT_THAT(Summaries(made.diags), ElementsAre("The load balancer's listener ports are not open"));
  EXPECT_THAT(made.diags.begin()->detail, HasSubstr("refuse traffic on TCP/443 and TCP/80 until you attach"));
  const tf::Value recorded =
      With(With(made.value, "security_group_id", Attr(foreign.value, "id")), "manage_security_group", tf::Value::Bool(false));
  gone = h.Destroy(kType, recorded);
  EXPECT_FALSE(gone.diags.HasError()) << gone.diags.String();
  EXPECT_FALSE(groups.Group(Text(foreign.value, "id")).is_null());
}

TEST_F(LoadBalancerTest, DeleteWarnsWhenTheFaceCannotBeCleanedUpAndDeletesTheBalancerAnyway) {
  Cfg c;
  c.internet = true;
  const tf::Value state = Created(c);
  h.fake.api.Queue("GET", e2e::kExposures, {503, R"({"detail":"edge down"})"});
  Step gone = h.Destroy(kType, state);
  ASSERT_THAT(Summaries(gone.diags), ElementsAre("The load balancer's public facet may remain"));
  EXPECT_THAT(gone.diags.begin()->detail,
              HasSubstr("Cleaning up the edge exposure and floating IP behind lb-1 failed: edge down (HTTP 503). The "
                        "load balancer is deleted anyway; the exposure (public_hostname web.p1.edge.example) and the "
                        "floating IP (203.0.113.1) may still exist"));
  EXPECT_TRUE(lbs.LoadBalancer("lb-1").is_null());
  EXPECT_EQ(lbs.Exposures().size(), 1u) << "an unreadable exposure list never counts as empty";
}

// ---- a failure between two calls of an update ----

// A listener added by an update whose tree stops part-way: the error, then a read-back that does
// not list the listener, a plan that shows it, and an update that builds exactly what is
// missing on the same platform listener.
struct IncompleteTree {
  const char* name;
  std::string path;  // the POST that fails once
  std::vector<std::string> retry;
};

const IncompleteTree kIncompleteTrees[] = {
    {"Pool", e2e::kLBPools,
     {"POST " + e2e::kLBPools, "POST " + e2e::kLBPools + "/pool-3/members", "POST " + e2e::kLBPools + "/pool-3/members",
      "POST " + e2e::kLBMonitors}},
    {"Monitor", e2e::kLBMonitors,
     {"POST " + e2e::kLBPools + "/pool-3/members", "POST " + e2e::kLBPools + "/pool-3/members",
      "POST " + e2e::kLBMonitors}},
    {"Member", e2e::kLBPools + "/pool-3/members",
     {"POST " + e2e::kLBPools + "/pool-3/members", "POST " + e2e::kLBPools + "/pool-3/members"}},
};

class LoadBalancerIncompleteTreeTest : public LoadBalancerTest, public ::testing::WithParamInterface<IncompleteTree> {};

TEST_P(LoadBalancerIncompleteTreeTest, IsPlannedAgainAndCompletedOnTheSameListener) {
  const IncompleteTree& k = GetParam();
  const Cfg c;
  const tf::Value state = Created(c);
  Cfg more = c;
  more.listeners.push_back({"TCP", 8443});
  h.fake.api.Queue("POST", k.path, {500, R"({"detail":"try later"})"});
  Step failed = Change(state, Config(more));
  ASSERT_THAT(Summaries(failed.diags), ElementsAre("Error adding a load-balancer listener"));

  const Step read = h.Read(kType, failed.value);
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  Step plan = h.Plan(kType, read.value, Config(more));
  ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
  EXPECT_NE(tf::Value::Compare(plan.value, read.value), 0) << "the next plan shows the incomplete listener";

  const std::size_t mark = h.fake.api.Requests().size();
  Step next = h.Apply(kType, read.value, plan.value, Config(more));
  ASSERT_FALSE(next.diags.HasError()) << next.diags.String();
  EXPECT_THAT(WritesUnder(mark, "lbaas"), ::testing::ElementsAreArray(k.retry));
  EXPECT_EQ(lbs.Made("listener"), 3) << "one listener for TCP|8443";
  EXPECT_THAT(lbs.Members("lb-1", "TCP|8443"), ElementsAre("10.0.0.11|8080", "10.0.0.12|8080"));
  EXPECT_FALSE(lbs.Monitor("lb-1", "TCP|8443").is_null());
  ExpectNoChange(h.Read(kType, next.value).value, Config(more));
  EXPECT_TRUE(h.Destroy(kType, next.value).value.IsNull());
  EXPECT_TRUE(lbs.Empty());
  EXPECT_TRUE(groups.Empty());
}

INSTANTIATE_TEST_SUITE_P(Steps, LoadBalancerIncompleteTreeTest, ::testing::ValuesIn(kIncompleteTrees),
                         [](const ::testing::TestParamInfo<IncompleteTree>& i) { return std::string(i.param.name); });

// The group step of an update fails on a transient error while the group already sits on the
// VIP port: state keeps tracking that group, and whatever comes next (the retry, an opt-out or a
// destroy) works on it; no second group is ever made.
struct GroupFailure {
  const char* name;
  std::string method, path;
};
const GroupFailure kGroupFailures[] = {
    {"Rule", "POST", e2e::kSecurityGroupRules},
    {"GroupRead", "GET", e2e::kSecurityGroups + "/sg-1"},
};
enum class Then { Retry, OptOut, Destroy };

// What follows a failed group step, from the refreshed state `read` that tracks sg-1: a destroy,
// or the apply of `next` (opted out for OptOut). sg-1 is the only group ever made and none is
// left behind; a retry leaves it complete on the VIP port under `name`.
class LoadBalancerAfterGroupFailureTest : public LoadBalancerTest {
 protected:
  void Finish(const tf::Value& read, Cfg next, Then then, const char* name) {
    if (then == Then::Destroy) {
      Step gone = h.Destroy(kType, read);
      EXPECT_FALSE(gone.diags.HasError()) << gone.diags.String();
    } else {
      if (then == Then::OptOut) next.manage = false;
      Step plan = h.Plan(kType, read, Config(next));
      ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
      EXPECT_NE(tf::Value::Compare(plan.value, read), 0) << "the next plan shows the change";
      Step done = h.Apply(kType, read, plan.value, Config(next));
      ASSERT_FALSE(done.diags.HasError()) << done.diags.String();
      ExpectNoChange(h.Read(kType, done.value).value, Config(next));
      if (then == Then::Retry) {
        EXPECT_EQ(Text(done.value, "security_group_id"), "sg-1");
        EXPECT_EQ(Attr(done.value, "manage_security_group"), tf::Value::Bool(true));
        EXPECT_EQ(groups.Group("sg-1")["name"], name);
        EXPECT_THAT(RulesOf("sg-1"), ::testing::Contains("tcp/8443 0.0.0.0/0"));
        EXPECT_THAT(lbs.Port("vip-port-1")["security_groups"], ::testing::Contains("sg-1"));
      } else {
        EXPECT_TRUE(groups.Group("sg-1").is_null()) << "the opt-out removes the tracked group";
      }
      EXPECT_TRUE(h.Destroy(kType, done.value).value.IsNull());
    }
    EXPECT_TRUE(groups.Group("sg-2").is_null()) << "no second group";
    EXPECT_TRUE(lbs.Empty());
    EXPECT_TRUE(groups.Empty()) << "no group left behind";
  }
};

class LoadBalancerGroupFailureTest : public LoadBalancerAfterGroupFailureTest,
                                     public ::testing::WithParamInterface<std::tuple<GroupFailure, Then>> {};

TEST_P(LoadBalancerGroupFailureTest, KeepsTheGroupOnThePortTracked) {
  const auto& [f, then] = GetParam();
  const Cfg c;
  const tf::Value state = Created(c);
  ASSERT_EQ(Text(state, "security_group_id"), "sg-1");
  Cfg more = c;
  more.listeners.push_back({"TCP", 8443});
  h.fake.api.Queue(f.method, f.path, {503, R"({"detail":"try later"})"});
  Step failed = Change(state, Config(more));
  ASSERT_THAT(Summaries(failed.diags), ElementsAre("The load balancer's listener ports were not opened"));
  EXPECT_EQ(Text(failed.value, "security_group_id"), "sg-1");

  const Step read = h.Read(kType, failed.value);
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  EXPECT_EQ(Text(read.value, "security_group_id"), "sg-1") << "the group on the port stays tracked";

  Finish(read.value, more, then, "web-lb");
}

// "<failure><then>", the name of a (failure, Then) case.
template <class Failure>
std::string FailureThenName(const ::testing::TestParamInfo<std::tuple<Failure, Then>>& i) {
  static const char* const kThen[] = {"Retry", "OptOut", "Destroy"};
  return std::string(std::get<0>(i.param).name) + kThen[static_cast<int>(std::get<1>(i.param))];
}

INSTANTIATE_TEST_SUITE_P(Steps, LoadBalancerGroupFailureTest,
                         ::testing::Combine(::testing::ValuesIn(kGroupFailures),
                                            ::testing::Values(Then::Retry, Then::OptOut, Then::Destroy)),
                         FailureThenName<GroupFailure>);

// A publish that fails on update, and a read-back that fails after it: the user sees the
// publish's own error with its recovery detail, then the read-back's; the next apply publishes.
TEST_F(LoadBalancerTest, AFailedPublishOnUpdateReportsItsOwnErrorAlsoWhenTheReadBackFails) {
  const Cfg c;
  const tf::Value state = Created(c);
  Cfg pub = c;
  pub.internet = true;
  h.fake.api.Queue("POST", e2e::kExposures, {500, R"({"detail":"edge unavailable"})"});
  // The publish's own look-up for an exposure of its name passes; the read-back's fails.
  h.fake.api.Queue("GET", e2e::kExposures, {200, R"({"exposures":[]})"});
  h.fake.api.Queue("GET", e2e::kExposures, {503, R"({"detail":"edge down"})"});
  Step failed = Change(state, Config(pub));
  ASSERT_THAT(Summaries(failed.diags),
              ElementsAre("Error publishing the load balancer", "Error reading the load balancer's public facet"));
  EXPECT_THAT(failed.diags[0].detail, HasSubstr("creating the edge exposure for 203.0.113.1:443: edge unavailable"));
  EXPECT_THAT(failed.diags[0].detail, HasSubstr("State records internet_facing = false"));
  EXPECT_EQ(Attr(failed.value, "internet_facing"), tf::Value::Bool(false));
  EXPECT_EQ(Text(failed.value, "security_group_id"), "sg-1");

  const Step read = h.Read(kType, failed.value);
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  Step next = Change(read.value, Config(pub));
  ASSERT_FALSE(next.diags.HasError()) << next.diags.String();
  EXPECT_EQ(Attr(next.value, "internet_facing"), tf::Value::Bool(true));
  EXPECT_EQ(lbs.FloatingIPs().size(), 1u) << "the floating IP made before is adopted";
  ExpectNoChange(h.Read(kType, next.value).value, Config(pub));
  EXPECT_TRUE(h.Destroy(kType, next.value).value.IsNull());
  EXPECT_TRUE(lbs.Empty());
}

// A create whose group step stops at a rule: the group it made is tracked but not yet on the VIP
// port. Whatever comes next (a destroy with or without a refresh first, an opt-out, a retry)
// works on that group, and a group of the same name made by someone else, which state never
// tracked, is left alone.
enum class AfterCreate { Destroy, RefreshThenDestroy, OptOut, Retry };

class LoadBalancerCreateGroupFailureTest : public LoadBalancerTest,
                                           public ::testing::WithParamInterface<AfterCreate> {};

TEST_P(LoadBalancerCreateGroupFailureTest, TheGroupItMadeStaysItsOwn) {
  const AfterCreate after = GetParam();
  Step foreign = h.Create("ze5_security_group", h.ResourceConfig("ze5_security_group", {{"name", Str("web-lb")}}));
  ASSERT_FALSE(foreign.diags.HasError()) << foreign.diags.String();
  const std::string theirs = Text(foreign.value, "id");
  const Cfg c;
  h.fake.api.Queue("POST", e2e::kSecurityGroupRules, {503, R"({"detail":"try later"})"});
  Step made = h.Create(kType, Config(c));
  ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
  ASSERT_THAT(Summaries(made.diags), ElementsAre("The load balancer was created but its listener ports were not opened"));
  const std::string ours = Text(made.value, "security_group_id");
  ASSERT_FALSE(groups.Group(ours).is_null());
  ASSERT_NE(ours, theirs);

  tf::Value state = made.value;
  if (after != AfterCreate::Destroy) {
    const Step read = h.Read(kType, state);
    ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
    EXPECT_EQ(Text(read.value, "security_group_id"), ours);
    state = read.value;
  }
  if (after == AfterCreate::OptOut || after == AfterCreate::Retry) {
    Cfg next = c;
    if (after == AfterCreate::OptOut) next.manage = false;
    Step done = Change(state, Config(next));
    ASSERT_FALSE(done.diags.HasError()) << done.diags.String();
    ExpectNoChange(h.Read(kType, done.value).value, Config(next));
    if (after == AfterCreate::Retry) {
      EXPECT_EQ(Text(done.value, "security_group_id"), ours) << "the same group is completed";
      EXPECT_THAT(RulesOf(ours), UnorderedElementsAre("tcp/80 0.0.0.0/0", "tcp/443 0.0.0.0/0"));
      EXPECT_THAT(lbs.Port("vip-port-1")["security_groups"], ::testing::Contains(ours));
    } else {
      EXPECT_TRUE(groups.Group(ours).is_null()) << "the opt-out removes the group it made";
    }
    state = done.value;
  }
  Step gone = h.Destroy(kType, state);
  EXPECT_FALSE(gone.diags.HasError()) << gone.diags.String();
  EXPECT_TRUE(gone.value.IsNull());
  EXPECT_TRUE(lbs.Empty());
  EXPECT_TRUE(groups.Group(ours).is_null()) << "the group it made is not left behind";
  EXPECT_EQ(groups.Group(theirs)["name"], "web-lb") << "a group it never tracked stays";
}

std::string AfterCreateName(const ::testing::TestParamInfo<AfterCreate>& i) {
  static const char* const kNames[] = {"Destroy", "RefreshThenDestroy", "OptOut", "Retry"};
  return kNames[static_cast<int>(i.param)];
}

INSTANTIATE_TEST_SUITE_P(Next, LoadBalancerCreateGroupFailureTest,
                         ::testing::Values(AfterCreate::Destroy, AfterCreate::RefreshThenDestroy, AfterCreate::OptOut,
                                           AfterCreate::Retry),
                         AfterCreateName);

// A rename whose update stops after the balancer took the new name, at a listener or at the
// group step: the group stays tracked under the old name, on the VIP port or (after a create
// whose attach stopped at a rule) beside it. The refresh keeps it, the next apply renames and
// completes it, and an opt-out or a destroy removes it; no second group is made.
struct RenameFailure {
  const char* name;
  std::string method, path;
  bool half_attached;  // the create's attach stopped before the port
};
const RenameFailure kRenameFailures[] = {
    {"Listener", "POST", e2e::kLBListeners, false},
    {"GroupRename", "PUT", e2e::kSecurityGroups + "/sg-1", false},
    {"GroupRead", "GET", e2e::kSecurityGroups + "/sg-1", false},
    {"ListenerAfterHalfAttach", "POST", e2e::kLBListeners, true},
};

class LoadBalancerRenameFailureTest : public LoadBalancerAfterGroupFailureTest,
                                      public ::testing::WithParamInterface<std::tuple<RenameFailure, Then>> {};

TEST_P(LoadBalancerRenameFailureTest, KeepsTheGroupUnderItsOldNameTracked) {
  const auto& [f, then] = GetParam();
  const Cfg c;
  if (f.half_attached) h.fake.api.Queue("POST", e2e::kSecurityGroupRules, {503, R"({"detail":"try later"})"});
  tf::Value state = Created(c);
  if (f.half_attached) state = h.Read(kType, state).value;
  ASSERT_EQ(Text(state, "security_group_id"), "sg-1");
  Cfg renamed = c;
  renamed.name = "shop";
  renamed.listeners.push_back({"TCP", 8443});
  h.fake.api.Queue(f.method, f.path, {500, R"({"detail":"try later"})"});
  Step failed = Change(state, Config(renamed));
  ASSERT_TRUE(failed.diags.HasError());
  ASSERT_EQ(lbs.LoadBalancer("lb-1")["name"], "shop");
  ASSERT_EQ(groups.Group("sg-1")["name"], "web-lb");

  const Step read = h.Read(kType, failed.value);
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  EXPECT_EQ(Text(read.value, "security_group_id"), "sg-1") << "the group under the old name stays tracked";

  Finish(read.value, renamed, then, "shop-lb");
}

INSTANTIATE_TEST_SUITE_P(Steps, LoadBalancerRenameFailureTest,
                         ::testing::Combine(::testing::ValuesIn(kRenameFailures),
                                            ::testing::Values(Then::Retry, Then::OptOut, Then::Destroy)),
                         FailureThenName<RenameFailure>);

}  // namespace
}  // namespace ze5::provider::testing
