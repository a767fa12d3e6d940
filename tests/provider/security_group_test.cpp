// ze5_security_group through the engine against the fake platform: the rule identity key, the
// removal of the default rules at create, the rule diff of an update (deletions, creations,
// rules left alone), the read-back that the host accepts, and each failing step's diagnostic.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <nlohmann/json.hpp>

#include "harness.h"
#include "security_group_store.h"
#include "provider/rule_key.h"

namespace ze5::provider::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using Json = nlohmann::json;

const std::string kGroups = kProxy + "network/v2.0/security-groups";
const std::string kGroup = kGroups + "/sg1";
const std::string kRules = kProxy + "network/v2.0/security-group-rules";
constexpr const char* kType = "ze5_security_group";

// A platform rule as the service answers it: unset fields are null, the description "".
Json PlatformRule(const std::string& id, const std::string& direction, const std::string& ethertype,
                  const Json& protocol = nullptr, const Json& min = nullptr, const Json& max = nullptr,
                  const Json& prefix = nullptr, const std::string& description = "") {
  return {{"id", id},       {"security_group_id", "sg1"}, {"direction", direction},
          {"ethertype", ethertype}, {"protocol", protocol}, {"port_range_min", min},
          {"port_range_max", max},  {"remote_ip_prefix", prefix}, {"remote_group_id", nullptr},
          {"description", description}};
}

const Json kDefaultV4 = PlatformRule("def-4", "egress", "IPv4");
const Json kDefaultV6 = PlatformRule("def-6", "egress", "IPv6");
const Json kSSH = PlatformRule("r-ssh", "ingress", "IPv4", "tcp", 22, 22, "10.0.0.0/8");
const Json kPing = PlatformRule("r-ping", "ingress", "IPv4", "icmp");

std::string GroupAnswer(const std::vector<Json>& rules, const std::string& name = "web", const std::string& description = "",
                        const std::string& project = "p1") {
  Json g = {{"id", "sg1"}, {"name", name}, {"description", description}, {"security_group_rules", rules}};
  if (!project.empty()) g["project_id"] = project;
  return Json{{"security_group", g}}.dump();
}

std::vector<Json> Bodies(const std::vector<fakes::Recorded>& sent) {
  std::vector<Json> out;
  for (const fakes::Recorded& r : sent) out.push_back(Json::parse(r.body));
  return out;
}

class SecurityGroupTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(h.Configure().HasError()); }

  tf::Type RuleType() const {
    const tf::Type t = h.ResourceSchema(kType).ValueType();
    return t.Attributes()[*t.AttributeIndex("rules")].second.Elem();
  }
  tf::Value Rule(std::vector<std::pair<std::string, tf::Value>> attrs) const {
    return tf::Value::ObjectFrom(RuleType(), std::move(attrs));
  }
  tf::Value Rules(std::vector<tf::Value> rules) const { return tf::Value::Set(RuleType(), std::move(rules)); }
  tf::Value NoRules() const { return tf::Value::Null(tf::Type::Set(RuleType())); }

  // The rules of kSSH and kPing as configured (ethertype left to its default) and as stored.
  tf::Value SSH(const char* description = nullptr) const {
    return Rule({{"direction", Str("ingress")},
                 {"protocol", Str("tcp")},
                 {"port_range_min", tf::Value::Number(22)},
                 {"port_range_max", tf::Value::Number(22)},
                 {"remote_ip_prefix", Str("10.0.0.0/8")},
                 {"description", description ? Str(description) : tf::Value()}});
  }
  tf::Value Ping() const { return Rule({{"direction", Str("ingress")}, {"protocol", Str("icmp")}}); }
  tf::Value Stored(tf::Value configured) const {
    std::vector<std::pair<std::string, tf::Value>> attrs;
    const tf::Type type = RuleType();
    for (const auto& [name, t] : type.Attributes()) attrs.emplace_back(name, *configured.Attribute(name));
    for (auto& [name, v] : attrs)
      if (name == "ethertype" && v.IsNull()) v = Str("IPv4");
    return Rule(std::move(attrs));
  }

  tf::Value Config(tf::Value rules, const char* description = nullptr, const char* name = "web") const {
    return h.ResourceConfig(kType, {{"name", Str(name)},
                                    {"description", description ? Str(description) : tf::Value()},
                                    {"rules", std::move(rules)}});
  }
  tf::Value State(tf::Value rules, const char* description = "", const char* name = "web") const {
    return h.ResourceConfig(kType, {{"id", Str("sg1")},
                                    {"name", Str(name)},
                                    {"description", description ? Str(description) : tf::Value()},
                                    {"rules", std::move(rules)},
                                    {"project_id", Str("p1")}});
  }

  // Plans `config` from `prior` and applies it.
  Step Change(const tf::Value& prior, const tf::Value& config) {
    Step plan = h.Plan(kType, prior, config);
    if (plan.diags.HasError()) return plan;
    return h.Apply(kType, prior, plan.value, config);
  }

  // A create that succeeds at every step, the final read answering `after`.
  void CreateRoutes(const std::vector<Json>& after, const std::string& description = "") {
    h.fake.api.On("POST", kGroups, {201, GroupAnswer({kDefaultV4, kDefaultV6}, "web", description)});
    h.fake.api.Queue("GET", kGroup, {200, GroupAnswer({kDefaultV4, kDefaultV6}, "web", description)});
    h.fake.api.On("GET", kGroup, {200, GroupAnswer(after, "web", description)});
    h.fake.api.On("DELETE", kRules + "/def-4", {204});
    h.fake.api.On("DELETE", kRules + "/def-6", {204});
    h.fake.api.On("POST", kRules, {201, Json{{"security_group_rule", kSSH}}.dump()});
  }

  std::vector<fakes::Recorded> RuleCalls() const {
    std::vector<fakes::Recorded> out;
    for (const fakes::Recorded& r : h.fake.api.Requests())
      if (r.path.starts_with(kRules)) out.push_back(r);
    return out;
  }

  Harness h;
};

