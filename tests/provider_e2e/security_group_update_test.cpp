// ze5_security_group updates in front of the real host: a rule that comes is created before the
// rule it replaces goes, so the group never stops admitting what stays wanted; a new rule the
// service refuses (at plan where the refusal is certain, at apply otherwise) deletes nothing;
// a rule that only the service's duplicate check keeps from coming first (a new description)
// still converges; and a failure after a rule went leaves a state that says so.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "security_group_fixture.h"

namespace ze5::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

const std::string kOffice = R"(direction = "ingress", protocol = "tcp", port_range_min = 22, port_range_max = 22, )"
                            R"(remote_ip_prefix = "203.0.113.0/24")";
const std::string kOfficeRule = "ingress IPv4 tcp 22..22 203.0.113.0/24 -";

class TerraformSecurityGroupUpdate : public SecurityGroupHost {
 protected:
  // "web" holding the one working rule kOffice, applied.
  void SetUp() override {
    SecurityGroupHost::SetUp();
    if (IsSkipped()) return;
    Configure(Group(RuleObject(kOffice)));
    Outcome applied = Apply();
    ASSERT_EQ(applied.exit_code, 0) << applied.All();
    ASSERT_THAT(PlatformRules("sg-1"), ElementsAre(kOfficeRule));
  }
  // With a description: left unset, it is unknown in the plan of any change, and the group's
  // update is sent with the rules'.
  static std::string Group(const std::string& rules) { return SecurityGroupBlock("web", "web", rules, "office"); }

  // The rule calls after `mark`, with the rule ids taken out ("DELETE security-group-rules/").
  std::vector<std::string> RuleCalls(std::size_t mark) const {
    const std::string rules = "security-group-rules";
    std::vector<std::string> out;
    for (const std::string& c : Changes(mark))
      if (const auto at = c.find(rules); at != std::string::npos)
        out.push_back(c.substr(0, at + rules.size() + (c.size() > at + rules.size() ? 1 : 0)));
    return out;
  }
  std::vector<std::string> StateRules() const {
    std::vector<std::string> out;
    const auto values = Values("ze5_security_group.web");  // the loop must not range over a temporary
    for (const auto& r : values["rules"])
      out.push_back(r["protocol"].dump() + " " + r["port_range_min"].dump() + " " + r["remote_ip_prefix"].dump() + " " +
                    r["remote_group_id"].dump() + " " + r["description"].dump());
    return out;
  }
};

// Moving the rule to another range: the new rule admits before the old one stops.
TEST_F(TerraformSecurityGroupUpdate, ARangeMoveCreatesTheNewRuleBeforeItDeletesTheOld) {
  const std::size_t mark = fake.api.Requests().size();
  Configure(Group(RuleObject(R"(direction = "ingress", protocol = "tcp", port_range_min = 22, port_range_max = 22, )"
                             R"(remote_ip_prefix = "198.51.100.0/24")")));
  Outcome moved = Apply();
  ASSERT_EQ(moved.exit_code, 0) << moved.All();
  EXPECT_THAT(moved.out, HasSubstr("0 to add, 1 to change, 0 to destroy"));
  EXPECT_THAT(Changes(mark), ElementsAre("POST security-group-rules", "DELETE security-group-rules/sgr-3"));
  EXPECT_THAT(PlatformRules("sg-1"), ElementsAre("ingress IPv4 tcp 22..22 198.51.100.0/24 -"));
  ExpectNoChanges();
}

