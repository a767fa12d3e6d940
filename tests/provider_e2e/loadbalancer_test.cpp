// ze5_loadbalancer in front of the real host, against a load-balancing service, VIP ports,
// security groups, floating IPs and edge exposures with memory: the whole lifecycle with
// in-place growth and both facets switched, import, destroy leaving nothing behind, a balancer
// deleted outside, a publish or group attach that fails at create and is completed in place, a
// group rule and a floating IP removed outside and repaired, refused configurations and a
// balancer that enters ERROR.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "generated_config.h"
#include "loadbalancer_fixture.h"

namespace ze5::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

using TerraformLoadBalancer = LoadBalancerHost;

TEST_F(TerraformLoadBalancer, LifecycleGrowsSwitchesFacetsImportsAndDestroys) {
  Block b;
  Configure(LoadBalancerBlock(b));
  ApplyOK();
  nlohmann::json s = State();
  ASSERT_EQ(s["id"], "lb-1");
  EXPECT_THAT(lbs.ListenerKeys("lb-1"), ElementsAre("TCP|443", "TCP|80"));
  EXPECT_THAT(lbs.Members("lb-1", "TCP|80"), ElementsAre("10.0.0.11|8080", "10.0.0.12|8080"));
  EXPECT_EQ(lbs.Monitor("lb-1", "TCP|443")["max_retries"], 3);
  EXPECT_EQ(s["manage_security_group"], true);
  EXPECT_EQ(s["internet_facing"], true);
  EXPECT_EQ(s["public_hostname"], "web.p1.edge.example");
  EXPECT_EQ(s["floating_ip_address"], "203.0.113.1");
  const std::string group = s["security_group_id"];
  EXPECT_EQ(groups.Group(group)["name"], "web-lb");
  ExpectNoChanges();

  // Grow and change in place, one step each.
  struct Change {
    const char* name;
    std::string Block::*field;
    std::string value;
  } changes[] = {
      {"a listener added", &Block::listeners, R"({ port = 80 }, { port = 443 }, { port = 8443 })"},
      {"a member changed", &Block::members,
       R"({ address = "10.0.0.11", port = 8080 }, { address = "10.0.0.13", port = 8080 })"},
      {"the monitor changed", &Block::monitor, "{ delay = 10, max_retries = 5 }"},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    b.*c.field = c.value;
    Configure(LoadBalancerBlock(b));
    Outcome o = ApplyOK();
    EXPECT_THAT(o.out, HasSubstr("0 to add, 1 to change, 0 to destroy"));
    ExpectNoChanges();
  }
  EXPECT_THAT(lbs.ListenerKeys("lb-1"), ElementsAre("TCP|443", "TCP|80", "TCP|8443"));
  for (const char* key : {"TCP|443", "TCP|80", "TCP|8443"}) {
    SCOPED_TRACE(key);
    EXPECT_THAT(lbs.Members("lb-1", key), ElementsAre("10.0.0.11|8080", "10.0.0.13|8080"));
    EXPECT_EQ(lbs.Monitor("lb-1", key)["delay"], 10);
  }
  EXPECT_EQ(lbs.Made("lb"), 1);

  // The face off and on again.
  b.internet = "false";
  Configure(LoadBalancerBlock(b));
  ApplyOK();
  EXPECT_THAT(lbs.Exposures(), IsEmpty());
  EXPECT_THAT(lbs.FloatingIPs(), IsEmpty());
  ExpectNoChanges();
  b.internet = "true";
  Configure(LoadBalancerBlock(b));
  ApplyOK();
  EXPECT_EQ(lbs.Exposures().size(), 1u);
  ExpectNoChanges();

  // Import: the group is found by its name; the face reads false until an apply adopts what is
  // there (no second floating IP or exposure).
  Outcome imported = ImportFresh("ze5_loadbalancer.lb", "lb-1");
  ASSERT_EQ(imported.exit_code, 0) << imported.All();
  ExpectGeneratedConfigPlans(Provider(), {{"ze5_loadbalancer.lb", "lb-1"}});
  s = State();
  EXPECT_EQ(s["security_group_id"], group);
  EXPECT_EQ(s["internet_facing"], false);
  Outcome adopted = ApplyOK();
  EXPECT_THAT(adopted.out, HasSubstr("0 to add, 1 to change, 0 to destroy"));
  EXPECT_EQ(lbs.Made("fip"), 2);
  EXPECT_EQ(lbs.Made("exp"), 2);
  ExpectNoChanges();

  Destroy();
  EXPECT_TRUE(lbs.Empty());
  EXPECT_TRUE(groups.Group(group).is_null());
  EXPECT_TRUE(groups.Empty());
}

