// ze5_dns_record in front of the real host: a record set in a zone, imported with its zone
// into a fresh state and changed in place; a short name and values in the user's order that
// the platform reports otherwise; a record set or its zone deleted behind the host's back;
// and refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "generated_config.h"
#include "dns_fixture.h"

namespace ze5::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The zone "z" named `zone` and the record set "www" in it with `lines` inside.
std::string ZoneAndRecord(const std::string& zone, const std::string& lines) {
  return "resource \"ze5_dns_zone\" \"z\" {\n  name = \"" + zone + "\"\n}\n" +
         "resource \"ze5_dns_record\" \"www\" {\n  zone_id = ze5_dns_zone.z.id\n" + lines + "}\n";
}

using TerraformDNSRecord = DNSHost;

TEST_F(TerraformDNSRecord, MadeImportedAndChangedInPlace) {
  // Written in the platform's form, so that an import plans nothing.
  const std::string head = "  name    = \"www.example.com.\"\n  type    = \"A\"\n";
  Configure(ZoneAndRecord("example.com.", head + "  records = [\"192.0.2.1\", \"192.0.2.2\"]\n  description = \"web\"\n"));
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  const nlohmann::json made = Values("ze5_dns_record.www");
  EXPECT_EQ(made["id"], "rs-1");
  EXPECT_EQ(made["zone_id"], "zone-1");
  EXPECT_EQ(made["ttl"], 3600);  // the zone's
  EXPECT_EQ(made["status"], "ACTIVE");
  EXPECT_EQ(made["description"], "web");
  ExpectNoChanges();

  ASSERT_EQ(ImportFresh("ze5_dns_zone.z", "zone-1").exit_code, 0);
  Outcome imported = dir.Terraform({"import", "ze5_dns_record.www", "zone-1/rs-1"});
  ASSERT_EQ(imported.exit_code, 0) << imported.All();
  ExpectGeneratedConfigPlans(Provider(), {{"ze5_dns_zone.z", "zone-1"}, {"ze5_dns_record.www", "zone-1/rs-1"}});
  EXPECT_EQ(Values("ze5_dns_record.www"), made);
  ExpectNoChanges();

  Configure(ZoneAndRecord("example.com.", head + "  records = [\"192.0.2.3\"]\n  ttl = 120\n  description = \"web\"\n"));
  const std::size_t mark = fake.api.Requests().size();
  Outcome changed = Apply();
  ASSERT_EQ(changed.exit_code, 0) << changed.All();
  EXPECT_THAT(changed.out, HasSubstr("ze5_dns_record.www will be updated in-place"));
  EXPECT_THAT(changed.out, Not(HasSubstr("must be replaced")));
  EXPECT_THAT(DNSChanges(mark), ElementsAre("PATCH zones/zone-1/recordsets/rs-1"));
  EXPECT_EQ(dns.Record("rs-1")["records"], nlohmann::json({"192.0.2.3"}));
  EXPECT_EQ(dns.Record("rs-1")["ttl"], 120);
  ExpectNoChanges();

  EXPECT_THAT(DestroyDNS(), ElementsAre("DELETE zones/zone-1/recordsets/rs-1", "DELETE zones/zone-1"));
  EXPECT_TRUE(dns.Empty());
}

// The platform qualifies the name, folds the type and sorts the values; the state keeps what
// was written, so nothing is planned. Deleted outside, the record set (or its zone) is made again.
TEST_F(TerraformDNSRecord, WrittenFormKeptAndDeletedOutsideMadeAgain) {
  Configure(ZoneAndRecord("example.org", "  name = \"api\"\n  type = \"a\"\n  records = [\"192.0.2.9\", \"192.0.2.1\"]\n"));
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  EXPECT_EQ(dns.Record("rs-1")["name"], "api.example.org.");
  EXPECT_EQ(dns.Record("rs-1")["type"], "A");
  EXPECT_EQ(dns.Record("rs-1")["records"], nlohmann::json({"192.0.2.1", "192.0.2.9"}));
  const nlohmann::json made = Values("ze5_dns_record.www");
  EXPECT_EQ(made["name"], "api");
  EXPECT_EQ(made["type"], "a");
  EXPECT_EQ(made["records"], nlohmann::json({"192.0.2.9", "192.0.2.1"}));
  EXPECT_TRUE(made["description"].is_null());
  ExpectNoChanges();

  dns.DropRecord("rs-1");
  Outcome again = Apply();
  ASSERT_EQ(again.exit_code, 0) << again.All();
  EXPECT_THAT(again.out, HasSubstr("Plan: 1 to add, 0 to change, 0 to destroy."));
  EXPECT_EQ(Values("ze5_dns_record.www")["id"], "rs-2");

  dns.DropZone("zone-1");
  Outcome both = Apply();
  ASSERT_EQ(both.exit_code, 0) << both.All();
  EXPECT_THAT(both.out, HasSubstr("Plan: 2 to add, 0 to change, 0 to destroy."));
  EXPECT_EQ(Values("ze5_dns_record.www")["zone_id"], "zone-2");
  ExpectNoChanges();
}