client::SecurityGroupRule PlainRule(std::string direction, std::string ethertype, std::string protocol = "",
                                    std::optional<std::int64_t> min = std::nullopt,
                                    std::optional<std::int64_t> max = std::nullopt, std::string prefix = "",
                                    std::string group = "") {
  client::SecurityGroupRule r;
  r.Direction = std::move(direction);
  r.Ethertype = std::move(ethertype);
  r.Protocol = std::move(protocol);
  r.PortRangeMin = min;
  r.PortRangeMax = max;
  r.RemoteIPPrefix = std::move(prefix);
  r.RemoteGroupID = std::move(group);
  return r;
}

TEST(RuleKey, JoinsTheSevenFieldsAsTheyStand) {
  struct Case {
    const char* name;
    client::SecurityGroupRule rule;
    const char* key;
  } cases[] = {
      {"tcp 443 from anywhere", PlainRule("ingress", "IPv4", "tcp", 443, 443, "0.0.0.0/0"),
       "ingress|IPv4|tcp|443|443|0.0.0.0/0|"},
      {"icmp without ports", PlainRule("ingress", "IPv4", "icmp"), "ingress|IPv4|icmp|-|-||"},
      {"port 0 is a port", PlainRule("egress", "IPv6", "", 0), "egress|IPv6||0|-||"},
      {"case is kept", PlainRule("Ingress", "ipv4", "TCP"), "Ingress|ipv4|TCP|-|-||"},
      {"remote group", PlainRule("ingress", "IPv4", "", std::nullopt, std::nullopt, "", "sg9"),
       "ingress|IPv4||-|-||sg9"},
      {"nothing", PlainRule("", ""), "|||-|-||"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(apiRuleKey(c.rule), c.key);
  }
  // Neither the id nor the description tell two rules apart.
  client::SecurityGroupRule a = PlainRule("ingress", "IPv4", "tcp", 443, 443), b = a;
  a.ID = "a", a.Description = "x";
  b.ID = "b", b.Description = "y";
  EXPECT_EQ(apiRuleKey(a), apiRuleKey(b));
}

TEST_F(SecurityGroupTest, CreateRemovesTheDefaultRulesThenCreatesTheConfiguredOnes) {
  CreateRoutes({kSSH, PlatformRule("r-out", "egress", "IPv6", nullptr, nullptr, nullptr, nullptr, "out")});
  h.fake.api.On("DELETE", kRules + "/def-6", {404, R"({"NeutronError":{"message":"gone"}})"});  // already gone
  const tf::Value out = Rule({{"direction", Str("egress")}, {"ethertype", Str("IPv6")}, {"description", Str("out")}});
  Step made = h.Create(kType, Config(Rules({SSH(), out})));
  ASSERT_FALSE(made.diags.HasError()) << made.diags.String();

  EXPECT_EQ(Attr(made.value, "id"), Str("sg1"));
  EXPECT_EQ(Attr(made.value, "project_id"), Str("p1"));
  EXPECT_EQ(Attr(made.value, "description"), Str(""));  // unset: the platform's text
  EXPECT_EQ(Attr(made.value, "rules"), Rules({Stored(SSH()), out}));
  EXPECT_EQ(Json::parse(h.fake.api.Requests("POST", kGroups).at(0).body),
            (Json{{"security_group", {{"name", "web"}, {"description", ""}}}}));
  EXPECT_EQ(h.fake.api.Requests("DELETE", kRules + "/def-4").size(), 1u);
  EXPECT_EQ(h.fake.api.Requests("DELETE", kRules + "/def-6").size(), 1u);
  // Only what is set is sent; the unset ethertype goes as its default.
  EXPECT_THAT(Bodies(h.fake.api.Requests("POST", kRules)),
              UnorderedElementsAre(
                  Json{{"security_group_rule",
                        {{"security_group_id", "sg1"}, {"direction", "ingress"}, {"ethertype", "IPv4"},
                         {"protocol", "tcp"}, {"port_range_min", 22}, {"port_range_max", 22},
                         {"remote_ip_prefix", "10.0.0.0/8"}}}},
                  Json{{"security_group_rule",
                        {{"security_group_id", "sg1"}, {"direction", "egress"}, {"ethertype", "IPv6"},
                         {"description", "out"}}}}));
  // The defaults go before any rule is made.
  auto calls = RuleCalls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].method, "DELETE");
  EXPECT_EQ(calls[1].method, "DELETE");
}

