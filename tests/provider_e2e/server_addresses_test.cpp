// A server's addresses in front of the real host while other hands move them: a floating IP
// that comes and goes in the same apply as a rename, an address added outside between a saved
// plan and its apply, and the balancer member, edge exposure and DNS record fed an address
// through a rename and a resize.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "compute_store.h"
#include "dns_store.h"
#include "edge_store.h"
#include "floating_ip_store.h"
#include "loadbalancer_store.h"
#include "network_fixture.h"
#include "security_group_store.h"

namespace ze5::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using nlohmann::json;

std::string ServerOn(const std::string& name, const std::string& flavor = "fl-small") {
  return "resource \"ze5_server\" \"web\" {\n  name      = \"" + name + "\"\n  image_id  = \"img-1\"\n  flavor_id = \"" +
         flavor + "\"\n  networks  = [\"net-a\"]\n}\n";
}
const std::string kFloatingIP = "resource \"ze5_floating_ip\" \"ip\" {\n  server_id = ze5_server.web.id\n}\n";
const std::string kFirstAddress = "ze5_server.web.addresses[\"net-a\"][0]";

// The compute service beside the networking one: a server's ports are networking ports, and
// the floating addresses on them are listed among the server's addresses.
class ServerAddresses : public NetworkHost {
 protected:
  void SetUp() override {
    NetworkHost::SetUp();
    if (IsSkipped()) return;
    store.AddExternalNetwork("public-network");
    compute.UseNetworking({.add_port = [this](const std::string& server, const std::string& fixed) { store.AddPort(server, fixed); },
                           .drop_ports = [this](const std::string& server) { store.DropPortsOf(server); },
                           .floating_on = [this](const std::string& fixed) { return fips.FloatingOn(fixed); }});
  }
  void ExpectApplied(const Outcome& o, const std::string& summary) const {
    EXPECT_EQ(o.exit_code, 0) << o.All();
    EXPECT_THAT(o.All(), Not(HasSubstr("inconsistent result")));
    EXPECT_THAT(o.out, HasSubstr(summary));
  }
  json Addresses() const { return Values("ze5_server.web")["addresses"]; }

  ComputeStore compute{fake.api};
  FloatingIPStore fips{fake.api, store};
};

// The floating address sits on the server's port, and the compute service lists it, but it is
// the floating IP's: the server's addresses never hold it, so it may come with a rename and go
// with the next one.
TEST_F(ServerAddresses, FloatingIPAddedAndRemovedInTheAppliesThatRenameTheServer) {
  Configure(ServerOn("web"));
  ExpectApplied(Apply(), "1 added, 0 changed, 0 destroyed");
  const std::string id = Values("ze5_server.web")["id"];
  const json fixed_only = json{{"net-a", {"10.0.1.1"}}};
  EXPECT_EQ(Addresses(), fixed_only);

  Configure(ServerOn("web-2") + kFloatingIP);
  ExpectApplied(Apply(), "1 added, 1 changed, 0 destroyed");
  const std::string floating = Values("ze5_floating_ip.ip")["address"];
  // As the service answers it: the fixed address, then the floating one on it.
  ASSERT_EQ(compute.Server(id)["addresses"]["net-a"].size(), 2u);
  EXPECT_EQ(compute.Server(id)["addresses"]["net-a"][1]["addr"], floating);
  EXPECT_EQ(compute.Server(id)["addresses"]["net-a"][1]["OS-EXT-IPS:type"], "floating");
  EXPECT_EQ(Addresses(), fixed_only);
  ExpectNoChanges();

  // The host releases the floating IP before it renames the server.
  Configure(ServerOn("web-3"));
  ExpectApplied(Apply(), "0 added, 1 changed, 1 destroyed");
  EXPECT_EQ(Addresses(), fixed_only);
  EXPECT_EQ(compute.Server(id)["name"], "web-3");
  ExpectNoChanges();

  Outcome destroyed = dir.Terraform({"destroy", "-auto-approve"});
  ASSERT_EQ(destroyed.exit_code, 0) << destroyed.All();
  EXPECT_TRUE(compute.Empty());
  EXPECT_TRUE(fips.Empty());
  EXPECT_TRUE(store.Empty());
}

