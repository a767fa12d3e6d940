// Values the platform refuses fail the host's road at validation or at plan, before any call, and
// the object stays as it was: a network whose new range has host bits set (the replacement would
// delete the network first), a rule port outside 0-65535 or an empty port range (the update
// deletes the old rule first), numbers above what the platform counts in 32 bits, an empty
// autoscaling range, the load balancer's three checks. Values the provider refuses on purpose
// although the platform would take them (stored otherwise, so plans would loop) are refused at
// plan for a new value only: a state that already holds one plans nothing. A change that only
// the object at hand cannot make (a shrink, a change of a DNS zone) depends on the state: the
// plan warns, the apply refuses it with no call, and a new object takes the value.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "data_store.h"
#include "dns_store.h"
#include "harness.h"
#include "loadbalancer_store.h"
#include "network_store.h"
#include "security_group_store.h"

namespace ze5::provider::testing {
namespace {

using ::testing::IsEmpty;

tf::Value Num(std::int64_t n) { return tf::Value::Number(n); }

// `obj` with its attribute `name` set to `v`, as an earlier version could have written a state.
tf::Value With(const tf::Value& obj, const char* name, tf::Value v) {
  std::vector<tf::Value> elems = obj.Elements();
  elems[*obj.type().AttributeIndex(name)] = std::move(v);
  return obj.WithElements(std::move(elems));
}

struct Row {
  const char* name;
  tf::Value config;    // the configuration with the refused value or change
  std::string path;    // the attribute the refusal names
  std::string detail;  // the refusal's text (a part of it, where it is long)
};

class RefusedAtPlanTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(h.Configure().HasError()); }

  tf::Type Elem(const std::string& type, const char* attr) const {
    tf::Type t = h.ResourceSchema(type).Find(attr)->ValueType();
    return t.IsCollection() ? t.Elem() : t;
  }
  tf::Value SetOf(const std::string& type, const char* attr, const std::vector<Attrs>& elems) const {
    std::vector<tf::Value> out;
    for (const Attrs& a : elems) out.push_back(tf::Value::ObjectFrom(Elem(type, attr), a));
    return tf::Value::Set(Elem(type, attr), out);
  }
  tf::Value Object(const std::string& type, const char* attr, Attrs attrs) const {
    return tf::Value::ObjectFrom(Elem(type, attr), std::move(attrs));
  }
  tf::Value Null(const std::string& type) const { return tf::Value::Null(h.ResourceSchema(type).ValueType()); }

  // Each row, from `prior` (null: a create) along the host's road, fails with its one error and
  // sends no call; `intact` says whether the platform still holds the object as it was.
  void ExpectRefused(const std::string& type, const tf::Value& prior, const std::vector<Row>& rows,
                     const std::function<bool()>& intact = [] { return true; }) {
    for (const Row& r : rows) {
      SCOPED_TRACE(type + ": " + r.name);
      const std::size_t mark = h.fake.api.Requests().size();
      const tf::Diagnostics d = HostApply(h, type, prior, r.config);
      EXPECT_EQ(h.fake.api.Requests().size(), mark) << "a call was sent";
      EXPECT_TRUE(intact());
      ASSERT_EQ(d.Size(), 1u) << d.String();
      EXPECT_EQ(d[0].severity, tf::Severity::Error);
      EXPECT_THAT(d[0].detail, ::testing::HasSubstr(r.detail));
      ASSERT_TRUE(d[0].path.has_value()) << d[0].summary;
      EXPECT_EQ(d[0].path->String(), r.path);
    }
  }