// No rules declared: the defaults still go, and the state says what was configured (an unset
// `rules` stays null, an empty set stays empty).
TEST_F(SecurityGroupTest, AGroupWithoutRulesEndsEmpty) {
  for (bool empty_set : {false, true}) {
    SCOPED_TRACE(empty_set ? "rules = []" : "rules unset");
    h.fake.api.Reset();
    CreateRoutes({}, "plain");
    const tf::Value rules = empty_set ? Rules({}) : NoRules();
    Step made = h.Create(kType, Config(rules, "plain"));
    ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
    EXPECT_EQ(Attr(made.value, "rules"), rules);
    EXPECT_EQ(h.fake.api.Requests("DELETE", kRules + "/def-4").size(), 1u);
    EXPECT_EQ(h.fake.api.Requests("DELETE", kRules + "/def-6").size(), 1u);
    EXPECT_TRUE(h.fake.api.Requests("POST", kRules).empty());
    EXPECT_EQ(Json::parse(h.fake.api.Requests("POST", kGroups).at(0).body)["security_group"]["description"], "plain");
  }
}

// Every step after the group exists keeps it in state when it fails.
TEST_F(SecurityGroupTest, CreateStepFailuresNameTheirStepAndTrackTheGroupOnceMade) {
  const fakes::Answer refused{400, R"({"NeutronError":{"message":"Invalid input"}})"};
  struct Case {
    const char* summary;
    std::function<void(fakes::Server&)> fail;
    std::size_t rule_posts;
  } cases[] = {
      {"Error creating security group", [&](fakes::Server& s) { s.On("POST", kGroups, refused); }, 0},
      {"Error reading security group after create",
       [&](fakes::Server& s) {
         s.Reset();
         s.Queue("GET", kGroup, refused);  // ahead of the answers below
         CreateRoutes({kSSH});
       },
       0},
      {"Error deleting a default security-group rule", [&](fakes::Server& s) { s.On("DELETE", kRules + "/def-4", refused); }, 0},
      {"Error creating a security-group rule", [&](fakes::Server& s) { s.On("POST", kRules, refused); }, 1},
      {"Error reading security group after rule creation", [&](fakes::Server& s) { s.On("GET", kGroup, refused); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.summary);
    h.fake.api.Reset();
    CreateRoutes({kSSH});
    c.fail(h.fake.api);
    Step made = h.Create(kType, Config(Rules({SSH(), Ping()})));
    ASSERT_THAT(Summaries(made.diags), ElementsAre(c.summary));
    // A refused rule is named: the first in the plan's order, the ping rule.
    EXPECT_EQ(made.diags[0].detail, std::string(c.rule_posts == 1 ? "The rule ingress IPv4 icmp was not created: " : "") +
                                        "Invalid input (HTTP 400)");
    if (c.summary == std::string("Error creating security group")) {
      EXPECT_TRUE(made.value.IsNull());
    } else {
      ExpectTracked(h, kType, made, Str("sg1"));
    }
    // The first failure stops the steps after it.
    EXPECT_EQ(h.fake.api.Requests("POST", kRules).size(), c.rule_posts);
  }
}

TEST_F(SecurityGroupTest, UpdateSendsTheGroupOnlyWhenNameOrDescriptionDiffer) {
  struct Case {
    const char* name;
    const char* config_description;
    const char* prior_description;
    const char* new_name;
    const char* sent_description;  // nullptr: no group update
  } cases[] = {
      {"rename", "d", "d", "web2", "d"},
      {"new description", "e", "d", "web", "e"},
      // A rename marks an unset description unknown, which differs from the state's.
      {"rename with the description unset", nullptr, "", "web2", ""},
      {"only the rules change", "d", "d", "web", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.fake.api.Reset();
    const bool rules_change = c.sent_description == nullptr;
    h.fake.api.On("PUT", kGroup, {200, "{}"});
    h.fake.api.Queue("GET", kGroup, {200, GroupAnswer({kSSH}, "web", c.prior_description)});
    h.fake.api.On("GET", kGroup, {200, GroupAnswer(rules_change ? std::vector<Json>{kSSH, kPing} : std::vector<Json>{kSSH}, c.new_name,
                                                   c.sent_description ? c.sent_description : c.prior_description)});
    h.fake.api.On("POST", kRules, {201, Json{{"security_group_rule", kPing}}.dump()});
    const tf::Value prior = State(Rules({Stored(SSH())}), c.prior_description);
    Step up = Change(prior, Config(rules_change ? Rules({SSH(), Ping()}) : Rules({SSH()}), c.config_description, c.new_name));
    ASSERT_FALSE(up.diags.HasError()) << up.diags.String();
    EXPECT_EQ(Attr(up.value, "name"), Str(c.new_name));
    EXPECT_EQ(Attr(up.value, "id"), Str("sg1"));
    auto sent = h.fake.api.Requests("PUT", kGroup);
    if (c.sent_description) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(Json::parse(sent[0].body),
                (Json{{"security_group", {{"name", c.new_name}, {"description", c.sent_description}}}}));
    } else {
      EXPECT_TRUE(sent.empty());
    }
    EXPECT_EQ(RuleCalls().size(), rules_change ? 1u : 0u);  // the diff finds nothing else
    EXPECT_EQ(h.fake.api.Requests("GET", kGroup).size(), 2u);
  }
}

// The platform holds an out-of-band rule, a rule whose protocol differs in case only, and a rule
// that is wanted as it is: the first two go, the configured ones come, the last is left alone.
TEST_F(SecurityGroupTest, UpdateDeletesWhatIsNotWantedAndCreatesWhatIsMissing) {
  const Json http = PlatformRule("r-http", "ingress", "IPv4", "tcp", 80, 80);
  const Json dns = PlatformRule("r-dns", "ingress", "IPv4", "udp", 53, 53);
  // The same protocol by its number: another text, so another rule to this resource.
  const Json http_upper = PlatformRule("r-new", "ingress", "IPv4", "6", 80, 80);
  const Json egress = PlatformRule("r-eg", "egress", "IPv4");
  h.fake.api.Queue("GET", kGroup, {200, GroupAnswer({http, kPing, dns}, "web", "d")});
  h.fake.api.On("GET", kGroup, {200, GroupAnswer({kPing, http_upper, egress}, "web", "d")});
  h.fake.api.On("DELETE", kRules + "/r-http", {204});
  h.fake.api.On("DELETE", kRules + "/r-dns", {404, R"({"NeutronError":{"message":"gone"}})"});
  h.fake.api.Queue("POST", kRules, {201, Json{{"security_group_rule", http_upper}}.dump()});
  h.fake.api.On("POST", kRules, {201, Json{{"security_group_rule", egress}}.dump()});

  const tf::Value http_rule = Rule({{"direction", Str("ingress")}, {"protocol", Str("tcp")},
                                    {"port_range_min", tf::Value::Number(80)}, {"port_range_max", tf::Value::Number(80)}});
  const tf::Value udp_rule = Rule({{"direction", Str("ingress")}, {"protocol", Str("udp")},
                                   {"port_range_min", tf::Value::Number(53)}, {"port_range_max", tf::Value::Number(53)}});
  const tf::Value upper = Rule({{"direction", Str("ingress")}, {"protocol", Str("6")},
                                {"port_range_min", tf::Value::Number(80)}, {"port_range_max", tf::Value::Number(80)}});
  const tf::Value out = Rule({{"direction", Str("egress")}});  // keyed with the default ethertype
  const tf::Value prior = State(Rules({Stored(http_rule), Stored(Ping()), Stored(udp_rule)}), "d");
  Step up = Change(prior, Config(Rules({upper, Ping(), out}), "d"));
  ASSERT_FALSE(up.diags.HasError()) << up.diags.String();
  EXPECT_EQ(Attr(up.value, "rules"), Rules({Stored(Ping()), Stored(upper), Stored(out)}));

  // The rule that cannot be taken for one that goes comes first; the deletions next; last the
  // rule the service would take for the tcp rule that goes (the same protocol by its number).
  std::vector<std::string> calls;
  for (const fakes::Recorded& r : RuleCalls())
    calls.push_back(r.method == "POST" ? "POST " + Json::parse(r.body)["security_group_rule"]["direction"].get<std::string>() +
                                             " " + Json::parse(r.body)["security_group_rule"].value("protocol", "any")
                                       : r.method + " " + r.path.substr(kRules.size()));
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0], "POST egress any");
  EXPECT_THAT(std::vector<std::string>(calls.begin() + 1, calls.begin() + 3), UnorderedElementsAre("DELETE /r-http", "DELETE /r-dns"));
  EXPECT_EQ(calls[3], "POST ingress 6");
  EXPECT_TRUE(h.fake.api.Requests("PUT", kGroup).empty());
}