// Without the face: a balancer deleted outside leaves its floating IP and exposure behind, and
// the exposure's name would refuse the new one's.
TEST_F(TerraformLoadBalancer, DeletedOutsideIsCreatedAgain) {
  Block b;
  b.internet = "";
  Configure(LoadBalancerBlock(b));
  ApplyOK();
  lbs.Drop("lb-1");
  Outcome plan = Plan();
  EXPECT_EQ(plan.exit_code, 2) << plan.All();
  EXPECT_THAT(plan.out, HasSubstr("ze5_loadbalancer.lb will be created"));
  ApplyOK();
  EXPECT_EQ(State()["id"], "lb-2");
  ExpectNoChanges();
}

TEST_F(TerraformLoadBalancer, APublishThatFailsOnCreateIsCompletedInPlaceByTheNextApply) {
  FailOnceOnCreateThenCompleteInPlace(kExposures, "The load balancer was created but not published",
                                      "the floating IP 203.0.113.1 is on the VIP port", "internet_facing");
}

TEST_F(TerraformLoadBalancer, AGroupAttachThatFailsOnCreateIsCompletedInPlaceByTheNextApply) {
  FailOnceOnCreateThenCompleteInPlace(
      kSecurityGroupRules, "The load balancer was created but its listener ports were not opened",
      "the security group sg-1 exists but does not (yet) open every listener port", "manage_security_group");
}

// Parts of the balancer changed outside the host: the next plan shows one update in place, the
// apply repairs only what drifted, and the plan after it is empty.
TEST_F(TerraformLoadBalancer, AGroupRuleDeletedOutsideIsAddedBackByTheNextApply) {
  Block b;
  b.internet = "";
  Configure(LoadBalancerBlock(b));
  ApplyOK();
  const std::string group = State()["security_group_id"];
  std::size_t opened = 0;
  const nlohmann::json made = groups.Group(group);
  for (const nlohmann::json& r : made["security_group_rules"])
    if (r["port_range_min"] == 80) groups.DropRule(r["id"].get<std::string>()), ++opened;
  ASSERT_EQ(opened, 1u);

  Outcome plan = Plan();
  EXPECT_EQ(plan.exit_code, 2) << plan.All();
  EXPECT_THAT(plan.out, HasSubstr("ze5_loadbalancer.lb will be updated in-place"));
  EXPECT_THAT(Flat(plan.out), HasSubstr("manage_security_group = false -> true"));
  EXPECT_THAT(plan.out, HasSubstr("0 to add, 1 to change, 0 to destroy"));

  const std::size_t mark = fake.api.Requests().size();
  ApplyOK();
  EXPECT_THAT(ChangesUnder("/v1/", mark), ElementsAre("POST openstack/network/v2.0/security-group-rules"));
  std::vector<std::string> rules;
  const nlohmann::json repaired = groups.Group(group);
  for (const nlohmann::json& r : repaired["security_group_rules"])
    if (r["direction"] == "ingress") rules.push_back(r["protocol"].get<std::string>() + "/" + r["port_range_min"].dump());
  EXPECT_THAT(rules, ::testing::UnorderedElementsAre("tcp/443", "tcp/80"));
  EXPECT_EQ(State()["security_group_id"], group);
  EXPECT_EQ(State()["manage_security_group"], true);
  ExpectNoChanges();

  Destroy();
  EXPECT_TRUE(lbs.Empty());
  EXPECT_TRUE(groups.Empty());
}