  // Each row, from `prior`, plans an in-place update with one warning on the row's attribute, and
  // its apply fails with the one error the row names, sending no call.
  void ExpectRefusedAtApply(const std::string& type, const tf::Value& prior, const std::vector<Row>& rows,
                            const std::function<bool()>& intact) {
    for (const Row& r : rows) {
      SCOPED_TRACE(type + ": " + r.name);
      const std::size_t mark = h.fake.api.Requests().size();
      const tf::Diagnostics checked = ValidateConfig(h, type, r.config);
      ASSERT_TRUE(checked.Empty()) << checked.String();
      std::vector<tf::Path> replace;
      const Step plan = h.Plan(type, prior, r.config, &replace);
      ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
      EXPECT_TRUE(replace.empty());
      ASSERT_EQ(plan.diags.Size(), 1u) << plan.diags.String();
      EXPECT_EQ(plan.diags[0].severity, tf::Severity::Warning);
      EXPECT_EQ(plan.diags[0].path->String(), r.path);
      EXPECT_THAT(plan.diags[0].detail, ::testing::HasSubstr(r.detail));
      EXPECT_THAT(plan.diags[0].detail, ::testing::HasSubstr("refuses it before sending any request"));
      const Step applied = h.Apply(type, prior, plan.value, r.config);
      const tf::Diagnostics& d = applied.diags;
      EXPECT_EQ(h.fake.api.Requests().size(), mark) << "a call was sent";
      EXPECT_EQ(applied.value, prior) << "the state moved";
      EXPECT_TRUE(intact());
      ASSERT_EQ(d.Size(), 1u) << d.String();
      EXPECT_EQ(d[0].severity, tf::Severity::Error);
      EXPECT_THAT(d[0].detail, ::testing::HasSubstr(r.detail));
      ASSERT_TRUE(d[0].path.has_value()) << d[0].summary;
      EXPECT_EQ(d[0].path->String(), r.path);
    }
  }

  // A plan from `state` to `config` that changes nothing.
  void ExpectEmptyPlan(const std::string& type, const tf::Value& state, const tf::Value& config) {
    const tf::Diagnostics checked = ValidateConfig(h, type, config);
    ASSERT_TRUE(checked.Empty()) << checked.String();
    std::vector<tf::Path> replace;
    const Step plan = h.Plan(type, state, config, &replace);
    ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
    EXPECT_TRUE(replace.empty());
    EXPECT_EQ(plan.value, state);
  }

  Harness h;
};

TEST_F(RefusedAtPlanTest, ANetworkRangeWithHostBitsSetDeletesNothing) {
  const std::string type = "ze5_network";
  e2e::NetworkStore nets{h.fake.api};
  auto config = [&](const char* cidr) { return h.ResourceConfig(type, {{"name", Str("app")}, {"cidr", Str(cidr)}}); };
  const Step made = h.Create(type, config("10.0.1.0/24"));
  ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
  const std::string id = Attr(made.value, "id").AsString();
  const std::string form = "Attribute cidr must name a network, with no bit set beyond the prefix length";
  ExpectRefused(type, made.value,
                {{"10.0.2.5/24", config("10.0.2.5/24"), "cidr", form + " (the network of this range is \"10.0.2.0/24\"), got: \"10.0.2.5/24\""},
                 {"10.0.2.1/31", config("10.0.2.1/31"), "cidr", "(the network of this range is \"10.0.2.0/31\")"},
                 {"0.0.0.1/0", config("0.0.0.1/0"), "cidr", "(the network of this range is \"0.0.0.0/0\")"}},
                [&] { return !nets.Network(id).is_null() && nets.Network(id)["subnets"].size() == 1; });
  // A network range in its own form replaces the network in one apply.
  EXPECT_FALSE(HostApply(h, type, made.value, config("10.0.2.0/24")).HasError());
}