// The platform cannot edit a rule: a rule whose description changed is removed and created
// with the new text, so that the platform holds what the state says; and a description changed
// outside shows in the read, so the next plan puts it back.
TEST_F(SecurityGroupTest, ADescriptionChangeReplacesTheRule) {
  const Json ssh_old = PlatformRule("r-ssh", "ingress", "IPv4", "tcp", 22, 22, "10.0.0.0/8", "old");
  struct Case {
    const char* name;
    const char* wanted;  // nullptr: removed from the configuration
    std::string sent;    // the new rule's description as sent ("" is left out)
  } cases[] = {{"changed", "new", "new"}, {"removed", nullptr, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json ssh_new = PlatformRule("r-ssh2", "ingress", "IPv4", "tcp", 22, 22, "10.0.0.0/8", c.sent);
    h.fake.api.Reset();
    h.fake.api.Queue("GET", kGroup, {200, GroupAnswer({ssh_old}, "web", "d")});
    h.fake.api.On("GET", kGroup, {200, GroupAnswer({ssh_new}, "web", "d")});
    h.fake.api.On("DELETE", kRules + "/r-ssh", {204});
    h.fake.api.On("POST", kRules, {201, Json{{"security_group_rule", ssh_new}}.dump()});
    const tf::Value prior = State(Rules({Stored(SSH("old"))}), "d");
    Step up = Change(prior, Config(Rules({SSH(c.wanted)}), "d"));
    ASSERT_FALSE(up.diags.HasError()) << up.diags.String();
    EXPECT_EQ(Attr(up.value, "rules"), Rules({Stored(SSH(c.wanted))}));
    auto calls = RuleCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].method + " " + calls[0].path, "DELETE " + kRules + "/r-ssh");  // first: the platform
    EXPECT_EQ(calls[1].method, "POST");                                              // refuses a second alike
    EXPECT_EQ(Json::parse(calls[1].body)["security_group_rule"].value("description", ""), c.sent);
    Step read = h.Read(kType, up.value);
    ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
    EXPECT_EQ(read.value, up.value);
  }

  // Changed outside: the read shows the platform's text.
  h.fake.api.Reset();
  h.fake.api.On("GET", kGroup, {200, GroupAnswer({ssh_old}, "web", "d")});
  Step read = h.Read(kType, State(Rules({Stored(SSH("mine"))}), "d"));
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  EXPECT_EQ(Attr(read.value, "rules"), Rules({Stored(SSH("old"))}));
}

