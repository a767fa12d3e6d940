// Values the platform takes are never refused: each one below applies against the fakes (which
// take what the platform takes), plans nothing afterwards, survives a refresh and destroys. A
// state that already holds one (the platform took it) plans nothing and destroys as well, so the
// user is never locked out of an object by a check: `terraform destroy` validates the
// configuration first. Respellings the platform stores as one value plan nothing, and a rule
// that reads a value still unknown (a variable, at validation) lets it pass.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "data_store.h"
#include "dns_store.h"
#include "harness.h"
#include "keypair_store.h"
#include "loadbalancer_store.h"
#include "security_group_store.h"

namespace ze5::provider::testing {
namespace {

tf::Value Num(std::int64_t n) { return tf::Value::Number(n); }

class LegalValuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(h.Configure().HasError());
    keys.Serve("k1", "k1");
  }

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

  tf::Value Group(const std::vector<Attrs>& rules) const {
    return h.ResourceConfig("ze5_security_group", {{"name", Str("web")}, {"rules", SetOf("ze5_security_group", "rules", rules)}});
  }
  tf::Value Balancer(const char* protocol) const {
    const std::string type = "ze5_loadbalancer";
    return h.ResourceConfig(type, {{"name", Str("web")},
                                   {"vip_subnet_id", Str("subnet-1")},
                                   {"listeners", SetOf(type, "listeners", {{{"protocol", Str(protocol)}, {"port", Num(5000)}}})}});
  }
  tf::Value Database(const char* schedule) const {
    const std::string type = "ze5_database";
    return h.ResourceConfig(type, {{"engine", Str("postgres")},
                                   {"name", Str("main")},
                                   {"size_gb", Num(10)},
                                   {"backup", Object(type, "backup", {{"enabled", tf::Value::Bool(true)},
                                                                       {"schedule", Str(schedule)}})}});
  }
  tf::Value Keypair(const char* key) const {
    return h.ResourceConfig("ze5_keypair", {{"name", Str("k1")}, {"public_key", Str(key)}});
  }

  // A plan from `state` to `config` that changes nothing: no error, no replacement, the state.
  void ExpectEmptyPlan(const std::string& type, const tf::Value& state, const tf::Value& config) {
    const tf::Diagnostics checked = ValidateConfig(h, type, config);
    ASSERT_TRUE(checked.Empty()) << checked.String();
    std::vector<tf::Path> replace;
    const Step plan = h.Plan(type, state, config, &replace);
    ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
    EXPECT_TRUE(replace.empty());
    EXPECT_EQ(plan.value, state) << "the plan changes the object";
  }

  // The host's road of a new object holding the value: validation, create, an empty plan, a
  // refresh and an empty plan again (the earlier state, as the platform holds it), the destroy.
  void ExpectLifecycle(const std::string& type, const tf::Value& config) {
    const tf::Diagnostics checked = ValidateConfig(h, type, config);
    ASSERT_TRUE(checked.Empty()) << checked.String();
    const Step made = h.Create(type, config);
    ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
    ExpectEmptyPlan(type, made.value, config);
    const Step read = h.Read(type, made.value);
    ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
    ExpectEmptyPlan(type, read.value, config);
    const Step gone = h.Destroy(type, read.value);
    EXPECT_FALSE(gone.diags.HasError()) << gone.diags.String();
    EXPECT_TRUE(gone.value.IsNull());
  }

  Harness h;
  e2e::SecurityGroupStore groups{h.fake.api};
  e2e::LoadBalancerStore lbs{h.fake.api, 0};
  e2e::KeypairStore keys{h.fake.api};
  e2e::DataStore data{h.fake.api};
};