TEST_F(RefusedAtPlanTest, RulePortsOutsideTheirRangeOrInTheWrongOrderKeepTheRule) {
  const std::string type = "ze5_security_group";
  e2e::SecurityGroupStore groups{h.fake.api};
  auto config = [&](const char* protocol, std::int64_t min, std::int64_t max) {
    return h.ResourceConfig(
        type, {{"name", Str("web")},
               {"rules", SetOf(type, "rules", {{{"direction", Str("ingress")}, {"protocol", Str(protocol)},
                                                {"port_range_min", Num(min)}, {"port_range_max", Num(max)}}})}});
  };
  const Step made = h.Create(type, config("tcp", 22, 22));
  ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
  const std::string id = Attr(made.value, "id").AsString();
  auto intact = [&] {
    const auto rules = groups.Group(id)["security_group_rules"];
    return rules.size() == 1 && rules[0]["protocol"] == "tcp" && rules[0]["port_range_min"] == 22;
  };
  ExpectRefused(type, made.value,
                {{"a port above 65535", config("tcp", 22, 70000), "rules.port_range_max",
                  "Attribute rules.port_range_max value must be between 0 and 65535, got: 70000"},
                 {"a negative port", config("tcp", -1, 22), "rules.port_range_min",
                  "Attribute rules.port_range_min value must be between 0 and 65535, got: -1"},
                 {"min above max", config("tcp", 2222, 22), "rules.port_range_max",
                  "port_range_min 2222 lies above port_range_max 22: a tcp rule admits the ports from the first to "
                  "the last"},
                 {"min above max for udp by number", config("17", 53, 52), "rules.port_range_max",
                  "port_range_min 53 lies above port_range_max 52"},
                 {"a protocol number above 255", config("256", 22, 22), "rules.protocol",
                  "Attribute rules.protocol must be a protocol name or a protocol number from 0 to 255, got: \"256\""},
                 {"a name the service does not know", config("http", 22, 22), "rules.protocol",
                  "must be a protocol name the networking service knows"},
                 {"ports on gre", config("gre", 22, 22), "rules.port_range_min", "a gre rule takes no ports"},
                 {"ports on vrrp by its number", config("112", 22, 22), "rules.port_range_min", "a 112 rule takes no ports"},
                 {"ports on any protocol", config("", 22, 22), "rules.port_range_min",
                  "a rule for any protocol takes no ports"},
                 {"a protocol name in capitals for a new rule", config("TCP", 22, 23), "rules.protocol",
                  "Attribute rules.protocol must be written in lower case, as the networking service stores it, got: "
                  "\"TCP\""}},
                intact);
}

// The rule checks judge a new rule only: a state that holds a rule the service took (a protocol
// name the provider does not list, ports on it) plans nothing when the configuration holds it too,
// and a change of another rule beside it is judged alone.
TEST_F(RefusedAtPlanTest, ARuleTheStateHoldsIsNotJudged) {
  const std::string type = "ze5_security_group";
  e2e::SecurityGroupStore groups{h.fake.api};
  const Attrs held = {{"direction", Str("ingress")}, {"ethertype", Str("IPv4")}, {"protocol", Str("mpls-in-ip")},
                      {"port_range_min", Num(7)}, {"port_range_max", Num(7)}};
  const Attrs ping = {{"direction", Str("ingress")}, {"ethertype", Str("IPv4")}, {"protocol", Str("icmp")}};
  auto config = [&](std::vector<Attrs> rules) {
    return h.ResourceConfig(type, {{"name", Str("web")}, {"rules", SetOf(type, "rules", rules)}});
  };
  const tf::Value state = h.ResourceConfig(
      type, {{"id", Str("sg-1")}, {"name", Str("web")}, {"description", Str("")}, {"project_id", Str("p1")},
             {"rules", SetOf(type, "rules", {held})}});
  ExpectEmptyPlan(type, state, config({held}));
  const Step plan = h.Plan(type, state, config({held, ping}));
  EXPECT_FALSE(plan.diags.HasError()) << plan.diags.String();
}

// The provider refuses a new listener protocol the driver does not balance, or a spelling the
// service would store otherwise; a listener the state already holds in such a spelling (the
// service took it) plans nothing and destroys.
TEST_F(RefusedAtPlanTest, AListenerProtocolIsJudgedOnlyWhenNew) {
  const std::string type = "ze5_loadbalancer";
  e2e::LoadBalancerStore lbs{h.fake.api, 0};
  e2e::SecurityGroupStore groups{h.fake.api};
  auto config = [&](const char* protocol) {
    return h.ResourceConfig(type, {{"name", Str("web")},
                                   {"vip_subnet_id", Str("subnet-1")},
                                   {"listeners", SetOf(type, "listeners", {{{"protocol", Str(protocol)}, {"port", Num(80)}}})}});
  };
  const Step made = h.Create(type, config("TCP"));
  ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
  const std::string protocols = "Attribute listeners.protocol value must be one of: \"TCP\", \"UDP\", \"SCTP\", got: ";
  ExpectRefused(type, made.value,
                {{"lower case", config("tcp"), "listeners.protocol", protocols + "\"tcp\""},
                 {"a layer-7 protocol", config("HTTP"), "listeners.protocol", protocols + "\"HTTP\""},
                 {"no name at all", config("T C P"), "listeners.protocol",
                  "Attribute listeners.protocol must be a protocol name, got: \"T C P\""}},
                [&] { return lbs.ListenerKeys("lb-1") == std::vector<std::string>{"TCP|80"}; });
  // As an earlier version could have written it: the listener in lower case.
  const tf::Value held =
      With(made.value, "listeners", SetOf(type, "listeners", {{{"protocol", Str("tcp")}, {"port", Num(80)}}}));
  ExpectEmptyPlan(type, held, config("tcp"));
  EXPECT_FALSE(h.Destroy(type, held).diags.HasError());
}

