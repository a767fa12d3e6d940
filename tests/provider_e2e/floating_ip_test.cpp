// ze5_floating_ip in front of the real host: the default and a named pool, an address on a
// server's port moved to a port and taken off again in place, import into a fresh state, an
// address released or disassociated behind the host's back, and refusals that leave nothing.
// After every apply the host's own plan must be empty.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "generated_config.h"
#include "floating_ip_store.h"
#include "network_fixture.h"

namespace ze5::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// One floating IP "ip" with `lines` (attribute assignments) inside.
std::string FloatingIPBlock(const std::string& lines = "") {
  return "resource \"ze5_floating_ip\" \"ip\" {\n" + lines + "}\n";
}

class TerraformFloatingIP : public NetworkHost {
 protected:
  // Applies `lines` and expects the address to be updated in place, then an empty plan.
  void ExpectInPlace(const std::string& lines) {
    Configure(FloatingIPBlock(lines));
    Outcome applied = Apply();
    ASSERT_EQ(applied.exit_code, 0) << applied.All();
    EXPECT_THAT(applied.out, HasSubstr("ze5_floating_ip.ip will be updated in-place"));
    EXPECT_THAT(applied.out, Not(HasSubstr("must be replaced")));
    // A move keeps the pool's network.
    EXPECT_THAT(KnownAfterApply(applied.out), Not(::testing::Contains("network_id")));
    ExpectNoChanges();
  }

  FloatingIPStore fips{fake.api, store};
};

TEST_F(TerraformFloatingIP, DefaultPoolOnAServerThenMovedAndRemovedInPlace) {
  store.AddExternalNetwork("transit");
  const std::string ext = store.AddExternalNetwork("public-network");
  const std::string web = store.AddPort("srv-a", "10.0.1.10");
  store.AddPort("srv-a", "10.0.2.10");  // a second port of the same server: not the one used
  const std::string vip = store.AddPort("lb-1", "10.0.1.20");
  const std::string api = store.AddPort("srv-b", "10.0.1.30");

  // No pool, a server: pool and port_id are learnt, and the next plan is empty.
  Configure(FloatingIPBlock("  server_id = \"srv-a\"\n"));
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  const nlohmann::json made = Values("ze5_floating_ip.ip");
  EXPECT_EQ(made["id"], "fip-1");
  EXPECT_EQ(made["pool"], ext);
  EXPECT_EQ(made["network_id"], ext);
  EXPECT_EQ(made["port_id"], web);
  EXPECT_EQ(made["server_id"], "srv-a");
  EXPECT_EQ(made["address"], "203.0.113.1");
  EXPECT_EQ(made["fixed_address"], "10.0.1.10");
  EXPECT_EQ(made["status"], "ACTIVE");
  EXPECT_EQ(fips.Floating("fip-1")["port_id"], web);
  ExpectNoChanges();

  // The server comes back from the port's device.
  Outcome imported = ImportFresh("ze5_floating_ip.ip", "fip-1");
  ASSERT_EQ(imported.exit_code, 0) << imported.All();
  ExpectGeneratedConfigPlans(Provider(), {{"ze5_floating_ip.ip", "fip-1"}});
  EXPECT_EQ(Values("ze5_floating_ip.ip"), made);
  ExpectNoChanges();

  ExpectInPlace("  port_id = \"" + vip + "\"\n");
  EXPECT_EQ(fips.Floating("fip-1")["port_id"], vip);
  EXPECT_TRUE(Values("ze5_floating_ip.ip")["server_id"].is_null());
  EXPECT_EQ(Values("ze5_floating_ip.ip")["fixed_address"], "10.0.1.20");

  // An explicit "" takes it off and stays in state.
  ExpectInPlace("  port_id = \"\"\n");
  EXPECT_TRUE(fips.Floating("fip-1")["port_id"].is_null());
  EXPECT_EQ(Values("ze5_floating_ip.ip")["port_id"], "");
  EXPECT_TRUE(Values("ze5_floating_ip.ip")["fixed_address"].is_null());

  ExpectInPlace("  server_id = \"srv-b\"\n");
  EXPECT_EQ(fips.Floating("fip-1")["port_id"], api);
  EXPECT_EQ(Values("ze5_floating_ip.ip")["port_id"], api);

  // Without the server (and no port_id) the address comes off its port.
  ExpectInPlace("");
  EXPECT_TRUE(fips.Floating("fip-1")["port_id"].is_null());
  EXPECT_TRUE(Values("ze5_floating_ip.ip")["port_id"].is_null());
  EXPECT_EQ(Values("ze5_floating_ip.ip")["pool"], ext);

  // An empty server (a module's default, say) is no server, and stays as written.
  ExpectInPlace("  server_id = \"\"\n");
  EXPECT_TRUE(fips.Floating("fip-1")["port_id"].is_null());
  EXPECT_EQ(Values("ze5_floating_ip.ip")["server_id"], "");

  EXPECT_THAT(Destroy(), ElementsAre("DELETE floatingips/fip-1"));
  EXPECT_TRUE(fips.Empty());
}