TEST_F(LegalValuesTest, RuleProtocolsAndRemotesTheNetworkingServiceTakes) {
  struct Row {
    const char* name;
    Attrs rule;
  };
  const std::vector<Row> rows = {
      {"icmpv6", {{"direction", Str("ingress")}, {"ethertype", Str("IPv6")}, {"protocol", Str("icmpv6")}}},
      {"ipv6-icmp", {{"direction", Str("ingress")}, {"ethertype", Str("IPv6")}, {"protocol", Str("ipv6-icmp")}}},
      {"58 (a protocol number)", {{"direction", Str("ingress")}, {"ethertype", Str("IPv6")}, {"protocol", Str("58")}}},
      {"gre", {{"direction", Str("ingress")}, {"protocol", Str("gre")}, {"remote_ip_prefix", Str("10.0.0.0/8")}}},
      {"vrrp", {{"direction", Str("ingress")}, {"protocol", Str("vrrp")}}},
      {"sctp with ports",
       {{"direction", Str("ingress")}, {"protocol", Str("sctp")}, {"port_range_min", Num(3868)}, {"port_range_max", Num(3868)}}},
      {"icmp type 8 code 0 (no order between the two)",
       {{"direction", Str("ingress")}, {"protocol", Str("icmp")}, {"port_range_min", Num(8)}, {"port_range_max", Num(0)}}},
      {"a single remote address",
       {{"direction", Str("ingress")}, {"protocol", Str("tcp")}, {"port_range_min", Num(22)}, {"port_range_max", Num(22)},
        {"remote_ip_prefix", Str("192.0.2.7")}}},
      {"a single IPv6 remote address",
       {{"direction", Str("ingress")}, {"ethertype", Str("IPv6")}, {"protocol", Str("tcp")},
        {"remote_ip_prefix", Str("2001:db8::7")}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ExpectLifecycle("ze5_security_group", Group({r.rule}));
  }
}

// The service stores a single address as its one-address range: the state keeps the form
// written, and the group is not rebuilt at every apply.
TEST_F(LegalValuesTest, ASingleRemoteAddressIsHeldAsItsRangeAndKeptAsWritten) {
  const tf::Value config = Group({{{"direction", Str("ingress")}, {"protocol", Str("tcp")}, {"port_range_min", Num(22)},
                                   {"port_range_max", Num(22)}, {"remote_ip_prefix", Str("192.0.2.7")}}});
  const Step made = h.Create("ze5_security_group", config);
  ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
  const auto rules = groups.Group(Attr(made.value, "id").AsString())["security_group_rules"];
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0]["remote_ip_prefix"], "192.0.2.7/32");
  const tf::Value rule = Attr(made.value, "rules").Elements().at(0);
  EXPECT_EQ(Attr(rule, "remote_ip_prefix"), Str("192.0.2.7"));
}

TEST_F(LegalValuesTest, AnSCTPListener) { ExpectLifecycle("ze5_loadbalancer", Balancer("SCTP")); }

TEST_F(LegalValuesTest, BackupSchedulesInTheFormsCronTakes) {
  for (const char* schedule : {"@daily", "0 0 3 * * *", "0 3 * * *\n", "30  2 * * 1-5", "@weekly", "0\n3 * * *",
                               "0\r\n3 * * *", "0\t3\v*\f* *\r\n"}) {
    SCOPED_TRACE(schedule);
    ExpectLifecycle("ze5_database", Database(schedule));
  }
}

TEST_F(LegalValuesTest, APublicKeyWhoseSeparatorIsATab) {
  ExpectLifecycle("ze5_keypair", Keypair("ssh-ed25519\tAAAAC3NzaC1lZDI1NTE5AAAAIOne\tone@host\n"));
}

// The same schedule written otherwise is no change: the database keeps its backup and its data.
TEST_F(LegalValuesTest, TheSameScheduleWrittenOtherwisePlansNothing) {
  const Step made = h.Create("ze5_database", Database("@daily"));
  ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
  for (const char* respelt : {"0 0 * * *", "@DAILY", " 0 0 * * *\n", "@midnight", "0\r\n0 * * *", "0\v0\f*\t* *"}) {
    SCOPED_TRACE(respelt);
    ExpectEmptyPlan("ze5_database", made.value, Database(respelt));
  }
  std::vector<tf::Path> replace;
  const Step other = h.Plan("ze5_database", made.value, Database("0 1 * * *"), &replace);
  ASSERT_FALSE(other.diags.HasError()) << other.diags.String();
  EXPECT_THAT(replace, ::testing::ElementsAre(tf::Path::Root("backup")));
}

// A variable whose default is null is unknown when the host validates: the pairing rule waits
// for its value. Known at plan as null on both sides, the pair is consistent.
TEST_F(LegalValuesTest, TheAsgPoolRuleLetsAnUnknownPortPass) {
  const std::string type = "ze5_asg";
  const Attrs base = {{"name", Str("web")}, {"flavor", Str("m1")}, {"image", Str("img")}, {"min", Num(1)}, {"max", Num(2)}};
  const tf::Value unknown = h.ResourceConfig(type, WithAttributes(base, {{"lb_pool_member_port", tf::Value::Unknown(tf::Type::Number())}}));
  const tf::Diagnostics checked = ValidateConfig(h, type, unknown);
  EXPECT_TRUE(checked.Empty()) << checked.String();
  const Step plan = h.Plan(type, tf::Value::Null(h.ResourceSchema(type).ValueType()), unknown);
  EXPECT_FALSE(plan.diags.HasError()) << plan.diags.String();
  const tf::Diagnostics null = ValidateConfig(h, type, h.ResourceConfig(type, base));
  EXPECT_TRUE(null.Empty()) << null.String();
  const tf::Diagnostics unknown_pool =
      ValidateConfig(h, type, h.ResourceConfig(type, WithAttributes(base, {{"lb_pool_id", tf::Value::Unknown(tf::Type::String())}})));
  EXPECT_TRUE(unknown_pool.Empty()) << unknown_pool.String();
}

}  // namespace
}  // namespace ze5::provider::testing