TEST_F(RefusedAtPlanTest, TheLoadBalancersThreeChecksFailThePlanWithNoCall) {
  const std::string type = "ze5_loadbalancer";
  e2e::LoadBalancerStore lbs{h.fake.api, 0};
  e2e::SecurityGroupStore groups{h.fake.api};
  const Attrs base = {{"name", Str("web")}, {"vip_subnet_id", Str("subnet-1")}};
  auto listeners = [&](std::vector<std::pair<const char*, std::int64_t>> l) {
    std::vector<Attrs> out;
    for (auto [p, port] : l) out.push_back({{"protocol", p ? Str(p) : tf::Value()}, {"port", Num(port)}});
    return SetOf(type, "listeners", out);
  };
  const tf::Value members = SetOf(type, "members", {{{"address", Str("10.0.0.11")}, {"port", Num(8080)}}});
  auto config = [&](Attrs extra) { return h.ResourceConfig(type, WithAttributes(base, extra)); };
  const std::vector<Row> rows = {
      {"internet_facing with a UDP listener",
       config({{"internet_facing", tf::Value::Bool(true)}, {"listeners", listeners({{nullptr, 443}, {"UDP", 53}})}}),
       "internet_facing", "internet_facing cannot publish a UDP listener"},
      {"internet_facing without a listener", config({{"internet_facing", tf::Value::Bool(true)}}), "internet_facing",
       "internet_facing needs at least one TCP listener"},
      {"members without a listener", config({{"members", members}}), "members",
       "A member is only reachable through a listener's pool"},
      {"max_retries 11",
       config({{"listeners", listeners({{"TCP", 80}})},
               {"health_monitor", Object(type, "health_monitor", {{"max_retries", Num(11)}})}}),
       "health_monitor", "health_monitor.max_retries must be within 1-10"},
  };
  ExpectRefused(type, Null(type), rows);
  const Step made = h.Create(type, config({{"listeners", listeners({{"TCP", 80}})}, {"members", members}}));
  ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
  ExpectRefused(type, made.value, rows, [&] { return lbs.ListenerKeys("lb-1") == std::vector<std::string>{"TCP|80"}; });

  // What is still unknown at validation is judged at apply; a listener's unset protocol is TCP.
  const tf::Value unknown_listeners = tf::Value::Unknown(h.ResourceSchema(type).Find("listeners")->ValueType());
  for (const tf::Value& c :
       {config({{"members", members}, {"listeners", unknown_listeners}}),
        config({{"internet_facing", tf::Value::Unknown(tf::Type::Bool())}, {"listeners", listeners({{"UDP", 53}})}}),
        config({{"internet_facing", tf::Value::Bool(true)}, {"listeners", listeners({{nullptr, 443}})}}),
        config({{"listeners", listeners({{"TCP", 80}})},
                {"health_monitor", Object(type, "health_monitor", {{"enabled", tf::Value::Unknown(tf::Type::Bool())},
                                                                    {"max_retries", Num(11)}})}})}) {
    const tf::Diagnostics d = ValidateConfig(h, type, c);
    EXPECT_TRUE(d.Empty()) << d.String();
  }
}

