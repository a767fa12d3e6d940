// ze5_dns_zone in front of the real host: a zone made, imported into a fresh state, a change
// the platform cannot make refused at apply, a name kept in its written form, a zone deleted behind the
// host's back, and a refused name that leaves nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dns_fixture.h"

namespace ze5::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string ZoneBlock(const std::string& lines) { return "resource \"ze5_dns_zone\" \"z\" {\n" + lines + "}\n"; }

using TerraformDNSZone = DNSHost;

TEST_F(TerraformDNSZone, MadeImportedAndAnUnchangeableSettingRefused) {
  const std::string lines = "  name        = \"example.com.\"\n  description = \"main\"\n";
  Configure(ZoneBlock(lines));
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  const nlohmann::json made = Values("ze5_dns_zone.z");
  EXPECT_EQ(made["id"], "zone-1");
  EXPECT_EQ(made["name"], "example.com.");
  EXPECT_EQ(made["email"], "hostmaster@ze5.cloud");
  EXPECT_EQ(made["ttl"], 3600);
  EXPECT_EQ(made["description"], "main");
  EXPECT_EQ(made["status"], "ACTIVE");
  EXPECT_EQ(made["serial"], 1);
  EXPECT_EQ(dns.Zone("zone-1")["description"], "main");
  ExpectNoChanges();

  Outcome imported = ImportFresh("ze5_dns_zone.z", "zone-1");
  ASSERT_EQ(imported.exit_code, 0) << imported.All();
  EXPECT_EQ(Values("ze5_dns_zone.z"), made);
  ExpectNoChanges();

  // The platform cannot change a zone: the plan warns of the change and the apply refuses it,
  // with no call, leaving the state as it was.
  Configure(ZoneBlock(lines + "  email       = \"ops@example.com\"\n"));
  const std::size_t mark = fake.api.Requests().size();
  Outcome changed = Apply();
  EXPECT_EQ(changed.exit_code, 1) << changed.All();
  EXPECT_THAT(changed.out, HasSubstr("will be updated in-place"));
  EXPECT_THAT(changed.All(), HasSubstr("Warning: Cannot change a DNS zone: the apply will refuse this change"));
  EXPECT_THAT(changed.err, HasSubstr("Error: Cannot change a DNS zone"));
  EXPECT_TRUE(DNSChanges(mark).empty());
  EXPECT_EQ(Values("ze5_dns_zone.z")["email"], "hostmaster@ze5.cloud");
  EXPECT_EQ(dns.Zone("zone-1")["email"], "hostmaster@ze5.cloud");
  Configure(ZoneBlock(lines));
  ExpectNoChanges();

  EXPECT_THAT(DestroyDNS(), ElementsAre("DELETE zones/zone-1"));
  EXPECT_TRUE(dns.Empty());
}

// Settings the create does not send (a ttl of 0, an empty email) leave the platform's defaults
// in place; the state holds the platform's ttl and the written email, so the next plans are
// empty, and the apply refuses a change of one, naming the way out.
TEST_F(TerraformDNSZone, SettingsLeftToThePlatformPlanNothingAfterwards) {
  const std::string lines = "  name  = \"example.net\"\n  ttl   = 0\n  email = \"\"\n";
  Configure(ZoneBlock(lines));
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  EXPECT_EQ(dns.Zone("zone-1")["ttl"], 3600);
  EXPECT_EQ(dns.Zone("zone-1")["email"], "hostmaster@ze5.cloud");
  // The host holds the create's result to the configured 0; a refresh takes the platform's ttl,
  // and the configured 0 stays no change.
  EXPECT_EQ(Values("ze5_dns_zone.z")["ttl"], 0);
  EXPECT_EQ(Values("ze5_dns_zone.z")["email"], "");
  ExpectNoChanges();
  Outcome refreshed = dir.Terraform({"apply", "-refresh-only", "-auto-approve"});
  ASSERT_EQ(refreshed.exit_code, 0) << refreshed.All();
  EXPECT_EQ(Values("ze5_dns_zone.z")["ttl"], 3600);
  ExpectNoChanges();

  Configure(ZoneBlock("  name  = \"example.net\"\n  ttl   = 300\n  email = \"\"\n"));
  Outcome changed = Apply();
  EXPECT_NE(changed.exit_code, 0) << changed.All();
  EXPECT_THAT(changed.All(), HasSubstr("Cannot change a DNS zone"));
  EXPECT_THAT(changed.All(), HasSubstr("terraform apply -replace="));
  EXPECT_EQ(Values("ze5_dns_zone.z")["ttl"], 3600);
}

// The platform adds the trailing dot; state keeps the name as written, so nothing is planned,
// and another name is a new zone.
TEST_F(TerraformDNSZone, NameKeptAsWrittenAndANewNameReplaces) {
  Configure(ZoneBlock("  name = \"example.org\"\n  ttl  = 300\n"));
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  EXPECT_EQ(dns.Zone("zone-1")["name"], "example.org.");
  EXPECT_EQ(Values("ze5_dns_zone.z")["name"], "example.org");
  EXPECT_EQ(Values("ze5_dns_zone.z")["ttl"], 300);
  EXPECT_TRUE(Values("ze5_dns_zone.z")["description"].is_null());
  ExpectNoChanges();

  Configure(ZoneBlock("  name = \"example.net\"\n  ttl  = 300\n"));
  const std::size_t mark = fake.api.Requests().size();
  Outcome moved = Apply();
  ASSERT_EQ(moved.exit_code, 0) << moved.All();
  EXPECT_THAT(moved.out, HasSubstr("ze5_dns_zone.z must be replaced"));
  EXPECT_THAT(DNSChanges(mark), ElementsAre("DELETE zones/zone-1", "POST zones"));
  EXPECT_EQ(Values("ze5_dns_zone.z")["id"], "zone-2");
  ExpectNoChanges();
}

TEST_F(TerraformDNSZone, DeletedOutsideIsMadeAgainAndARefusedNameLeavesNothing) {
  Configure(ZoneBlock("  name = \"example.com\"\n"));
  ASSERT_EQ(Apply().exit_code, 0);
  dns.DropZone("zone-1");
  Outcome again = Apply();
  ASSERT_EQ(again.exit_code, 0) << again.All();
  EXPECT_THAT(again.out, HasSubstr("Plan: 1 to add, 0 to change, 0 to destroy."));
  EXPECT_EQ(Values("ze5_dns_zone.z")["id"], "zone-2");
  EXPECT_THAT(DestroyDNS(), ElementsAre("DELETE zones/zone-2"));

  Configure(ZoneBlock("  name = \"mine.ze5.cloud\"\n"));
  Outcome refused = Apply();
  EXPECT_EQ(refused.exit_code, 1) << refused.All();
  EXPECT_THAT(refused.err, HasSubstr("Error creating DNS zone"));
  EXPECT_THAT(refused.err, HasSubstr("zone mine.ze5.cloud. is reserved (HTTP 422)"));
  EXPECT_TRUE(Values("ze5_dns_zone.z").is_null());
  EXPECT_TRUE(dns.Empty());
}

}  // namespace
}  // namespace ze5::e2e
