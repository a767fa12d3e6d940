// Saved plans (`plan -out`, then `apply FILE`) of in-place changes, applied after someone
// changed another configured value outside the host: the apply sends only the planned writes,
// gives back exactly what the plan showed, and the next refresh shows what the platform holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "compute_store.h"
#include "data_store.h"
#include "factory_fixture.h"
#include "loadbalancer_store.h"
#include "security_group_fixture.h"

namespace ze5::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Six resources, each with one value the saved plan changes in place and one that is changed
// outside before the plan is applied.
struct Piece {
  const char* address;
  std::string before, after;  // the resource's block at the first apply and in the saved plan
  const char* drift;          // what the refresh after the saved apply shows, as the host prints it
};

std::string Server(const char* name, const char* flavor) {
  return std::string("resource \"ze5_server\" \"web\" {\n  name      = \"") + name +
         "\"\n  image_id  = \"img-1\"\n  flavor_id = \"" + flavor + "\"\n}\n";
}
std::string Volume(const char* name, int size) {
  return std::string("resource \"ze5_volume\" \"data\" {\n  name    = \"") + name +
         "\"\n  size_gb = " + std::to_string(size) + "\n}\n";
}
std::string Database(int size, int replicas) {
  return "resource \"ze5_database\" \"main\" {\n  engine   = \"postgres\"\n  name     = \"main\"\n  size_gb  = " +
         std::to_string(size) + "\n  replicas = " + std::to_string(replicas) + "\n}\n";
}
std::string Group(const char* description, bool with_rule) {
  return SecurityGroupBlock("sg", "app",
                            with_rule ? RuleObject("direction = \"ingress\", protocol = \"tcp\", port_range_min = 22, "
                                                   "port_range_max = 22, remote_ip_prefix = \"10.0.0.0/8\"")
                                      : "",
                            description);
}
std::string Balancer(const char* description, const char* members) {
  return std::string("resource \"ze5_loadbalancer\" \"lb\" {\n  name            = \"web\"\n  description     = \"") +
         description +
         "\"\n  vip_subnet_id   = \"subnet-1\"\n  internet_facing = false\n  listeners       = [{ port = 80 }]\n"
         "  members         = [" +
         members + "]\n}\n";
}
std::string Asg(int min, int max) {
  return "resource \"ze5_asg\" \"g\" {\n  name   = \"web\"\n  flavor = \"m1.small\"\n  image  = \"ubuntu-24.04\"\n"
         "  min    = " +
         std::to_string(min) + "\n  max    = " + std::to_string(max) + "\n}\n";
}

const char* const kOneMember = R"({ address = "10.0.0.11", port = 8080 })";
const char* const kTwoMembers = R"({ address = "10.0.0.11", port = 8080 }, { address = "10.0.0.12", port = 8080 })";

// The host aligns the "=" of a block's lines: compare with runs of blanks as one.
std::string OneBlank(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ' || out.empty() || out.back() != ' ') out.push_back(c);
  return out;
}

class SavedPlan : public FactoryHost {
 protected:
  ComputeStore compute{fake.api};
  SecurityGroupStore groups{fake.api};
  LoadBalancerStore lbs{fake.api, 0};
  DataStore data{fake.api};
};