TEST_F(TerraformLoadBalancer, AFloatingIPReleasedOutsideIsReplacedByTheNextApply) {
  Configure(LoadBalancerBlock(Block{}));
  ApplyOK();
  ASSERT_EQ(State()["floating_ip_address"], "203.0.113.1");
  lbs.ReleaseFloatingIP("203.0.113.1");

  Outcome plan = Plan();
  EXPECT_EQ(plan.exit_code, 2) << plan.All();
  EXPECT_THAT(Flat(plan.out), HasSubstr("internet_facing = false -> true"));
  EXPECT_THAT(plan.out, HasSubstr("0 to add, 1 to change, 0 to destroy"));

  ApplyOK();
  const nlohmann::json s = State();
  ASSERT_EQ(lbs.FloatingIPs().size(), 1u);
  const nlohmann::json fip = lbs.FloatingIPs()[0];
  EXPECT_EQ(fip["port_id"], s["vip_port_id"]);
  EXPECT_EQ(s["floating_ip_address"], fip["floating_ip_address"]);
  ASSERT_EQ(lbs.Exposures().size(), 1u);
  EXPECT_EQ(lbs.Exposures()[0]["name"], "web");
  EXPECT_EQ(lbs.Exposures()[0]["target_ip"], fip["floating_ip_address"]);
  EXPECT_EQ(s["public_hostname"], "web.p1.edge.example");
  EXPECT_EQ(s["internet_facing"], true);
  ExpectNoChanges();

  Destroy();
  EXPECT_TRUE(lbs.Empty());
}

// An exposure made by another resource under the name the balancer derives, targeting a
// server's fixed address: the balancer's publish names it and fails, and it is neither deleted
// nor replaced (no exposure DELETE or POST from the balancer). The other resource plans nothing.
TEST_F(TerraformLoadBalancer, AnExposureOfTheDerivedNameThatIsAnotherResourcesIsNotDeleted) {
  const std::string exposure =
      "resource \"ze5_edge_exposure\" \"web\" {\n  name = \"web\"\n  target_ip = \"10.0.0.5\"\n"
      "  target_port = 443\n}\n";
  Configure(exposure);
  ApplyOK();
  const std::string id = Values("ze5_edge_exposure.web")["id"];
  const std::size_t mark = fake.api.Requests().size();
  std::string lb = LoadBalancerBlock(Block{});
  lb.insert(lb.rfind('}'), "  depends_on = [ze5_edge_exposure.web]\n");
  Configure(exposure + lb);
  Outcome made = Apply();
  EXPECT_EQ(made.exit_code, 0) << made.All();
  const std::string shown = Flat(made.All());
  EXPECT_THAT(shown, HasSubstr("Warning: The load balancer was created but not published"));
  EXPECT_THAT(shown, HasSubstr("the edge exposure " + id + " (web.p1.edge.example) carries the name \"web\" that "
                               "this load balancer derives, but targets 10.0.0.5, which is not a floating IP this "
                               "load balancer published"));
  EXPECT_THAT(ChangesUnder(kExposures, mark), IsEmpty());
  ASSERT_EQ(lbs.Exposures().size(), 1u);
  EXPECT_EQ(lbs.Exposures()[0]["id"], id);
  EXPECT_EQ(lbs.Exposures()[0]["target_ip"], "10.0.0.5");

  // The next plan retries the publish, and only that; the exposure's resource is unchanged.
  Outcome plan = Plan();
  EXPECT_EQ(plan.exit_code, 2) << plan.All();
  EXPECT_THAT(plan.out, HasSubstr("0 to add, 1 to change, 0 to destroy"));
  EXPECT_THAT(plan.out, Not(HasSubstr("ze5_edge_exposure.web will")));
  Outcome again = Apply();
  EXPECT_EQ(again.exit_code, 1) << again.All();
  EXPECT_THAT(Flat(again.All()), HasSubstr("Error: Error publishing the load balancer"));
  EXPECT_THAT(ChangesUnder(kExposures, mark), IsEmpty());
  EXPECT_EQ(lbs.Exposures().size(), 1u);

  Destroy();
  EXPECT_TRUE(lbs.Empty());
}

