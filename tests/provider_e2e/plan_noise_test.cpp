// Values other resources are fed, in front of the real host: an in-place change that cannot move
// a computed value must not plan it as "(known after apply)", or everything fed the value plans
// a change that never comes. A server resized under a balancer whose member takes the server's
// address; a balancer grown under a DNS record that takes its public hostname.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "compute_store.h"
#include "dns_store.h"
#include "loadbalancer_store.h"
#include "network_fixture.h"
#include "security_group_store.h"

namespace ze5::e2e {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

std::string Server(const std::string& flavor) {
  return "resource \"ze5_server\" \"web\" {\n  name      = \"web\"\n  image_id  = \"img-1\"\n  flavor_id = \"" + flavor +
         "\"\n  networks  = [\"net-1\"]\n}\n";
}

std::string Balancer(const std::string& listeners, const std::string& members, bool internet) {
  return "resource \"ze5_loadbalancer\" \"lb\" {\n  name = \"web\"\n  vip_subnet_id = \"subnet-1\"\n  listeners = [" +
         listeners + "]\n  members = [" + members + "]\n  internet_facing = " + (internet ? "true" : "false") + "\n}\n";
}

const std::string kRecord =
    "resource \"ze5_dns_zone\" \"z\" {\n  name = \"example.com.\"\n}\n"
    "resource \"ze5_dns_record\" \"www\" {\n  zone_id = ze5_dns_zone.z.id\n  name    = \"www.example.com.\"\n"
    "  type    = \"CNAME\"\n  records = [\"${ze5_loadbalancer.lb.public_hostname}.\"]\n}\n";

class TerraformPlanNoise : public NetworkHost {
 protected:
  // Plans `config` and expects exactly one in-place update, of `changed`, then applies it and
  // expects that one change made and an empty plan after it.
  void OnlyChanges(const std::string& config, const std::string& changed) {
    Configure(config);
    Outcome plan = Plan();
    EXPECT_EQ(plan.exit_code, 2) << plan.All();
    EXPECT_THAT(plan.out, HasSubstr(changed + " will be updated in-place"));
    EXPECT_THAT(plan.out, HasSubstr("Plan: 0 to add, 1 to change, 0 to destroy.")) << plan.out;
    Outcome applied = Apply();
    ASSERT_EQ(applied.exit_code, 0) << applied.All();
    EXPECT_THAT(applied.out, HasSubstr("Apply complete! Resources: 0 added, 1 changed, 0 destroyed."));
    ExpectNoChanges();
  }

  ComputeStore compute{fake.api};
  LoadBalancerStore lbs{fake.api, 0};
  SecurityGroupStore groups{fake.api};
  DNSStore dns{fake.api};
};

// The resize keeps the server's ports: its addresses are the state's, and the member fed one
// stays as it is.
TEST_F(TerraformPlanNoise, AServerResizePlansNoMemberChange) {
  const std::string members = R"({ address = ze5_server.web.addresses["net-1"][0], port = 8080 })";
  Configure(Server("fl-small") + Balancer("{ port = 80 }", members, false));
  Outcome made = Apply();
  ASSERT_EQ(made.exit_code, 0) << made.All();
  const nlohmann::json address = Values("ze5_server.web")["addresses"]["net-1"][0];
  ASSERT_TRUE(address.is_string());
  EXPECT_EQ(Values("ze5_loadbalancer.lb")["members"][0]["address"], address);
  ExpectNoChanges();

  Configure(Server("fl-large") + Balancer("{ port = 80 }", members, false));
  Outcome plan = Plan();
  EXPECT_THAT(KnownAfterApply(plan.out), Not(Contains("addresses")));
  OnlyChanges(Server("fl-large") + Balancer("{ port = 80 }", members, false), "ze5_server.web");
  EXPECT_EQ(Values("ze5_server.web")["flavor_id"], "fl-large");
  EXPECT_EQ(Values("ze5_server.web")["addresses"]["net-1"][0], address);
  EXPECT_EQ(lbs.Made("member"), 1) << "the member was not made again";
}

// A member or a listener added leaves the face as it is: the floating IP, the hostname and the
// managed group are the state's, and the record fed the hostname stays as it is.
TEST_F(TerraformPlanNoise, ABalancerGrownPlansNoChangeOfARecordFedItsHostname) {
  const std::string one = R"({ address = "10.0.0.11", port = 8080 })";
  const std::string two = one + R"(, { address = "10.0.0.12", port = 8080 })";
  Configure(Balancer("{ port = 443 }", one, true) + kRecord);
  Outcome made = Apply();
  ASSERT_EQ(made.exit_code, 0) << made.All();
  const nlohmann::json face = Values("ze5_loadbalancer.lb");
  ASSERT_TRUE(face["public_hostname"].is_string());
  EXPECT_EQ(dns.Record("rs-1")["records"][0], face["public_hostname"].get<std::string>() + ".");
  ExpectNoChanges();

  Configure(Balancer("{ port = 443 }", two, true) + kRecord);
  Outcome plan = Plan();
  for (const char* kept : {"public_hostname", "floating_ip_address", "security_group_id"})
    EXPECT_THAT(KnownAfterApply(plan.out), Not(Contains(kept))) << plan.out;
  OnlyChanges(Balancer("{ port = 443 }", two, true) + kRecord, "ze5_loadbalancer.lb");

  // A listener on a lower port than 443 leaves the public port alone; one on a port that takes
  // over (none of 443 left) replaces the exposure under the same name: the hostname holds.
  OnlyChanges(Balancer("{ port = 443 }, { port = 80 }", two, true) + kRecord, "ze5_loadbalancer.lb");
  OnlyChanges(Balancer("{ port = 80 }", two, true) + kRecord, "ze5_loadbalancer.lb");
  const nlohmann::json after = Values("ze5_loadbalancer.lb");
  for (const char* kept : {"public_hostname", "floating_ip_address", "security_group_id"})
    EXPECT_EQ(after[kept], face[kept]) << kept;
  EXPECT_EQ(dns.Record("rs-1")["records"][0], face["public_hostname"].get<std::string>() + ".");
}

// Switching the face off is a change of the face: the hostname and the address are unknown, and
// the record fed the hostname is planned to change with them.
TEST_F(TerraformPlanNoise, SwitchingTheFaceOffStillPlansItsValuesUnknown) {
  const std::string one = R"({ address = "10.0.0.11", port = 8080 })";
  Configure(Balancer("{ port = 443 }", one, true));
  ASSERT_EQ(Apply().exit_code, 0);
  Configure(Balancer("{ port = 443 }", one, false));
  Outcome plan = Plan();
  EXPECT_EQ(plan.exit_code, 2) << plan.All();
  EXPECT_THAT(KnownAfterApply(plan.out), Contains("public_hostname"));
  EXPECT_THAT(KnownAfterApply(plan.out), Contains("floating_ip_address"));
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  EXPECT_TRUE(Values("ze5_loadbalancer.lb")["public_hostname"].is_null());
  ExpectNoChanges();
}

}  // namespace
}  // namespace ze5::e2e