// Every one of the six at once: the saved plan resizes the server, renames the volume, adds a
// database replica, a group rule and a balancer member and raises the group's maximum, while
// outside the server is renamed, the volume extended, the database grown, the group's and the
// balancer's descriptions rewritten and the group's minimum raised.
TEST_F(SavedPlan, AppliedAfterOutsideChangesGivesBackThePlanAndTheRefreshShowsThem) {
  const std::vector<Piece> pieces = {
      {"ze5_server.web", Server("web", "fl-small"), Server("web", "fl-large"), "name = \"web\" -> \"web-renamed\""},
      {"ze5_volume.data", Volume("data", 1), Volume("data2", 1), "size_gb = 1 -> 3"},
      {"ze5_database.main", Database(1, 1), Database(1, 2), "size_gb = 1 -> 3"},
      {"ze5_security_group.sg", Group("app servers", false), Group("app servers", true),
       "description = \"app servers\" -> \"edited by hand\""},
      {"ze5_loadbalancer.lb", Balancer("front", kOneMember), Balancer("front", kTwoMembers),
       "description = \"front\" -> \"edited by hand\""},
      {"ze5_asg.g", Asg(1, 3), Asg(1, 4), "min = 1 -> 2"},
  };
  auto config = [&](std::string Piece::*which) {
    std::string all;
    for (const Piece& p : pieces) all += p.*which;
    return all;
  };
  Configure(config(&Piece::before));
  Outcome made = Apply();
  ASSERT_EQ(made.exit_code, 0) << made.All();

  Configure(config(&Piece::after));
  Outcome planned = dir.Terraform({"plan", "-out=saved.tfplan"});
  ASSERT_EQ(planned.exit_code, 0) << planned.All();
  EXPECT_THAT(planned.out, HasSubstr("0 to add, 6 to change, 0 to destroy")) << planned.out;

  compute.ChangeServer(Values("ze5_server.web")["id"], "name", "web-renamed");
  compute.ChangeVolume(Values("ze5_volume.data")["id"], "size", 3);
  data.ChangeDatabase("postgres/main", "size_gb", 3);
  groups.ChangeGroup(Values("ze5_security_group.sg")["id"], "description", "edited by hand");
  lbs.ChangeBalancer(Values("ze5_loadbalancer.lb")["id"], "description", "edited by hand");
  factory.ChangeAsg("web", "min", 2);

  Outcome applied = dir.Terraform({"apply", "saved.tfplan"});
  EXPECT_EQ(applied.exit_code, 0) << applied.All();
  EXPECT_THAT(applied.All(), Not(HasSubstr("inconsistent result")));
  EXPECT_THAT(applied.out, HasSubstr("0 added, 6 changed, 0 destroyed"));
  // Only the planned writes were sent: none of the values changed outside was written back.
  EXPECT_EQ(compute.Server(Values("ze5_server.web")["id"])["name"], "web-renamed");
  EXPECT_EQ(compute.Volume(Values("ze5_volume.data")["id"])["size"], 3);
  EXPECT_EQ(groups.Group(Values("ze5_security_group.sg")["id"])["description"], "edited by hand");
  // The state holds what the plan showed ...
  EXPECT_EQ(Values("ze5_server.web")["name"], "web");
  EXPECT_EQ(Values("ze5_volume.data")["size_gb"], 1);
  EXPECT_EQ(Values("ze5_asg.g")["min"], 1);

  // ... and the next refresh shows each change made outside.
  Outcome refresh = dir.Terraform({"plan", "-refresh-only", "-detailed-exitcode"});
  EXPECT_EQ(refresh.exit_code, 2) << refresh.All();
  const std::string shown = OneBlank(refresh.out);
  for (const Piece& p : pieces) {
    SCOPED_TRACE(p.address);
    EXPECT_THAT(shown, HasSubstr(std::string(p.address) + " has changed"));
    EXPECT_THAT(shown, HasSubstr(p.drift));
  }
  // A plain plan wants the configured values back where the platform can take them.
  Outcome plan = Plan();
  EXPECT_THAT(plan.All(), Not(HasSubstr("inconsistent")));
  EXPECT_THAT(plan.out, HasSubstr("ze5_server.web will be updated in-place"));
  EXPECT_THAT(plan.out, HasSubstr("ze5_asg.g will be updated in-place"));

  // Taken into the configuration, the outside values leave nothing to do.
  Configure(Server("web-renamed", "fl-large") + Volume("data2", 3) + Database(3, 2) +
            Group("edited by hand", true) + Balancer("edited by hand", kTwoMembers) + Asg(2, 4));
  Outcome settled = Apply();
  ASSERT_EQ(settled.exit_code, 0) << settled.All();
  Outcome empty = Plan();
  EXPECT_EQ(empty.exit_code, 0) << empty.All();

  Outcome destroyed = dir.Terraform({"destroy", "-auto-approve"});
  ASSERT_EQ(destroyed.exit_code, 0) << destroyed.All();
  EXPECT_TRUE(compute.Empty());
  EXPECT_TRUE(groups.Empty());
  EXPECT_TRUE(lbs.Empty());
  EXPECT_TRUE(data.Empty());
  EXPECT_TRUE(factory.Empty());
}

}  // namespace
}  // namespace ze5::e2e