// The floating IP released outside, then the balancer renamed: one exposure remains, under
// the new name on the new floating IP; the plan after it is empty and the destroy leaves none.
TEST_F(TerraformLoadBalancer, ARenameAfterTheFloatingIPWasReleasedLeavesOneExposure) {
  Configure(LoadBalancerBlock(Block{}));
  ApplyOK();
  lbs.ReleaseFloatingIP(State()["floating_ip_address"]);
  Block shop;
  shop.name = "shop";
  Configure(LoadBalancerBlock(shop));
  ApplyOK();
  ASSERT_EQ(lbs.Exposures().size(), 1u);
  ASSERT_EQ(lbs.FloatingIPs().size(), 1u);
  EXPECT_EQ(lbs.Exposures()[0]["name"], "shop");
  EXPECT_EQ(lbs.Exposures()[0]["target_ip"], lbs.FloatingIPs()[0]["floating_ip_address"]);
  EXPECT_EQ(State()["public_hostname"], "shop.p1.edge.example");
  ExpectNoChanges();
  Destroy();
  EXPECT_TRUE(lbs.Empty());
}

TEST_F(TerraformLoadBalancer, RefusedConfigurationsCreateNothing) {
  Block membersOnly;
  membersOnly.listeners = "";
  Block retries;
  retries.monitor = "{ max_retries = 11 }";
  Block udp;
  udp.listeners = R"({ port = 443 }, { protocol = "UDP", port = 53 })";
  struct Case {
    const char* name;
    Block block;
    std::string summary, detail;
  } cases[] = {
      {"members without a listener", membersOnly, "members declared without a listener",
       "Add at least one listener."},
      {"max_retries 11", retries, "invalid health_monitor",
       "health_monitor.max_retries must be within 1-10 \u2014 Octavia's own bound."},
      {"a UDP listener published", udp, "invalid internet_facing",
       "internet_facing cannot publish a UDP listener \u2014 the edge forwards HTTPS to its target, so only TCP "
       "listeners can sit behind it."},
  };
  // Each fails the plan (the apply's own checks came only after the plan), with no call at all.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(LoadBalancerBlock(c.block));
    const std::size_t mark = fake.api.Requests().size();
    for (bool apply : {false, true}) {
      Outcome refused = apply ? Apply() : Plan();
      EXPECT_EQ(refused.exit_code, 1) << refused.All();
      EXPECT_THAT(Flat(refused.err), HasSubstr(c.summary));
      EXPECT_THAT(Flat(refused.err), HasSubstr(c.detail));
    }
    EXPECT_EQ(fake.api.Requests().size(), mark) << "a call was sent";
    EXPECT_TRUE(State().is_null());
  }
  EXPECT_EQ(lbs.Made("lb"), 0);
}

// A listener's protocol in lower case on a working balancer: the load-balancing service takes
// its protocols in capitals, and the change would delete the listener's tree before the new
// listener is refused. The plan refuses it, naming the attribute and the value, and nothing is
// sent; the balancer keeps its listeners, and its configuration back in capitals plans nothing.
TEST_F(TerraformLoadBalancer, AListenerProtocolInLowerCaseFailsThePlanAndDeletesNothing) {
  Block b;
  b.internet = "";
  Configure(LoadBalancerBlock(b));
  ApplyOK();
  const std::string id = State()["id"];
  ASSERT_THAT(lbs.ListenerKeys(id), ElementsAre("TCP|443", "TCP|80"));

  Block lower = b;
  lower.listeners = R"({ protocol = "tcp", port = 80 }, { port = 443 })";
  Configure(LoadBalancerBlock(lower));
  const std::size_t mark = fake.api.Requests().size();
  for (bool apply : {false, true}) {
    SCOPED_TRACE(apply ? "apply" : "plan");
    Outcome refused = apply ? Apply() : Plan();
    EXPECT_EQ(refused.exit_code, 1) << refused.All();
    EXPECT_THAT(Flat(refused.err), HasSubstr("Attribute listeners.protocol value must be one of: \"TCP\", "
                                             "\"UDP\", \"SCTP\", got: \"tcp\""));
  }
  for (std::size_t i = mark; i < fake.api.Requests().size(); ++i)
    EXPECT_NE(fake.api.Requests()[i].method, "DELETE") << fake.api.Requests()[i].path;
  EXPECT_THAT(lbs.ListenerKeys(id), ElementsAre("TCP|443", "TCP|80"));
  EXPECT_THAT(lbs.Members(id, "TCP|80"), ElementsAre("10.0.0.11|8080", "10.0.0.12|8080"));
  EXPECT_EQ(State()["id"], id);

  Configure(LoadBalancerBlock(b));
  ExpectNoChanges();
  Destroy();
  EXPECT_TRUE(lbs.Empty());
}