// A pool written by name stays that name; another pool, or "", is a new address.
TEST_F(TerraformFloatingIP, NamedPoolIsKeptAsWrittenAndANewPoolReplacesTheAddress) {
  const std::string pub = store.AddExternalNetwork("public");
  const std::string edge = store.AddExternalNetwork("edge");
  store.AddPort("srv-a", "10.0.1.10");
  Configure(FloatingIPBlock("  pool      = \"edge\"\n  server_id = \"srv-a\"\n"));
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  EXPECT_EQ(Values("ze5_floating_ip.ip")["pool"], "edge");
  EXPECT_EQ(Values("ze5_floating_ip.ip")["network_id"], edge);
  ExpectNoChanges();

  // The new address takes the port: the old one is released first.
  Configure(FloatingIPBlock("  pool      = \"" + pub + "\"\n  server_id = \"srv-a\"\n"));
  const std::size_t mark = fake.api.Requests().size();
  Outcome moved = Apply();
  ASSERT_EQ(moved.exit_code, 0) << moved.All();
  EXPECT_THAT(moved.out, HasSubstr("ze5_floating_ip.ip must be replaced"));
  EXPECT_THAT(Changes(mark), ElementsAre("DELETE floatingips/fip-1", "POST floatingips", "PUT floatingips/fip-2"));
  EXPECT_EQ(Values("ze5_floating_ip.ip")["pool"], pub);
  EXPECT_EQ(fips.Floating("fip-2")["floating_network_id"], pub);
  ExpectNoChanges();

  // No "public-network" here: the default is the first external network.
  Configure(FloatingIPBlock("  pool = \"\"\n"));
  Outcome emptied = Apply();
  ASSERT_EQ(emptied.exit_code, 0) << emptied.All();
  EXPECT_THAT(emptied.out, HasSubstr("ze5_floating_ip.ip must be replaced"));
  EXPECT_EQ(Values("ze5_floating_ip.ip")["pool"], "");
  EXPECT_EQ(Values("ze5_floating_ip.ip")["network_id"], pub);
  ExpectNoChanges();

  EXPECT_THAT(Destroy(), ElementsAre("DELETE floatingips/fip-3"));
  EXPECT_TRUE(fips.Empty());
}

TEST_F(TerraformFloatingIP, ReleasedOrDisassociatedOutsideIsPutBack) {
  store.AddExternalNetwork("public-network");
  const std::string web = store.AddPort("srv-a", "10.0.1.10");
  Configure(FloatingIPBlock("  server_id = \"srv-a\"\n"));
  ASSERT_EQ(Apply().exit_code, 0);

  fips.Drop("fip-1");
  Outcome again = Apply();
  ASSERT_EQ(again.exit_code, 0) << again.All();
  EXPECT_THAT(again.out, HasSubstr("ze5_floating_ip.ip will be created"));
  EXPECT_THAT(again.out, HasSubstr("Plan: 1 to add, 0 to change, 0 to destroy."));
  EXPECT_EQ(fips.Floating("fip-2")["port_id"], web);
  ExpectNoChanges();

  // The read finds no server behind the address; the plan puts it back on the server.
  fips.Disassociate("fip-2");
  Outcome back = Apply();
  ASSERT_EQ(back.exit_code, 0) << back.All();
  EXPECT_THAT(back.out, HasSubstr("Plan: 0 to add, 1 to change, 0 to destroy."));
  EXPECT_EQ(fips.Floating("fip-2")["port_id"], web);
  ExpectNoChanges();
}

TEST_F(TerraformFloatingIP, RefusalsLeaveNoAddressAndNoState) {
  store.AddExternalNetwork("public");
  store.AddPort("srv-a", "10.0.1.10");

  // Refused by the host before anything runs: a server with the empty port.
  Configure(FloatingIPBlock("  server_id = \"srv-a\"\n  port_id   = \"\"\n"));
  Outcome both = Plan();
  EXPECT_EQ(both.exit_code, 1) << both.All();
  EXPECT_THAT(both.err, HasSubstr("Invalid Attribute Combination"));

  Configure(FloatingIPBlock("  pool = \"nowhere\"\n"));
  Outcome unnamed = Apply();
  EXPECT_EQ(unnamed.exit_code, 1) << unnamed.All();
  EXPECT_THAT(unnamed.err, HasSubstr("Error resolving the floating-IP pool"));
  EXPECT_THAT(unnamed.err, HasSubstr("no external network named or identified \"nowhere\""));

  // Allocated, then released again when the server turns out to have no port.
  Configure(FloatingIPBlock("  server_id = \"srv-z\"\n"));
  Outcome portless = Apply();
  EXPECT_EQ(portless.exit_code, 1) << portless.All();
  EXPECT_THAT(portless.err, HasSubstr("Error resolving the server port"));
  EXPECT_THAT(portless.err, HasSubstr("server srv-z has no Neutron ports"));
  // The same when the port given with the server is another device's.
  const std::string other = store.AddPort("srv-b", "10.0.1.11");
  Configure(FloatingIPBlock("  server_id = \"srv-a\"\n  port_id   = \"" + other + "\"\n"));
  Outcome mismatched = Apply();
  EXPECT_EQ(mismatched.exit_code, 1) << mismatched.All();
  EXPECT_THAT(mismatched.err, HasSubstr("port_id " + other + " is not a port of the server srv-a (it belongs to srv-b)"));
  EXPECT_THAT(Changes(), ElementsAre("POST floatingips", "DELETE floatingips/fip-1", "POST floatingips",
                                     "DELETE floatingips/fip-2"));
  EXPECT_TRUE(fips.Empty());
  EXPECT_TRUE(Values("ze5_floating_ip.ip").is_null());
}

}  // namespace
}  // namespace ze5::e2e
