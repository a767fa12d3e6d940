// ze5_security_group in front of the real host: rules that leave ethertype and description to
// their defaults, a rule admitting another group by a reference that is unknown at plan time,
// import into a fresh state, a description-only change of a rule, a rename, an out-of-band
// rule that the next apply removes, unset rules, a group deleted outside, and a rule the
// platform refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "generated_config.h"
#include "security_group_fixture.h"

namespace ze5::e2e {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

using TerraformSecurityGroup = SecurityGroupHost;

const std::string kSSH = R"(direction = "ingress", protocol = "tcp", port_range_min = 22, port_range_max = 22, remote_ip_prefix = "10.0.0.0/8")";
const std::string kPing = R"(direction = "ingress", protocol = "icmp")";
const std::string kEgressV6 = R"(direction = "egress", ethertype = "IPv6")";

// "web" with SSH, ping and IPv6 egress; "db" admits web's members on 5432.
std::string TwoGroups(const std::string& ssh_extra = "", const std::string& web_name = "web",
                      const std::string& web_description = "") {
  return SecurityGroupBlock("web", web_name, RuleObject(kSSH + ssh_extra) + RuleObject(kPing) + RuleObject(kEgressV6),
                            web_description) +
         SecurityGroupBlock("db", "db",
                            RuleObject(R"(direction = "ingress", protocol = "tcp", port_range_min = 5432, )"
                                       R"(port_range_max = 5432, remote_group_id = ze5_security_group.web.id)"));
}

// Whether a call touched a rule (not the group).
std::vector<std::string> RuleChanges(const std::vector<std::string>& changes) {
  std::vector<std::string> out;
  for (const std::string& c : changes)
    if (c.find("security-group-rules") != std::string::npos) out.push_back(c);
  return out;
}

// Protocols beyond tcp, udp and icmp are the networking service's to judge, and it takes these:
// the group applies, plans nothing, and the destroy (which validates the configuration first)
// removes it. A single remote address is stored as its one-address range and stays as written.
TEST_F(TerraformSecurityGroup, GreAndIcmpv6RulesApplyPlanNothingAndDestroy) {
  Configure(SecurityGroupBlock(
      "web", "web",
      RuleObject(R"(direction = "ingress", protocol = "gre", remote_ip_prefix = "192.0.2.7")") +
          RuleObject(R"(direction = "ingress", ethertype = "IPv6", protocol = "icmpv6", remote_ip_prefix = "::/0")")));
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  EXPECT_THAT(PlatformRules("sg-1"),
              UnorderedElementsAre("ingress IPv4 gre -..- 192.0.2.7/32 -", "ingress IPv6 icmpv6 -..- ::/0 -"));
  ExpectNoChanges();
  EXPECT_THAT(Destroy(), ElementsAre("DELETE security-groups/sg-1"));
  EXPECT_TRUE(groups.Group("sg-1").is_null());
}

TEST_F(TerraformSecurityGroup, LifecycleWithImportAndInPlaceChanges) {
  Configure(TwoGroups());
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  // The defaults are gone; exactly the declared rules are there.
  EXPECT_THAT(PlatformRules("sg-1"), UnorderedElementsAre("ingress IPv4 tcp 22..22 10.0.0.0/8 -",
                                                          "ingress IPv4 icmp -..- - -", "egress IPv6 - -..- - -"));
  EXPECT_THAT(PlatformRules("sg-2"), ElementsAre("ingress IPv4 tcp 5432..5432 sg-1 -"));
  nlohmann::json web = Values("ze5_security_group.web");
  EXPECT_EQ(web["id"], "sg-1");
  EXPECT_EQ(web["description"], "");
  EXPECT_EQ(web["project_id"], "p1");
  ASSERT_EQ(web["rules"].size(), 3u);
  for (const auto& r : web["rules"]) {
    EXPECT_EQ(r["ethertype"], r["direction"] == "egress" ? "IPv6" : "IPv4");
    EXPECT_TRUE(r["description"].is_null());
  }
  ExpectNoChanges();

  Outcome imported = ImportFresh("ze5_security_group.web", "sg-1");
  ASSERT_EQ(imported.exit_code, 0) << imported.All();
  Outcome db_back = dir.Terraform({"import", "ze5_security_group.db", "sg-2"});
  ASSERT_EQ(db_back.exit_code, 0) << db_back.All();
  ExpectGeneratedConfigPlans(Provider(), {{"ze5_security_group.web", "sg-1"}, {"ze5_security_group.db", "sg-2"}});
  EXPECT_TRUE(Values("ze5_security_group.web")["description"].is_null());  // the platform reports none
  ExpectNoChanges();

  // Only a rule's description: the platform cannot edit a rule, so it is removed and created
  // with the new text; the platform then holds what the state says.
  std::size_t mark = fake.api.Requests().size();
  Configure(TwoGroups(R"(, description = "from the office")"));
  Outcome described = Apply();
  ASSERT_EQ(described.exit_code, 0) << described.All();
  EXPECT_THAT(described.out, HasSubstr("0 to add, 1 to change, 0 to destroy"));
  const std::vector<std::string> ruleCalls = RuleChanges(Changes(mark));
  ASSERT_EQ(ruleCalls.size(), 2u);
  EXPECT_THAT(ruleCalls[0], HasSubstr("DELETE security-group-rules/"));
  EXPECT_EQ(ruleCalls[1], "POST security-group-rules");
  web = Values("ze5_security_group.web");
  bool found = false;
  for (const auto& r : web["rules"])
    if (r["protocol"] == "tcp") found = r["description"] == "from the office";
  EXPECT_TRUE(found) << web.dump();
  EXPECT_THAT(PlatformRules("sg-1"), Contains("ingress IPv4 tcp 22..22 10.0.0.0/8 from the office"));
  ExpectNoChanges();

  mark = fake.api.Requests().size();
  Configure(TwoGroups(R"(, description = "from the office")", "web2", "front end"));
  Outcome renamed = Apply();
  ASSERT_EQ(renamed.exit_code, 0) << renamed.All();
  EXPECT_THAT(renamed.out, HasSubstr("ze5_security_group.web will be updated in-place"));
  EXPECT_THAT(renamed.out, Not(HasSubstr("must be replaced")));
  EXPECT_THAT(Changes(mark), ElementsAre("PUT security-groups/sg-1"));
  EXPECT_EQ(groups.Group("sg-1")["name"], "web2");
  EXPECT_EQ(groups.Group("sg-1")["description"], "front end");
  ExpectNoChanges();

  // The rules go with their groups.
  EXPECT_THAT(Destroy(), UnorderedElementsAre("DELETE security-groups/sg-1", "DELETE security-groups/sg-2"));
  EXPECT_TRUE(groups.Empty());
}

TEST_F(TerraformSecurityGroup, AnOutOfBandRuleIsRemovedAndUnsetRulesEmptyTheGroup) {
  Configure(SecurityGroupBlock("web", "web", RuleObject(kSSH), "d"));
  ASSERT_EQ(Apply().exit_code, 0);
  const std::string extra = groups.AddRule("sg-1", {{"direction", "ingress"}, {"ethertype", "IPv4"},
                                                    {"protocol", "udp"}, {"port_range_min", 53}, {"port_range_max", 53}});
  ASSERT_FALSE(extra.empty());

  const std::size_t mark = fake.api.Requests().size();
  Outcome cleaned = Apply();
  ASSERT_EQ(cleaned.exit_code, 0) << cleaned.All();
  EXPECT_THAT(cleaned.out, HasSubstr("0 to add, 1 to change, 0 to destroy"));
  EXPECT_THAT(Changes(mark), ElementsAre("DELETE security-group-rules/" + extra));
  EXPECT_THAT(PlatformRules("sg-1"), ElementsAre("ingress IPv4 tcp 22..22 10.0.0.0/8 -"));
  ExpectNoChanges();

  Configure(SecurityGroupBlock("web", "web", "", "d"));
  Outcome emptied = Apply();
  ASSERT_EQ(emptied.exit_code, 0) << emptied.All();
  EXPECT_THAT(PlatformRules("sg-1"), IsEmpty());
  EXPECT_TRUE(Values("ze5_security_group.web")["rules"].is_null());
  ExpectNoChanges();
}

TEST_F(TerraformSecurityGroup, ADeletedGroupIsCreatedAgain) {
  Configure(SecurityGroupBlock("web", "web", RuleObject(kPing)));
  ASSERT_EQ(Apply().exit_code, 0);
  groups.DropGroup("sg-1");

  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  EXPECT_THAT(applied.out, HasSubstr("ze5_security_group.web will be created"));
  EXPECT_THAT(applied.out, HasSubstr("Plan: 1 to add, 0 to change, 0 to destroy."));
  EXPECT_EQ(Values("ze5_security_group.web")["id"], "sg-2");
  EXPECT_THAT(PlatformRules("sg-2"), ElementsAre("ingress IPv4 icmp -..- - -"));
  ExpectNoChanges();
}

// A rule the platform refuses once the group is made (a second rule that admits what the first
// does, which the plan cannot know to be refused) fails the create.
TEST_F(TerraformSecurityGroup, ARefusedRuleFailsTheCreate) {
  Configure(SecurityGroupBlock("web", "web",
                               RuleObject(kPing + R"(, description = "a")") + RuleObject(kPing + R"(, description = "b")")));
  Outcome refused = Apply();
  EXPECT_EQ(refused.exit_code, 1) << refused.All();
  EXPECT_THAT(refused.err, HasSubstr("Error creating a security-group rule"));
  EXPECT_THAT(refused.err, HasSubstr("(HTTP 409)"));
  // The group exists: it stays in state, and a destroy removes it.
  EXPECT_EQ(Values("ze5_security_group.web")["id"], "sg-1");
  EXPECT_THAT(PlatformRules("sg-1"), ElementsAre("ingress IPv4 icmp -..- - a"));
  EXPECT_FALSE(groups.Group("sg-1").is_null());
  EXPECT_THAT(Destroy(), ElementsAre("DELETE security-groups/sg-1"));
  EXPECT_TRUE(groups.Group("sg-1").is_null());
}

}  // namespace
}  // namespace ze5::e2e