// A saved plan of a rename, applied after the server got another address outside (and a
// floating IP on its port): the apply gives back the addresses the plan showed, and the next
// refresh reads the new fixed one.
TEST_F(ServerAddresses, SavedRenameAppliedAfterAnAddressWasAddedOutside) {
  Configure(ServerOn("web"));
  ExpectApplied(Apply(), "1 added");
  const std::string id = Values("ze5_server.web")["id"];

  Configure(ServerOn("web-2"));
  Outcome planned = dir.Terraform({"plan", "-out=rename.tfplan"});
  ASSERT_EQ(planned.exit_code, 0) << planned.All();
  compute.AddAddress(id, "net-a", "10.0.1.99");

  ExpectApplied(dir.Terraform({"apply", "rename.tfplan"}), "0 added, 1 changed, 0 destroyed");
  EXPECT_EQ(Addresses(), (json{{"net-a", {"10.0.1.1"}}}));
  EXPECT_EQ(compute.Server(id)["name"], "web-2");

  Outcome refresh = dir.Terraform({"plan", "-refresh-only", "-detailed-exitcode"});
  EXPECT_EQ(refresh.exit_code, 2) << refresh.All();
  EXPECT_THAT(refresh.out, HasSubstr("ze5_server.web has changed"));
  EXPECT_THAT(refresh.out, HasSubstr("\"10.0.1.99\""));
  ExpectNoChanges();
  ASSERT_EQ(dir.Terraform({"apply", "-refresh-only", "-auto-approve"}).exit_code, 0);
  EXPECT_EQ(Addresses(), (json{{"net-a", {"10.0.1.1", "10.0.1.99"}}}));

  Outcome destroyed = dir.Terraform({"destroy", "-auto-approve"});
  ASSERT_EQ(destroyed.exit_code, 0) << destroyed.All();
  EXPECT_TRUE(compute.Empty());
}

// What replaces itself when an address moves (an edge exposure's target, a DNS record) or is
// rewritten on the balancer (a member) is not touched by a rename or a resize, which keep the
// server's ports.
class AddressDependents : public NetworkHost {
 protected:
  void SetUp() override {
    NetworkHost::SetUp();
    if (IsSkipped()) return;
    edge.OwnAddresses("10.0.");
  }

  ComputeStore compute{fake.api};
  SecurityGroupStore groups{fake.api};
  LoadBalancerStore lbs{fake.api, 0};
  EdgeStore edge{fake.api};  // after the balancer's store: the exposures are its
  DNSStore dns{fake.api};
};

TEST_F(AddressDependents, RenameAndResizeReplaceNothingFedTheServerAddress) {
  const std::string dependents =
      "resource \"ze5_loadbalancer\" \"lb\" {\n  name            = \"web\"\n  vip_subnet_id   = \"subnet-1\"\n"
      "  internet_facing = false\n  listeners       = [{ port = 80 }]\n  members         = [{ address = " +
      kFirstAddress + ", port = 8080 }]\n}\n" +
      "resource \"ze5_edge_exposure\" \"web\" {\n  name        = \"web\"\n  target_ip   = " + kFirstAddress +
      "\n  target_port = 8443\n}\n" + "resource \"ze5_dns_zone\" \"z\" {\n  name = \"example.com.\"\n}\n" +
      "resource \"ze5_dns_record\" \"www\" {\n  zone_id = ze5_dns_zone.z.id\n  name    = \"www.example.com.\"\n"
      "  type    = \"A\"\n  records = [" + kFirstAddress + "]\n}\n";
  Configure(ServerOn("web") + dependents);
  Outcome made = Apply();
  ASSERT_EQ(made.exit_code, 0) << made.All();
  const json exposure = Values("ze5_edge_exposure.web"), record = Values("ze5_dns_record.www");
  EXPECT_EQ(exposure["target_ip"], "10.0.1.1");
  EXPECT_EQ(record["records"], json({"10.0.1.1"}));
  ExpectNoChanges();

  struct Step {
    const char* name;
    std::string server;
  } steps[] = {{"rename", ServerOn("web-2")}, {"resize", ServerOn("web-2", "fl-large")},
               {"rename and resize", ServerOn("web-3", "fl-small")}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    Configure(s.server + dependents);
    Outcome plan = Plan();
    EXPECT_EQ(plan.exit_code, 2) << plan.All();
    EXPECT_THAT(plan.out, HasSubstr("Plan: 0 to add, 1 to change, 0 to destroy."));
    EXPECT_THAT(plan.out, Not(HasSubstr("must be replaced")));
    Outcome applied = Apply();
    EXPECT_EQ(applied.exit_code, 0) << applied.All();
    EXPECT_THAT(applied.out, HasSubstr("0 added, 1 changed, 0 destroyed"));
    ExpectNoChanges();
  }
  EXPECT_EQ(Values("ze5_edge_exposure.web")["id"], exposure["id"]);
  EXPECT_EQ(Values("ze5_dns_record.www")["id"], record["id"]);
  EXPECT_EQ(Values("ze5_server.web")["flavor_id"], "fl-small");

  Outcome destroyed = dir.Terraform({"destroy", "-auto-approve"});
  ASSERT_EQ(destroyed.exit_code, 0) << destroyed.All();
  EXPECT_TRUE(compute.Empty());
  EXPECT_TRUE(lbs.Empty());
  EXPECT_TRUE(groups.Empty());
}

}  // namespace
}  // namespace ze5::e2e