// Two platform rules alike (made outside): one stands for the configured rule, the other goes.
TEST_F(SecurityGroupTest, ASecondPlatformRuleAlikeIsRemoved) {
  const Json twin = PlatformRule("r-ssh-twin", "ingress", "IPv4", "tcp", 22, 22, "10.0.0.0/8");
  h.fake.api.Queue("GET", kGroup, {200, GroupAnswer({kSSH, twin}, "web", "d")});
  h.fake.api.On("GET", kGroup, {200, GroupAnswer({kSSH}, "web", "d")});
  h.fake.api.On("DELETE", kRules + "/r-ssh-twin", {204});
  const tf::Value prior = State(Rules({Stored(SSH()), Stored(Ping())}), "d");
  Step up = Change(prior, Config(Rules({SSH()}), "d"));
  ASSERT_FALSE(up.diags.HasError()) << up.diags.String();
  auto calls = RuleCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method + " " + calls[0].path, "DELETE " + kRules + "/r-ssh-twin");
  EXPECT_EQ(Attr(up.value, "rules"), Rules({Stored(SSH())}));
}

TEST_F(SecurityGroupTest, RemovingTheRulesAttributeDeletesEveryRule) {
  h.fake.api.Queue("GET", kGroup, {200, GroupAnswer({kSSH, kPing}, "web", "d")});
  h.fake.api.On("GET", kGroup, {200, GroupAnswer({}, "web", "d")});
  h.fake.api.On("DELETE", kRules + "/r-ssh", {204});
  h.fake.api.On("DELETE", kRules + "/r-ping", {204});
  Step up = Change(State(Rules({Stored(SSH()), Stored(Ping())}), "d"), Config(NoRules(), "d"));
  ASSERT_FALSE(up.diags.HasError()) << up.diags.String();
  EXPECT_TRUE(Attr(up.value, "rules").IsNull());
  EXPECT_EQ(RuleCalls().size(), 2u);
  EXPECT_TRUE(h.fake.api.Requests("POST", kRules).empty());
}