TEST_F(RefusedAtPlanTest, NumbersThePlatformCountsIn32BitsAreRefusedAtValidation) {
  const std::int64_t big = 2147483648;
  auto database = [&](Attrs extra) {
    return h.ResourceConfig("ze5_database",
                            WithAttributes({{"engine", Str("postgres")}, {"name", Str("main")}, {"size_gb", Num(10)}}, extra));
  };
  const Attrs record = {{"zone_id", Str("z-1")}, {"name", Str("www")}, {"type", Str("A")},
                        {"records", tf::Value::List(tf::Type::String(), {Str("192.0.2.1")})}};
  struct Case {
    const char* type;
    tf::Value bad, good;
    std::string path, detail;
  };
  const std::vector<Case> cases = {
      {"ze5_database", database({{"size_gb", Num(big)}}), database({{"size_gb", Num(big - 1)}}), "size_gb",
       "Attribute size_gb value must be at most 2147483647, got: 2147483648"},
      {"ze5_database", database({{"replicas", Num(big)}}), database({{"replicas", Num(3)}}), "replicas",
       "Attribute replicas value must be at most 2147483647, got: 2147483648"},
      {"ze5_database",
       database({{"backup", Object("ze5_database", "backup", {{"enabled", tf::Value::Bool(true)}, {"retention_days", Num(big)}})}}),
       database({{"backup", Object("ze5_database", "backup", {{"enabled", tf::Value::Bool(true)}, {"retention_days", Num(30)}})}}),
       "backup.retention_days", "Attribute backup.retention_days value must be at most 2147483647, got: 2147483648"},
      {"ze5_credential", h.ResourceConfig("ze5_credential", {{"tier", Num(1)}, {"label", Str("ci")}, {"expires_in_days", Num(big)}}),
       h.ResourceConfig("ze5_credential", {{"tier", Num(1)}, {"label", Str("ci")}, {"expires_in_days", Num(365)}}),
       "expires_in_days", "Attribute expires_in_days value must be at most 2147483647, got: 2147483648"},
      {"ze5_dns_record", h.ResourceConfig("ze5_dns_record", WithAttributes(record, {{"ttl", Num(big)}})),
       h.ResourceConfig("ze5_dns_record", WithAttributes(record, {{"ttl", Num(86400)}})), "ttl",
       "Attribute ttl value must be at most 2147483647, got: 2147483648"},
      {"ze5_dns_zone", h.ResourceConfig("ze5_dns_zone", {{"name", Str("example.com")}, {"ttl", Num(big)}}),
       h.ResourceConfig("ze5_dns_zone", {{"name", Str("example.com")}, {"ttl", Num(-1)}}), "ttl",
       "Attribute ttl value must be at most 2147483647, got: 2147483648"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.path);
    const tf::Diagnostics bad = ValidateConfig(h, c.type, c.bad);
    ASSERT_EQ(bad.Size(), 1u) << bad.String();
    EXPECT_EQ(bad[0].detail, c.detail);
    EXPECT_EQ(bad[0].path->String(), c.path);
    const tf::Diagnostics good = ValidateConfig(h, c.type, c.good);
    EXPECT_TRUE(good.Empty()) << good.String();
  }
}

TEST_F(RefusedAtPlanTest, ShrinksAreRefusedByTheApplyAndEmptyRangesFailThePlan) {
  e2e::DataStore data{h.fake.api};
  auto database = [&](std::int64_t size, const char* name = "main") {
    return h.ResourceConfig("ze5_database", {{"engine", Str("postgres")}, {"name", Str(name)}, {"size_gb", Num(size)}});
  };
  const Step made = h.Create("ze5_database", database(20));
  ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
  ExpectRefusedAtApply("ze5_database", made.value,
                       {{"10 after 20", database(10), "size_gb",
                         "size_gb 20 -> 10: the platform resizes an instance only upward"}},
                       [&] { return data.Database("postgres/main")["size_gb"] == 20; });
  // The destroy that the host plans after such a plan deletes the instance all the same.
  const Step gone = h.Destroy("ze5_database", made.value);
  EXPECT_FALSE(gone.diags.HasError()) << gone.diags.String();
  EXPECT_TRUE(data.Database("postgres/main").is_null());
  // A smaller size on a new instance (the old one replaced) is no shrink.
  std::vector<tf::Path> replace;
  const Step renamed = h.Plan("ze5_database", made.value, database(10, "other"), &replace);
  EXPECT_FALSE(renamed.diags.HasError()) << renamed.diags.String();
  EXPECT_THAT(replace, ::testing::ElementsAre(tf::Path::Root("name")));

  const tf::Value volume = h.ResourceConfig("ze5_volume", {{"id", Str("v1")}, {"name", Str("data")}, {"size_gb", Num(20)},
                                                           {"volume_type", Str("ssd")}, {"availability_zone", Str("nova")},
                                                           {"status", Str("available")}, {"bootable", tf::Value::Bool(false)},
                                                           {"created_at", Str("2026-01-01T00:00:00Z")}});
  ExpectRefusedAtApply("ze5_volume", volume,
                       {{"10 after 20, renamed too",
                         h.ResourceConfig("ze5_volume", {{"name", Str("other")}, {"size_gb", Num(10)}}), "size_gb",
                         "size_gb 20 -> 10: Cinder only extends volumes"}},
                       [] { return true; });

  const Attrs asg = {{"name", Str("web")}, {"flavor", Str("m1")}, {"image", Str("img")}};
  ExpectRefused("ze5_asg", Null("ze5_asg"),
                {{"min above max", h.ResourceConfig("ze5_asg", WithAttributes(asg, {{"min", Num(5)}, {"max", Num(3)}})), "max",
                  "min 5 exceeds max 3"}});
  const tf::Diagnostics unknown = ValidateConfig(
      h, "ze5_asg", h.ResourceConfig("ze5_asg", WithAttributes(asg, {{"min", Num(5)}, {"max", tf::Value::Unknown(tf::Type::Number())}})));
  EXPECT_TRUE(unknown.Empty()) << unknown.String();
}

