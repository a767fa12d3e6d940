// ze5_loadbalancer in front of the real host, on what it owns besides the balancer: a state of
// the previous release (no public_exposure_id) whose floating IP was released outside; the
// face's values kept in a plan while other resources of the same apply move the floating IP or
// the exposure on the VIP port; another resource's exposure under the derived name, which the
// balancer never takes; the leftovers of a balancer deleted outside, reused by the next apply;
// and a replacement made before the old balancer goes, which takes the face over.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "loadbalancer_fixture.h"

namespace ze5::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The summaries of the warnings in the host's output, but the one the test set-up causes (the
// CLI configuration's development overrides).
std::vector<std::string> ProviderWarnings(const std::string& out) {
  std::vector<std::string> found;
  for (std::size_t at = out.find("Warning: "); at != std::string::npos; at = out.find("Warning: ", at + 1)) {
    const std::string line = out.substr(at, out.find('\n', at) - at);
    if (line.find("Provider development overrides") == std::string::npos) found.push_back(line);
  }
  return found;
}

class TerraformLoadBalancerOwnership : public LoadBalancerHost {
 protected:
  Outcome Run(const std::vector<std::string>& args) const { return dir.Terraform(args); }

  // The state file with `edit` applied to the balancer's attributes, as another release or a
  // hand would have written it.
  void EditState(const std::function<void(nlohmann::json&)>& edit) const {
    std::ifstream in(dir.path() + "/terraform.tfstate");
    nlohmann::json state = nlohmann::json::parse(in);
    for (nlohmann::json& r : state["resources"])
      if (r["type"] == "ze5_loadbalancer") edit(r["instances"][0]["attributes"]);
    state["serial"] = state["serial"].get<int>() + 1;
    dir.WriteFile("terraform.tfstate", state.dump(2));
  }

  // An apply that succeeds with no warning and no host check failing, then a plan with nothing
  // to do.
  void ConvergesCleanly(const std::vector<std::string>& args) const {
    Outcome o = Run(args);
    EXPECT_EQ(o.exit_code, 0) << o.All();
    EXPECT_THAT(o.All(), Not(HasSubstr("inconsistent")));
    EXPECT_THAT(ProviderWarnings(o.All()), IsEmpty());
    ExpectNoChanges();
  }

  void DestroysEverything() {
    Destroy();
    EXPECT_TRUE(lbs.Empty()) << "floating IPs: " << lbs.FloatingIPs().size() << ", exposures: "
                             << lbs.Exposures().size();
    EXPECT_TRUE(groups.Empty()) << "no group left behind";
  }
};

Block Internal() {
  Block b;
  b.internet = "";
  return b;
}

Block Described(Block b, const std::string& description) {
  b.description = description;
  return b;
}

const std::string kFloatingIP =
    "resource \"ze5_floating_ip\" \"f\" {\n  pool = \"provider-network\"\n"
    "  port_id = ze5_loadbalancer.lb.vip_port_id\n}\n";
const std::string kExposureOnIt =
    "resource \"ze5_edge_exposure\" \"pub\" {\n  name = \"pub\"\n  target_ip = ze5_floating_ip.f.address\n"
    "  target_port = 443\n}\n";