TEST_F(TerraformLoadBalancer, ABalancerThatEntersErrorIsReportedAndTracked) {
  lbs.FailNextWrite();
  Configure(LoadBalancerBlock(Block{}));
  Outcome failed = Apply();
  EXPECT_NE(failed.exit_code, 0);
  EXPECT_THAT(Flat(failed.err), HasSubstr("Error waiting for the load balancer to become ACTIVE"));
  EXPECT_THAT(Flat(failed.err), HasSubstr("load balancer lb-1 entered ERROR provisioning status"));
  EXPECT_EQ(State()["id"], "lb-1");
  EXPECT_TRUE(State()["listeners"].is_null());
}

// Updates add before they remove. A blue/green swap of the backend: the new member joins before
// the old one leaves, so the pool is never empty. A listener moved to another port is built whole
// (pool, monitor, member) before the old one goes; one that keeps the port under another
// protocol has to wait for the old one's removal, as the service refuses to share the port.
TEST_F(TerraformLoadBalancer, UpdatesAddBeforeTheyRemove) {
  const std::string lbaas = "/v1/openstack/load-balancer/v2/lbaas/";
  Block b;
  b.listeners = R"({ port = 80 })";
  b.members = R"({ address = "10.60.0.11", port = 8080 })";
  b.internet = "false";
  Configure(LoadBalancerBlock(b));
  ApplyOK();

  std::size_t mark = fake.api.Requests().size();
  b.members = R"({ address = "10.60.0.12", port = 8080 })";
  Configure(LoadBalancerBlock(b));
  Outcome swapped = ApplyOK();
  EXPECT_THAT(swapped.out, HasSubstr("0 to add, 1 to change, 0 to destroy"));
  EXPECT_THAT(ChangesUnder(lbaas, mark),
              ElementsAre("POST pools/pool-1/members", "DELETE pools/pool-1/members/member-1"));
  EXPECT_EQ(lbs.EmptiedPools(), 0) << "the pool was left without a member";
  EXPECT_THAT(lbs.Members("lb-1", "TCP|80"), ElementsAre("10.60.0.12|8080"));
  ExpectNoChanges();

  mark = fake.api.Requests().size();
  b.listeners = R"({ port = 8080 })";
  Configure(LoadBalancerBlock(b));
  ApplyOK();
  EXPECT_THAT(ChangesUnder(lbaas, mark),
              ElementsAre("POST listeners", "POST pools", "POST healthmonitors", "POST pools/pool-2/members",
                          "DELETE healthmonitors/hm-1", "DELETE pools/pool-1", "DELETE listeners/listener-1"));
  EXPECT_THAT(lbs.ListenerKeys("lb-1"), ElementsAre("TCP|8080"));
  ExpectNoChanges();

  mark = fake.api.Requests().size();
  b.listeners = R"({ protocol = "UDP", port = 8080 })";
  Configure(LoadBalancerBlock(b));
  ApplyOK();
  EXPECT_THAT(ChangesUnder(lbaas, mark),
              ElementsAre("DELETE healthmonitors/hm-2", "DELETE pools/pool-2", "DELETE listeners/listener-2",
                          "POST listeners", "POST pools", "POST healthmonitors", "POST pools/pool-3/members"));
  EXPECT_THAT(lbs.ListenerKeys("lb-1"), ElementsAre("UDP|8080"));
  ExpectNoChanges();
  Destroy();
  EXPECT_TRUE(lbs.Empty());
}