// Refused at plan where the service's refusal is certain (a protocol it does not know, ports on
// a protocol that takes none), at apply where only the service knows (a remote group that does
// not exist): either way no rule goes, and the state keeps the working rule.
TEST_F(TerraformSecurityGroupUpdate, ARefusedNewRuleDeletesNothing) {
  struct Row {
    const char* name;
    std::string rule;
    std::string shown;  // in the error
  } rows[] = {
      {"a protocol the service does not know",
       R"(direction = "ingress", protocol = "http", port_range_min = 22, port_range_max = 22, remote_ip_prefix = "203.0.113.0/24")",
       "must be a protocol name the networking service knows"},
      {"ports on gre", R"(direction = "ingress", protocol = "gre", port_range_min = 22, port_range_max = 22)",
       "a gre rule takes no ports"},
      {"ports on any protocol", R"(direction = "ingress", port_range_min = 22, port_range_max = 22)",
       "a rule for any protocol takes no ports"},
      {"a remote group that does not exist",
       R"(direction = "ingress", protocol = "tcp", port_range_min = 22, port_range_max = 22, remote_group_id = "sg-404")",
       "The rule ingress IPv4 tcp 22-22 from the members of sg-404 was not created: Security group sg-404 does not "
       "exist (HTTP 404)"},
  };
  const std::vector<std::string> before = StateRules();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::size_t mark = fake.api.Requests().size();
    Configure(Group(RuleObject(r.rule)));
    Outcome refused = Apply();
    EXPECT_EQ(refused.exit_code, 1) << refused.All();
    EXPECT_THAT(Flat(refused.err), HasSubstr(r.shown));
    for (const std::string& c : Changes(mark)) EXPECT_THAT(c, Not(HasSubstr("DELETE"))) << c;
    EXPECT_THAT(PlatformRules("sg-1"), ElementsAre(kOfficeRule));
    EXPECT_EQ(StateRules(), before);
  }
  Configure(Group(RuleObject(kOffice)));
  ExpectNoChanges();
}

// Of two new rules the second is refused: the first, created already, is taken back, so the
// group holds what it held and the state stays true.
TEST_F(TerraformSecurityGroupUpdate, ARuleRefusedAfterAnotherCameTakesThatOneBack) {
  const std::size_t mark = fake.api.Requests().size();
  Configure(Group(RuleObject(R"(direction = "ingress", protocol = "tcp", port_range_min = 22, port_range_max = 22, )"
                             R"(remote_ip_prefix = "198.51.100.0/24")") +
                  RuleObject(R"(direction = "ingress", protocol = "tcp", port_range_min = 22, port_range_max = 22, )"
                             R"(remote_group_id = "sg-404")")));
  Outcome refused = Apply();
  EXPECT_EQ(refused.exit_code, 1) << refused.All();
  EXPECT_THAT(refused.err, HasSubstr("Error creating a security-group rule"));
  EXPECT_THAT(Changes(mark), ElementsAre("POST security-group-rules", "POST security-group-rules",
                                         "DELETE security-group-rules/sgr-4"));
  EXPECT_THAT(PlatformRules("sg-1"), ElementsAre(kOfficeRule));
  Configure(Group(RuleObject(kOffice)));
  ExpectNoChanges();
}

// A new description cannot come before the old rule goes (the service takes the two for one
// rule): that rule is deleted and then created, after the rules that can come first, and the
// group converges.
TEST_F(TerraformSecurityGroupUpdate, ADescriptionChangeStillConverges) {
  const std::string ping = R"(direction = "ingress", protocol = "icmp")";
  const std::size_t mark = fake.api.Requests().size();
  Configure(Group(RuleObject(kOffice + R"(, description = "office")") + RuleObject(ping)));
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  EXPECT_THAT(RuleCalls(mark), ElementsAre("POST security-group-rules", "DELETE security-group-rules/",
                                           "POST security-group-rules"));
  EXPECT_THAT(PlatformRules("sg-1"),
              UnorderedElementsAre("ingress IPv4 tcp 22..22 203.0.113.0/24 office", "ingress IPv4 icmp -..- - -"));
  ExpectNoChanges();
}

// The create after a deletion fails: the state records that the rule went, so the next plan
// shows it coming back and the next apply brings it.
TEST_F(TerraformSecurityGroupUpdate, AFailureAfterARuleWentIsRecordedAndMendedByTheNextApply) {
  fake.api.Queue("POST", kSecurityGroupRules, {500, R"({"NeutronError":{"message":"try later"}})"});
  Configure(Group(RuleObject(kOffice + R"(, description = "office")")));
  Outcome failed = Apply();
  EXPECT_EQ(failed.exit_code, 1) << failed.All();
  EXPECT_THAT(failed.err, HasSubstr("try later"));
  EXPECT_THAT(PlatformRules("sg-1"), IsEmpty());
  EXPECT_THAT(StateRules(), IsEmpty()) << "the state says what the group holds";

  Outcome mended = Apply();
  ASSERT_EQ(mended.exit_code, 0) << mended.All();
  EXPECT_THAT(mended.out, HasSubstr("0 to add, 1 to change, 0 to destroy"));
  EXPECT_THAT(PlatformRules("sg-1"), ElementsAre("ingress IPv4 tcp 22..22 203.0.113.0/24 office"));
  ExpectNoChanges();
}

}  // namespace
}  // namespace ze5::e2e