// A published balancer's state as the previous release wrote it (no public_exposure_id), after
// its floating IP was released outside. The state's own floating IP address proves the
// exposure this balancer's: one apply publishes again on a new floating IP and replaces the
// exposure, also without a refresh and with a description change (the plan cannot know the id
// the publish records), and the destroy leaves nothing.
TEST_F(TerraformLoadBalancerOwnership, APreviousReleaseStateWhoseFloatingIPWasReleasedConverges) {
  struct Case {
    const char* name;
    std::vector<std::string> apply;
    std::string description;
  } cases[] = {
      {"refreshed", {"apply", "-auto-approve"}, ""},
      {"a description change without a refresh", {"apply", "-auto-approve", "-refresh=false"}, "shop front"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(LoadBalancerBlock(Block{}));
    ApplyOK();
    const nlohmann::json before = State();
    ASSERT_EQ(before["internet_facing"], true);
    EditState([](nlohmann::json& a) { a.erase("public_exposure_id"); });
    lbs.ReleaseFloatingIP(before["floating_ip_address"]);

    Configure(LoadBalancerBlock(c.description.empty() ? Block{} : Described(Block{}, c.description)));
    Outcome o = Run(c.apply);
    EXPECT_EQ(o.exit_code, 0) << o.All();
    EXPECT_THAT(o.All(), Not(HasSubstr("inconsistent")));
    EXPECT_THAT(o.All(), Not(HasSubstr("carries the name")));
    ExpectNoChanges();
    ASSERT_EQ(Run({"apply", "-refresh-only", "-auto-approve"}).exit_code, 0);
    ASSERT_EQ(lbs.FloatingIPs().size(), 1u);
    ASSERT_EQ(lbs.Exposures().size(), 1u);
    const nlohmann::json fip = lbs.FloatingIPs()[0];
    EXPECT_EQ(fip["port_id"], before["vip_port_id"]);
    EXPECT_EQ(lbs.Exposures()[0]["name"], "web");
    EXPECT_EQ(lbs.Exposures()[0]["target_ip"], fip["floating_ip_address"]);
    const nlohmann::json after = State();
    EXPECT_EQ(after["floating_ip_address"], fip["floating_ip_address"]);
    EXPECT_EQ(after["public_exposure_id"], lbs.Exposures()[0]["id"]);
    EXPECT_EQ(after["internet_facing"], true);
    DestroysEverything();
  }
}

// A balancer that does not publish reads the floating IP and the exposure that other resources
// put on its VIP port; in one apply those go or change while the balancer's description changes.
// Its plan leaves those values unknown, so the apply's read-back may find them gone. The
// published balancer whose floating IP was released outside, applied without a refresh, keeps
// its values in the plan and gets them back; the next refresh reads the new floating IP.
TEST_F(TerraformLoadBalancerOwnership, TheFaceMovedByTheSameApplyIsNoInconsistentResult) {
  struct Case {
    const char* name;
    Block balancer;
    std::string before, after;
    std::vector<std::string> apply;
    std::function<void(LoadBalancerStore&, const nlohmann::json&)> outside;
  } cases[] = {
      {"the floating IP on the VIP port removed", Internal(), kFloatingIP, "", {"apply", "-auto-approve"}, nullptr},
      {"the exposure on that floating IP removed", Internal(), kFloatingIP + kExposureOnIt, kFloatingIP,
       {"apply", "-auto-approve"}, nullptr},
      {"the own floating IP released outside, applied without a refresh", Block{}, "", "",
       {"apply", "-auto-approve", "-refresh=false"},
       [](LoadBalancerStore& s, const nlohmann::json& state) { s.ReleaseFloatingIP(state["floating_ip_address"]); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(LoadBalancerBlock(c.balancer) + c.before);
    ApplyOK();
    ExpectNoChanges();
    ASSERT_EQ(Run({"apply", "-refresh-only", "-auto-approve"}).exit_code, 0);  // reads what came after it
    const nlohmann::json before = State();
    ASSERT_TRUE(before["floating_ip_address"].is_string());
    if (!c.before.empty()) {
      EXPECT_TRUE(before["public_exposure_id"].is_null()) << "another's exposure is not recorded";
    }
    if (c.outside) c.outside(lbs, before);

    Configure(LoadBalancerBlock(Described(c.balancer, "changed")) + c.after);
    Outcome o = Run(c.apply);
    EXPECT_EQ(o.exit_code, 0) << o.All();
    EXPECT_THAT(o.All(), Not(HasSubstr("inconsistent")));
    ExpectNoChanges();
    EXPECT_EQ(lbs.LoadBalancer(before["id"])["description"], "changed");
    ASSERT_EQ(Run({"apply", "-refresh-only", "-auto-approve"}).exit_code, 0);
    const nlohmann::json after = State();
    if (c.outside) {
      EXPECT_EQ(after["public_hostname"], "web.p1.edge.example");
    } else {
      EXPECT_TRUE(after["public_hostname"].is_null());
      EXPECT_EQ(after["floating_ip_address"].is_null(), c.after.empty());
    }
    if (c.outside) {
      ASSERT_EQ(lbs.FloatingIPs().size(), 1u);
      EXPECT_EQ(after["floating_ip_address"], lbs.FloatingIPs()[0]["floating_ip_address"]);
      EXPECT_NE(after["floating_ip_address"], before["floating_ip_address"]);
      ASSERT_EQ(lbs.Exposures().size(), 1u);
      EXPECT_EQ(lbs.Exposures()[0]["target_ip"], after["floating_ip_address"]);
    }
    DestroysEverything();
  }
}

// Another resource's floating IP on the VIP port of a balancer that does not publish, and another
// resource's exposure under the name the balancer derives on that address: the balancer never
// records it. The floating IP then moves to another balancer's port, and the first balancer is
// removed: its destroy leaves the exposure (which publishes the other port now) and the floating
// IP alone, and nothing is planned for them.
TEST_F(TerraformLoadBalancerOwnership, TheDestroyDeletesNoExposureOfAnotherResource) {
  const std::string other =
      "resource \"ze5_loadbalancer\" \"other\" {\n  name = \"other\"\n  vip_subnet_id = \"subnet-1\"\n"
      "  listeners = [{ port = 443 }]\n}\n";
  const auto floating = [](const std::string& balancer) {
    return "resource \"ze5_floating_ip\" \"f\" {\n  pool = \"provider-network\"\n  port_id = ze5_loadbalancer." +
           balancer + ".vip_port_id\n}\n";
  };
  const std::string exposure =
      "resource \"ze5_edge_exposure\" \"web\" {\n  name = \"web\"\n  target_ip = ze5_floating_ip.f.address\n"
      "  target_port = 443\n}\n";
  Configure(LoadBalancerBlock(Internal()) + other + floating("lb") + exposure);
  ApplyOK();
  ExpectNoChanges();
  ASSERT_EQ(Run({"apply", "-refresh-only", "-auto-approve"}).exit_code, 0);  // reads what came after it
  const std::string id = Values("ze5_edge_exposure.web")["id"];
  EXPECT_TRUE(State()["public_exposure_id"].is_null());
  EXPECT_EQ(State()["public_hostname"], "web.p1.edge.example");

  Configure(LoadBalancerBlock(Internal()) + other + floating("other") + exposure);
  ApplyOK();
  ASSERT_EQ(Run({"apply", "-refresh-only", "-auto-approve"}).exit_code, 0);
  EXPECT_TRUE(State()["public_exposure_id"].is_null());
  EXPECT_TRUE(State()["floating_ip_address"].is_null());

  Configure(other + floating("other") + exposure);
  const std::size_t mark = fake.api.Requests().size();
  Outcome removed = ApplyOK();
  EXPECT_THAT(removed.out, HasSubstr("0 to add, 0 to change, 1 to destroy"));
  EXPECT_THAT(ChangesUnder(kExposures, mark), IsEmpty());
  EXPECT_THAT(ChangesUnder(kLBFloatingIPs, mark), IsEmpty());
  ASSERT_EQ(lbs.Exposures().size(), 1u);
  EXPECT_EQ(lbs.Exposures()[0]["id"], id);
  ExpectNoChanges();
  DestroysEverything();
}

// A balancer deleted outside as a console does it (with its tree and VIP port; its managed group,
// and when published its floating IP and exposure, stay): one apply makes it again and takes its
// own leftovers back (the one group; the floating IP moved to the new VIP port, with the exposure
// on it, so the hostname stays), the next plan is empty and the destroy leaves nothing of it.
TEST_F(TerraformLoadBalancerOwnership, DeletedOutsideOneApplyTakesItsLeftoversBack) {
  struct Case {
    const char* name;
    Block block;
  } cases[] = {{"internal", Internal()}, {"internet-facing", Block{}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Configure(LoadBalancerBlock(c.block));
    ApplyOK();
    const nlohmann::json before = State();
    lbs.Drop(before["id"]);
    ASSERT_FALSE(groups.Group(before["security_group_id"]).is_null()) << "the group outlives its balancer";

    Outcome plan = Plan();
    EXPECT_EQ(plan.exit_code, 2) << plan.All();
    EXPECT_THAT(plan.out, HasSubstr("ze5_loadbalancer.lb will be created"));
    ConvergesCleanly({"apply", "-auto-approve"});
    const nlohmann::json after = State();
    EXPECT_NE(after["id"], before["id"]);
    EXPECT_EQ(after["security_group_id"], before["security_group_id"]) << "no second group";
    EXPECT_EQ(after["manage_security_group"], true);
    EXPECT_THAT(lbs.Port(after["vip_port_id"])["security_groups"], ::testing::Contains(before["security_group_id"]));
    if (!c.block.internet.empty()) {
      EXPECT_EQ(after["internet_facing"], true);
      EXPECT_EQ(after["public_hostname"], "web.p1.edge.example");
      EXPECT_EQ(after["floating_ip_address"], before["floating_ip_address"]);
      EXPECT_EQ(after["public_exposure_id"], before["public_exposure_id"]);
      ASSERT_EQ(lbs.FloatingIPs().size(), 1u);
      EXPECT_EQ(lbs.FloatingIPs()[0]["port_id"], after["vip_port_id"]);
      EXPECT_EQ(lbs.Exposures().size(), 1u);
    }
    DestroysEverything();
  }
}

// A replacement made before the old balancer goes (create_before_destroy, -replace): the new
// balancer takes over the predecessor's floating IP with the exposure on it, so the service stays
// published under its name without a warning; the predecessor's destroy leaves them, and deletes
// only its own group. The next plan is empty, the destroy leaves nothing.
TEST_F(TerraformLoadBalancerOwnership, AReplacementMadeBeforeTheOldGoesKeepsThePublication) {
  std::string block = LoadBalancerBlock(Block{});
  block.insert(block.rfind('}'), "  lifecycle {\n    create_before_destroy = true\n  }\n");
  Configure(block);
  ApplyOK();
  const nlohmann::json before = State();
  const nlohmann::json exposure = lbs.Exposures().at(0);

  ConvergesCleanly({"apply", "-auto-approve", "-replace=ze5_loadbalancer.lb"});
  const nlohmann::json after = State();
  EXPECT_NE(after["id"], before["id"]);
  EXPECT_TRUE(lbs.LoadBalancer(before["id"]).is_null());
  EXPECT_EQ(after["internet_facing"], true);
  EXPECT_EQ(after["public_hostname"], "web.p1.edge.example");
  ASSERT_EQ(lbs.Exposures().size(), 1u);
  EXPECT_EQ(lbs.Exposures()[0]["id"], exposure["id"]) << "the exposure was taken over, not made again";
  ASSERT_EQ(lbs.FloatingIPs().size(), 1u);
  EXPECT_EQ(lbs.FloatingIPs()[0]["port_id"], after["vip_port_id"]);
  EXPECT_EQ(lbs.Exposures()[0]["target_ip"], lbs.FloatingIPs()[0]["floating_ip_address"]);
  EXPECT_TRUE(groups.Group(before["security_group_id"]).is_null()) << "the predecessor's group went with it";
  EXPECT_FALSE(groups.Group(after["security_group_id"]).is_null());
  DestroysEverything();
}

}  // namespace
}  // namespace ze5::e2e