// An update whose second step fails after its first took effect, in front of the real host:
// the apply fails, the next plan shows one update in place, the apply after it completes what
// is missing on the same objects, the plan after that is empty, and destroy leaves nothing.
class TerraformLoadBalancerUpdate : public TerraformLoadBalancer {
 protected:
  void FailOnceOnUpdateThenComplete(const std::string& path, const std::string& summary, const std::string& planned) {
    Block b;
    Configure(LoadBalancerBlock(b));
    ApplyOK();
    b.listeners = R"({ port = 80 }, { port = 443 }, { port = 8443 })";
    Configure(LoadBalancerBlock(b));
    fake.api.Queue("POST", path, {500, R"({"detail":"try later"})"});
    Outcome failed = Apply();
    EXPECT_NE(failed.exit_code, 0) << failed.All();
    EXPECT_THAT(Flat(failed.err), HasSubstr(summary));
    EXPECT_THAT(Flat(failed.err), HasSubstr("try later"));

    Outcome plan = Plan();
    EXPECT_EQ(plan.exit_code, 2) << plan.All();
    EXPECT_THAT(plan.out, HasSubstr("ze5_loadbalancer.lb will be updated in-place"));
    EXPECT_THAT(Flat(plan.out), HasSubstr(planned));
    EXPECT_THAT(plan.out, HasSubstr("0 to add, 1 to change, 0 to destroy"));

    Outcome next = ApplyOK();
    EXPECT_THAT(next.out, HasSubstr("0 to add, 1 to change, 0 to destroy"));
    ExpectNoChanges();
    const nlohmann::json s = State();
    EXPECT_EQ(s["id"], "lb-1");
    EXPECT_EQ(lbs.Made("lb"), 1);
    EXPECT_EQ(lbs.Made("listener"), 3) << "one listener for TCP|8443";
    EXPECT_THAT(lbs.ListenerKeys("lb-1"), ElementsAre("TCP|443", "TCP|80", "TCP|8443"));
    EXPECT_THAT(lbs.Members("lb-1", "TCP|8443"), ElementsAre("10.0.0.11|8080", "10.0.0.12|8080"));
    EXPECT_FALSE(lbs.Monitor("lb-1", "TCP|8443").is_null());
    EXPECT_EQ(s["security_group_id"], "sg-1");
    EXPECT_TRUE(groups.Group("sg-2").is_null()) << "no second group";
    const nlohmann::json group = groups.Group("sg-1");
    bool opened = false;
    for (const nlohmann::json& r : group["security_group_rules"])
      opened = opened || (r["direction"] == "ingress" && r["port_range_min"] == 8443);
    EXPECT_TRUE(opened) << "the new port is open on the same group: " << group.dump();
    EXPECT_EQ(lbs.FloatingIPs().size(), 1u);
    EXPECT_EQ(lbs.Exposures().size(), 1u);

    Destroy();
    EXPECT_TRUE(lbs.Empty());
    EXPECT_TRUE(groups.Empty()) << "no group left behind";
  }
};

TEST_F(TerraformLoadBalancerUpdate, AListenerWhosePoolFailedIsCompletedByTheNextApply) {
  FailOnceOnUpdateThenComplete(kLBPools, "Error adding a load-balancer listener", "port = 8443");
}

TEST_F(TerraformLoadBalancerUpdate, AGroupStepThatFailedKeepsTheGroupAndTheNextApplyCompletesIt) {
  FailOnceOnUpdateThenComplete(kSecurityGroupRules, "The load balancer's listener ports were not opened",
                               "manage_security_group = false -> true");
}

}  // namespace
}  // namespace ze5::e2e