// Ping goes, SSH comes: SSH is created, the group's name sent, ping deleted. Each failing step
// names itself; a create refused with 409 is tried again once the rules that go are gone.
TEST_F(SecurityGroupTest, UpdateStepFailuresNameTheirStep) {
  const fakes::Answer refused{409, R"({"NeutronError":{"message":"In use"}})"};
  const fakes::Answer ping{200, GroupAnswer({kPing}, "web", "d")};
  struct Case {
    const char* summary;
    std::function<void(fakes::Server&)> fail;
    const char* detail;
  } cases[] = {
      {"Error reading security group for the rule diff", [&](fakes::Server& s) { s.Queue("GET", kGroup, refused); },
       "In use (HTTP 409)"},
      {"Error creating a security-group rule", [&](fakes::Server& s) { s.On("POST", kRules, refused); },
       "The rule ingress IPv4 tcp 22-22 from 10.0.0.0/8 was not created: In use (HTTP 409)\n\nThe rules that go "
       "were removed before it"},
      {"Error updating security group", [&](fakes::Server& s) { s.On("PUT", kGroup, refused); }, "In use (HTTP 409)"},
      {"Error deleting a security-group rule", [&](fakes::Server& s) { s.On("DELETE", kRules + "/r-ping", refused); },
       "In use (HTTP 409)"},
      {"Error reading security group after update",
       [&](fakes::Server& s) {
         s.Queue("GET", kGroup, ping);
         s.On("GET", kGroup, refused);
       },
       "In use (HTTP 409)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.summary);
    h.fake.api.Reset();
    h.fake.api.On("PUT", kGroup, {200, "{}"});
    h.fake.api.On("GET", kGroup, ping);
    h.fake.api.On("DELETE", kRules + "/r-ping", {204});
    h.fake.api.On("DELETE", kRules + "/r-ssh", {204});
    h.fake.api.On("POST", kRules, {201, Json{{"security_group_rule", kSSH}}.dump()});
    c.fail(h.fake.api);
    Step up = Change(State(Rules({Stored(Ping())}), "d"), Config(Rules({SSH()}), "e"));
    ASSERT_THAT(Summaries(up.diags), ElementsAre(c.summary));
    EXPECT_THAT(up.diags[0].detail, ::testing::StartsWith(c.detail));
  }
}

// What an update that fails part-way leaves in state. Before any rule was deleted, the rules it
// created are taken back and the prior state holds; a rule that cannot be taken back, or a
// failure after a deletion, is recorded: as the platform reads, or, when that read fails too,
// as the update left the group.
TEST_F(SecurityGroupTest, AnUpdateThatFailsPartWayLeavesAStateThatHolds) {
  const fakes::Answer refused{409, R"({"NeutronError":{"message":"In use"}})"};
  const fakes::Answer ping{200, GroupAnswer({kPing}, "web", "d")};
  const tf::Value prior = State(Rules({Stored(Ping())}), "d");
  struct Case {
    const char* name;
    std::function<void(fakes::Server&)> fail;
    std::optional<tf::Value> rules;  // nullopt: the prior state is kept
    std::size_t ssh_deletes;         // tries to take the created SSH rule back
  } cases[] = {
      {"the group update fails", [&](fakes::Server& s) { s.On("PUT", kGroup, refused); }, std::nullopt, 1},
      {"the group update fails and the new rule cannot be taken back",
       [&](fakes::Server& s) {
         s.On("PUT", kGroup, refused);
         s.On("DELETE", kRules + "/r-ssh", refused);
         s.On("GET", kGroup, {200, GroupAnswer({kPing, kSSH}, "web", "d")});
       },
       Rules({Stored(Ping()), Stored(SSH())}), 1},
      {"a deletion fails",
       [&](fakes::Server& s) {
         s.On("DELETE", kRules + "/r-ping", refused);
         s.On("GET", kGroup, {200, GroupAnswer({kPing, kSSH}, "web", "e")});
       },
       Rules({Stored(Ping()), Stored(SSH())}), 0},
      {"a deletion fails and so does the read after it",
       [&](fakes::Server& s) {
         s.On("DELETE", kRules + "/r-ping", refused);
         s.On("GET", kGroup, refused);
       },
       Rules({Stored(Ping()), Stored(SSH())}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.fake.api.Reset();
    h.fake.api.On("PUT", kGroup, {200, "{}"});
    h.fake.api.Queue("GET", kGroup, ping);
    h.fake.api.On("GET", kGroup, ping);
    h.fake.api.On("DELETE", kRules + "/r-ping", {204});
    h.fake.api.On("DELETE", kRules + "/r-ssh", {204});
    h.fake.api.On("POST", kRules, {201, Json{{"security_group_rule", kSSH}}.dump()});
    c.fail(h.fake.api);
    Step up = Change(prior, Config(Rules({SSH()}), "e"));
    ASSERT_TRUE(up.diags.HasError());
    if (c.rules) {
      EXPECT_EQ(Attr(up.value, "rules"), *c.rules);
      EXPECT_EQ(Attr(up.value, "id"), Str("sg1"));
    } else {
      EXPECT_EQ(up.value, prior);
    }
    EXPECT_EQ(h.fake.api.Requests("DELETE", kRules + "/r-ssh").size(), c.ssh_deletes);
  }
}

TEST_F(SecurityGroupTest, ReadCopiesThePlatformAndRemovesAGoneGroup) {
  // An out-of-band rule comes into state; an empty project keeps the state's; a null
  // description stays null while the platform reports none.
  h.fake.api.On("GET", kGroup, {200, GroupAnswer({kSSH, kPing}, "renamed", "", "")});
  Step read = h.Read(kType, State(Rules({Stored(SSH())}), nullptr));
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  EXPECT_EQ(Attr(read.value, "name"), Str("renamed"));
  EXPECT_TRUE(Attr(read.value, "description").IsNull());
  EXPECT_EQ(Attr(read.value, "project_id"), Str("p1"));
  EXPECT_EQ(Attr(read.value, "rules"), Rules({Stored(SSH()), Stored(Ping())}));

  // Unset rules stay unset while the group has none.
  h.fake.api.On("GET", kGroup, {200, GroupAnswer({}, "web", "d")});
  EXPECT_TRUE(Attr(h.Read(kType, State(NoRules(), "d")).value, "rules").IsNull());

  h.fake.api.On("GET", kGroup, {500, R"({"NeutronError":{"message":"down"}})"});
  Step failed = h.Read(kType, State(NoRules()));
  ASSERT_THAT(Summaries(failed.diags), ElementsAre("Error reading security group"));
  EXPECT_EQ(failed.diags[0].detail, "down (HTTP 500)");

  h.fake.api.On("GET", kGroup, {404, R"({"NeutronError":{"message":"not found"}})"});
  Step gone = h.Read(kType, State(NoRules()));
  EXPECT_TRUE(gone.diags.Empty()) << gone.diags.String();
  EXPECT_TRUE(gone.value.IsNull());
}

TEST_F(SecurityGroupTest, DeleteRemovesTheGroupAloneAndTakesAGoneOneAsDone) {
  struct Case {
    int status;
    bool error;
  } cases[] = {{204, false}, {404, false}, {409, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    h.fake.api.Reset();
    h.fake.api.On("DELETE", kGroup, {c.status, c.status >= 400 ? R"({"NeutronError":{"message":"no"}})" : ""});
    Step del = h.Destroy(kType, State(Rules({Stored(SSH())})));
    EXPECT_EQ(Summaries(del.diags), c.error ? std::vector<std::string>{"Error deleting security group"}
                                            : std::vector<std::string>{});
    EXPECT_TRUE(RuleCalls().empty());
  }
}

TEST_F(SecurityGroupTest, ImportFillsEverythingFromThePlatform) {
  struct Case {
    const char* platform_description;
    const char* state_description;  // nullptr: null
  } cases[] = {{"managed", "managed"}, {"", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platform_description);
    h.fake.api.On("GET", kGroup, {200, GroupAnswer({kSSH}, "web", c.platform_description)});
    Step imported = h.Import(kType, "sg1");
    ASSERT_FALSE(imported.diags.HasError()) << imported.diags.String();
    EXPECT_EQ(Attr(imported.value, "id"), Str("sg1"));
    Step read = h.Read(kType, imported.value);
    ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
    EXPECT_EQ(read.value, State(Rules({Stored(SSH())}), c.state_description));
  }
}

// A rule text written as "" (protocol, remote range, remote group, description) is sent as none
// and reported as none: the rule keeps its "" in state, the host takes the result, and neither a
// refresh nor the next plan changes anything. Against the networking fake with memory.
TEST(SecurityGroupEmptyTexts, AreKeptAsWrittenAndPlanNothingAfterTheApply) {
  Harness h;
  ASSERT_FALSE(h.Configure().HasError());
  e2e::SecurityGroupStore store{h.fake.api};
  const tf::Type t = h.ResourceSchema(kType).ValueType();
  const tf::Type rule = t.Attributes()[*t.AttributeIndex("rules")].second.Elem();
  struct Case {
    const char* attr;
    std::vector<std::pair<std::string, tf::Value>> extra;
  } cases[] = {
      {"protocol", {}},
      {"remote_ip_prefix", {{"protocol", Str("tcp")}, {"port_range_min", tf::Value::Number(22)},
                            {"port_range_max", tf::Value::Number(22)}}},
      {"remote_group_id", {{"protocol", Str("udp")}}},
      {"description", {{"protocol", Str("icmp")}}},
  };
  int group = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attr);
    auto attrs = c.extra;
    attrs.emplace_back("direction", Str("ingress"));
    attrs.emplace_back(c.attr, Str(""));
    const tf::Value config = h.ResourceConfig(
        kType, {{"name", Str("web")}, {"rules", tf::Value::Set(rule, {tf::Value::ObjectFrom(rule, attrs)})}});
    ASSERT_TRUE(ValidateConfig(h, kType, config).Empty());
    Step made = h.Create(kType, config);
    ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
    const Json stored = store.Group("sg-" + std::to_string(++group))["security_group_rules"];
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_TRUE(stored[0][c.attr].is_null() || stored[0][c.attr] == "") << stored.dump();
    const tf::Value rules = Attr(made.value, "rules");
    ASSERT_EQ(rules.Length(), 1u);
    EXPECT_EQ(Attr(rules.Elements()[0], c.attr), Str(""));

    Step read = h.Read(kType, made.value);
    ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
    EXPECT_EQ(read.value, made.value);
    Step again = h.Plan(kType, read.value, config);
    ASSERT_FALSE(again.diags.HasError()) << again.diags.String();
    EXPECT_EQ(again.value, read.value) << "the plan after the apply is not empty";
  }
}

}  // namespace
}  // namespace ze5::provider::testing
