// What the real-host tests of the load balancer share: its configuration block, the host's
// diagnostics flattened for comparison, and the fake platform with the load-balancing service,
// VIP ports, floating IPs, edge exposures and security groups.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "loadbalancer_store.h"
#include "network_fixture.h"
#include "security_group_store.h"

namespace ze5::e2e {

struct Block {
  std::string listeners = R"({ port = 80 }, { port = 443 })";
  std::string members = R"({ address = "10.0.0.11", port = 8080 }, { address = "10.0.0.12", port = 8080 })";
  std::string monitor;  // "" leaves health_monitor to its default
  std::string internet = "true";
  std::string name = "web";
  std::string description;  // "" leaves it out
};

inline std::string LoadBalancerBlock(const Block& b) {
  return "resource \"ze5_loadbalancer\" \"lb\" {\n  name = \"" + b.name +
         "\"\n  vip_subnet_id = \"subnet-1\"\n" +
         (b.description.empty() ? "" : "  description = \"" + b.description + "\"\n") + (b.listeners.empty() ? "" : "  listeners = [" + b.listeners + "]\n") +
         (b.members.empty() ? "" : "  members = [" + b.members + "]\n") +
         (b.monitor.empty() ? "" : "  health_monitor = " + b.monitor + "\n") +
         (b.internet.empty() ? "" : "  internet_facing = " + b.internet + "\n") + "}\n";
}

class LoadBalancerHost : public NetworkHost {
 protected:
  Outcome ApplyOK() {
    Outcome o = Apply();
    EXPECT_EQ(o.exit_code, 0) << o.All();
    return o;
  }
  nlohmann::json State() const { return Values("ze5_loadbalancer.lb"); }

  // A facet hop that fails once on create, after the balancer exists (the POST to `path`): the
  // apply succeeds with the warning and nothing is tainted, the next plan shows one update in
  // place, and the apply after it adds only the missing facet to the same balancer, reusing what
  // the failed hop had made.
  void FailOnceOnCreateThenCompleteInPlace(const std::string& path, const std::string& summary,
                                           const std::string& detail, const std::string& attr) {
    fake.api.Queue("POST", path, {500, R"({"detail":"try later"})"});
    Configure(LoadBalancerBlock(Block{}));
    Outcome made = ApplyOK();
    const std::string shown = Flat(made.All());
    EXPECT_THAT(shown, ::testing::HasSubstr("Warning: " + summary));
    EXPECT_THAT(shown, ::testing::HasSubstr(detail));
    EXPECT_THAT(shown, ::testing::HasSubstr("try later"));
    EXPECT_THAT(shown, ::testing::Not(::testing::HasSubstr("Error")));
    const std::string id = State()["id"];

    Outcome plan = Plan();
    EXPECT_EQ(plan.exit_code, 2) << plan.All();
    EXPECT_THAT(plan.out, ::testing::HasSubstr("ze5_loadbalancer.lb will be updated in-place"));
    EXPECT_THAT(Flat(plan.out), ::testing::HasSubstr(attr + " = false -> true"));
    EXPECT_THAT(plan.out, ::testing::HasSubstr("0 to add, 1 to change, 0 to destroy"));
    EXPECT_THAT(plan.out, ::testing::Not(::testing::HasSubstr("must be replaced")));

    Outcome next = ApplyOK();
    EXPECT_THAT(next.out, ::testing::HasSubstr("0 to add, 1 to change, 0 to destroy"));
    ExpectNoChanges();
    nlohmann::json s = State();
    EXPECT_EQ(s["id"], id);
    EXPECT_EQ(s["manage_security_group"], true);
    EXPECT_EQ(s["internet_facing"], true);
    EXPECT_EQ(lbs.Made("lb"), 1);
    EXPECT_EQ(lbs.Made("fip"), 1);
    EXPECT_EQ(lbs.Made("exp"), 1);
    EXPECT_EQ(lbs.FloatingIPs().size(), 1u);
    EXPECT_EQ(lbs.Exposures().size(), 1u);
    EXPECT_EQ(s["floating_ip_address"], "203.0.113.1");
    EXPECT_EQ(s["public_hostname"], "web.p1.edge.example");
    EXPECT_EQ(s["security_group_id"], "sg-1");
    EXPECT_EQ(groups.Group("sg-1")["name"], "web-lb");
    EXPECT_THAT(lbs.Port(s["vip_port_id"])["security_groups"], ::testing::Contains("sg-1"));

    Destroy();
    EXPECT_TRUE(lbs.Empty());
    EXPECT_TRUE(groups.Empty()) << "no group left behind";
  }

  LoadBalancerStore lbs{fake.api, 0};  // settles at once: the plug-in waits on the real clock
  SecurityGroupStore groups{fake.api};
};

}  // namespace ze5::e2e