// The platform cannot change a zone: the plan warns of a change and the apply refuses it with no
// call (the old update reported it done and the next plan proposed it again). A ttl of 0 or less
// is the platform's, in state too.
TEST_F(RefusedAtPlanTest, AZoneChangeIsRefusedByTheApplyAndANonPositiveTTLHoldsThePlatforms) {
  const std::string type = "ze5_dns_zone";
  e2e::DNSStore dns{h.fake.api};
  auto zone = [&](Attrs extra) { return h.ResourceConfig(type, WithAttributes({{"name", Str("example.com")}}, extra)); };
  // The host holds a create's result to the configured -1; the refresh that starts every later
  // plan takes the platform's ttl.
  const Step created = h.Create(type, zone({{"ttl", Num(-1)}}));
  ASSERT_FALSE(created.diags.HasError()) << created.diags.String();
  EXPECT_EQ(dns.Zone(Attr(created.value, "id").AsString())["ttl"], 3600);
  const Step made = h.Read(type, created.value);
  ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
  EXPECT_EQ(Attr(made.value, "ttl"), Num(3600)) << "the state holds the platform's ttl";
  ExpectEmptyPlan(type, made.value, zone({{"ttl", Num(-1)}}));
  ExpectEmptyPlan(type, made.value, zone({{"ttl", Num(0)}}));
  ExpectEmptyPlan(type, made.value, zone({{"ttl", Num(3600)}}));
  const std::string id = Attr(made.value, "id").AsString();
  ExpectRefusedAtApply(type, made.value,
                {{"ttl", zone({{"ttl", Num(7200)}}), "ttl",
                  "cannot change them afterwards (ttl: 3600 in the zone, 7200 configured). Nothing was sent and the state is "
                  "unchanged."},
                 {"email", zone({{"email", Str("dns@example.com")}}), "email", "(email: \"hostmaster@"},
                 {"description", zone({{"description", Str("main")}}), "description",
                  "(description: \"\" in the zone, \"main\" configured)"}},
                [&] { return dns.Zone(id)["ttl"] == 3600; });
  // Another name replaces the zone, which takes any ttl.
  std::vector<tf::Path> replace;
  const Step renamed = h.Plan(type, made.value, h.ResourceConfig(type, {{"name", Str("example.org")}, {"ttl", Num(7200)}}), &replace);
  EXPECT_FALSE(renamed.diags.HasError()) << renamed.diags.String();
  EXPECT_THAT(replace, ::testing::ElementsAre(tf::Path::Root("name")));

  // A state that holds the configured -1 (as the earlier version kept it for good): neither plan
  // changes anything, and the refresh mends it.
  const tf::Value earlier = With(made.value, "ttl", Num(-1));
  ExpectEmptyPlan(type, earlier, zone({{"ttl", Num(-1)}}));
  const Step read = h.Read(type, earlier);
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  EXPECT_EQ(Attr(read.value, "ttl"), Num(3600));
  ExpectEmptyPlan(type, read.value, zone({{"ttl", Num(-1)}}));
  EXPECT_FALSE(h.Destroy(type, read.value).diags.HasError());
  EXPECT_TRUE(dns.Zone(id).is_null());
}

}  // namespace
}  // namespace ze5::provider::testing