// Removing a value the platform holds clears it there too, so the next plan is empty; a clear
// the platform refuses fails the apply with its error and leaves the state as it was.
TEST_F(TerraformDNSRecord, RemovedValuesAreClearedOnThePlatform) {
  const std::string head = "  name = \"www\"\n  type = \"A\"\n";
  Configure(ZoneAndRecord("example.com", head + "  records = [\"192.0.2.1\"]\n  ttl = 120\n  description = \"web\"\n"));
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  ExpectNoChanges();

  // Description and ttl removed: the description is cleared, the ttl stays the platform's.
  Configure(ZoneAndRecord("example.com", head + "  records = [\"192.0.2.1\"]\n"));
  const std::size_t mark = fake.api.Requests().size();
  Outcome cleared = Apply();
  ASSERT_EQ(cleared.exit_code, 0) << cleared.All();
  EXPECT_THAT(cleared.out, HasSubstr("ze5_dns_record.www will be updated in-place"));
  EXPECT_THAT(DNSChanges(mark), ElementsAre("PATCH zones/zone-1/recordsets/rs-1"));
  EXPECT_EQ(dns.Record("rs-1")["description"], "");
  EXPECT_EQ(dns.Record("rs-1")["ttl"], 120);
  const nlohmann::json after = Values("ze5_dns_record.www");
  EXPECT_TRUE(after["description"].is_null());
  EXPECT_EQ(after["ttl"], 120);
  ExpectNoChanges();

  // Values emptied: this platform refuses a record set without values.
  Configure(ZoneAndRecord("example.com", head + "  records = []\n"));
  Outcome refused = Apply();
  EXPECT_EQ(refused.exit_code, 1) << refused.All();
  EXPECT_THAT(refused.err, HasSubstr("Error updating DNS record"));
  EXPECT_THAT(refused.err, HasSubstr("records: at least one value is required (HTTP 422)"));
  EXPECT_EQ(Values("ze5_dns_record.www"), after);
  EXPECT_EQ(dns.Record("rs-1")["records"], nlohmann::json({"192.0.2.1"}));
}

TEST_F(TerraformDNSRecord, RefusalsLeaveNoRecordSet) {
  Configure(ZoneAndRecord("example.com", "  name = \"www\"\n  type = \"A\"\n  records = []\n"));
  Outcome refused = Apply();
  EXPECT_EQ(refused.exit_code, 1) << refused.All();
  EXPECT_THAT(refused.err, HasSubstr("Error creating DNS record"));
  EXPECT_THAT(refused.err, HasSubstr("records: at least one value is required (HTTP 422)"));
  EXPECT_TRUE(Values("ze5_dns_record.www").is_null());

  Outcome bad = dir.Terraform({"import", "ze5_dns_record.www", "rs-1"});
  EXPECT_EQ(bad.exit_code, 1) << bad.All();
  EXPECT_THAT(bad.err, HasSubstr("Unexpected import id"));
  EXPECT_THAT(bad.err, HasSubstr("got \"rs-1\" — a record cannot be located"));
}

// A ttl of 0 is what the client leaves out, so the platform would keep its own: the host's check
// of the configuration refuses it, naming the attribute, before anything reaches the platform;
// for a new record set and for a change from 300 alike. Put back to 300, nothing is left to do.
TEST_F(TerraformDNSRecord, ATtlOfZeroIsRefusedBeforeAnyCall) {
  const auto dns_calls = [this] {
    std::size_t n = 0;
    for (const fakes::Recorded& r : fake.api.Requests()) n += r.path.starts_with("/v1/dns/");
    return n;
  };
  const std::string head = "  name    = \"www\"\n  type    = \"A\"\n  records = [\"192.0.2.1\"]\n";
  Configure(ZoneAndRecord("example.com.", head + "  ttl     = 0\n"));
  Outcome fresh = Plan();
  EXPECT_EQ(fresh.exit_code, 1) << fresh.All();
  EXPECT_THAT(fresh.err, HasSubstr("Attribute ttl value must be at least 1, got: 0"));
  EXPECT_EQ(dns_calls(), 0u) << "a call before the refusal";

  Configure(ZoneAndRecord("example.com.", head + "  ttl     = 300\n"));
  Outcome made = Apply();
  ASSERT_EQ(made.exit_code, 0) << made.All();
  EXPECT_EQ(dns.Record("rs-1")["ttl"], 300);
  ExpectNoChanges();

  Configure(ZoneAndRecord("example.com.", head + "  ttl     = 0\n"));
  const std::size_t before = dns_calls();
  Outcome zero = Apply();
  EXPECT_EQ(zero.exit_code, 1) << zero.All();
  EXPECT_THAT(zero.err, HasSubstr("Attribute ttl value must be at least 1, got: 0"));
  EXPECT_EQ(dns_calls(), before) << "a call before the refusal";
  EXPECT_EQ(dns.Record("rs-1")["ttl"], 300);
  EXPECT_EQ(Values("ze5_dns_record.www")["ttl"], 300);

  Configure(ZoneAndRecord("example.com.", head + "  ttl     = 300\n"));
  ExpectNoChanges();
}

}  // namespace
}  // namespace ze5::e2e
