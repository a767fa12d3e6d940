// ze5_edge_exposure and ze5_edge_domain_verification in front of the real host: an exposure
// whose custom domain is claimed and released in place, a verification refused until the DNS
// fake publishes the challenge, the whole chain of claim, challenge record, proof and traffic
// record in one apply, import into a fresh state, and `custom_domain = ""`. After every apply
// the host's own plan must be empty.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "generated_config.h"
#include "edge_fixture.h"

namespace ze5::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The exposure "web"; `extra` holds more attribute lines.
std::string ExposureBlock(const std::string& extra = "") {
  return "resource \"ze5_edge_exposure\" \"web\" {\n  name        = \"web\"\n  target_ip   = \"203.0.113.5\"\n"
         "  target_port = 8443\n" + extra + "}\n";
}
const std::string kDomainLine = "  custom_domain = \"shop.example.com\"\n";

std::string ZoneBlock() { return "resource \"ze5_dns_zone\" \"z\" {\n  name = \"example.com.\"\n}\n"; }
// The challenge record publishing the exposure's token.
std::string ChallengeBlock() {
  return "resource \"ze5_dns_record\" \"challenge\" {\n  zone_id = ze5_dns_zone.z.id\n"
         "  name    = \"${ze5_edge_exposure.web.domain_challenge_name}.\"\n  type    = \"TXT\"\n"
         "  records = [ze5_edge_exposure.web.domain_token]\n}\n";
}
// The proof; `after` holds a depends_on line.
std::string VerificationBlock(const std::string& after = "") {
  return "resource \"ze5_edge_domain_verification\" \"shop\" {\n  exposure_id = ze5_edge_exposure.web.id\n" + after +
         "}\n";
}
// The domain's A record, on the verification's target so that it comes after the proof.
std::string TrafficBlock() {
  return "resource \"ze5_dns_record\" \"traffic\" {\n  zone_id = ze5_dns_zone.z.id\n"
         "  name    = \"${ze5_edge_domain_verification.shop.custom_domain}.\"\n  type    = \"A\"\n"
         "  records = [ze5_edge_domain_verification.shop.domain_target]\n}\n";
}
std::string Chain() {
  return ExposureBlock(kDomainLine) + ZoneBlock() + ChallengeBlock() +
         VerificationBlock("  depends_on  = [ze5_dns_record.challenge]\n") + TrafficBlock();
}

class TerraformEdge : public EdgeHost {};

TEST_F(TerraformEdge, DomainClaimedVerifiedAndReleasedInPlace) {
  Configure(ExposureBlock());
  Outcome made = Apply();
  ASSERT_EQ(made.exit_code, 0) << made.All();
  nlohmann::json web = Values("ze5_edge_exposure.web");
  EXPECT_EQ(web["id"], "exp-1");
  EXPECT_EQ(web["hostname"], "web.acme.edge.ze5.cloud");
  EXPECT_TRUE(web["custom_domain"].is_null());
  EXPECT_EQ(web["domain_challenge_name"], "");
  EXPECT_EQ(web["domain_status"], "unclaimed");
  ExpectNoChanges();

  // The claim is an update in place: one request, the exposure stays.
  Configure(ExposureBlock(kDomainLine));
  std::size_t mark = fake.api.Requests().size();
  Outcome claimed = Apply();
  ASSERT_EQ(claimed.exit_code, 0) << claimed.All();
  EXPECT_THAT(claimed.out, HasSubstr("ze5_edge_exposure.web will be updated in-place"));
  // What the exposure was made with stays; only the status and the domain's values may move.
  for (const char* fixed : {"protocol", "project_id", "tenant_slug", "created_at", "hostname"})
    EXPECT_THAT(KnownAfterApply(claimed.out), ::testing::Not(::testing::Contains(fixed))) << fixed;
  EXPECT_THAT(EdgeChanges(mark), ElementsAre("POST /exp-1/domain"));
  web = Values("ze5_edge_exposure.web");
  EXPECT_EQ(web["custom_domain"], "shop.example.com");
  EXPECT_EQ(web["domain_challenge_name"], "_ze5-challenge.shop.example.com");
  EXPECT_EQ(web["domain_token"], "tok-1");
  EXPECT_EQ(web["domain_status"], "pending_verification");
  ExpectNoChanges();

  // Before the challenge is published the proof fails, and nothing is stored.
  Configure(ExposureBlock(kDomainLine) + VerificationBlock());
  Outcome early = Apply();
  EXPECT_EQ(early.exit_code, 1) << early.All();
  EXPECT_THAT(early.err, HasSubstr("Could not verify the custom domain on exp-1"));
  EXPECT_THAT(early.err, HasSubstr("TXT record _ze5-challenge.shop.example.com not found (HTTP 409)"));
  EXPECT_TRUE(Values("ze5_edge_domain_verification.shop").is_null());
  EXPECT_EQ(edge.Exposure("exp-1")["domain_status"], "pending_verification");

  // Once the DNS fake publishes the token, the next apply proves the domain.
  Configure(ExposureBlock(kDomainLine) + ZoneBlock() + ChallengeBlock() +
            VerificationBlock("  depends_on  = [ze5_dns_record.challenge]\n") + TrafficBlock());
  Outcome proved = Apply();
  ASSERT_EQ(proved.exit_code, 0) << proved.All();
  const nlohmann::json shop = Values("ze5_edge_domain_verification.shop");
  EXPECT_EQ(shop["id"], "exp-1");
  EXPECT_EQ(shop["custom_domain"], "shop.example.com");
  EXPECT_EQ(shop["domain_verified_at"], "2026-12-16T14:00:00Z");
  EXPECT_EQ(shop["domain_target"], "198.51.100.1");
  EXPECT_EQ(Values("ze5_dns_record.traffic")["records"], nlohmann::json({"198.51.100.1"}));
  EXPECT_EQ(edge.Exposure("exp-1")["domain_status"], "verified");
  ExpectNoChanges();
  ExpectGeneratedConfigPlans(Provider(), {{"ze5_edge_exposure.web", "exp-1"}, {"ze5_edge_domain_verification.shop", "exp-1"}});

  // The domain removed: one release, the exposure stays; the verification leaves with it.
  Configure(ExposureBlock());
  mark = fake.api.Requests().size();
  Outcome released = Apply();
  ASSERT_EQ(released.exit_code, 0) << released.All();
  EXPECT_THAT(released.out, HasSubstr("ze5_edge_exposure.web will be updated in-place"));
  EXPECT_THAT(EdgeChanges(mark), ElementsAre("DELETE /exp-1/domain"));
  web = Values("ze5_edge_exposure.web");
  EXPECT_TRUE(web["custom_domain"].is_null());
  EXPECT_EQ(web["domain_token"], "");
  EXPECT_EQ(edge.Exposure("exp-1")["custom_domain"], "");
  EXPECT_TRUE(dns.Empty());
  ExpectNoChanges();

  // A fresh state learns everything from the platform.
  Outcome imported = ImportFresh("ze5_edge_exposure.web", "exp-1");
  ASSERT_EQ(imported.exit_code, 0) << imported.All();
  nlohmann::json back = Values("ze5_edge_exposure.web");
  web.erase("status");  // the edge has acknowledged the release since
  EXPECT_EQ(back["status"], "active");
  back.erase("status");
  EXPECT_EQ(back, web);
  ExpectNoChanges();

  mark = fake.api.Requests().size();
  Outcome destroyed = dir.Terraform({"destroy", "-auto-approve"});
  ASSERT_EQ(destroyed.exit_code, 0) << destroyed.All();
  EXPECT_THAT(EdgeChanges(mark), ElementsAre("DELETE /exp-1"));
  EXPECT_TRUE(edge.Empty());
}

TEST_F(TerraformEdge, WholeChainInOneApply) {
  Configure(Chain());
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  // The claim rides in the create; the proof comes after the challenge record.
  EXPECT_THAT(EdgeChanges(), ElementsAre("POST ", "POST /exp-1/verify"));
  EXPECT_EQ(Values("ze5_edge_exposure.web")["custom_domain"], "shop.example.com");
  EXPECT_EQ(Values("ze5_edge_domain_verification.shop")["domain_verified_at"], "2026-12-16T14:00:00Z");
  EXPECT_EQ(Values("ze5_dns_record.traffic")["records"], nlohmann::json({"198.51.100.1"}));
  ExpectNoChanges();

  // Destroying the verification sends nothing of its own.
  const std::size_t mark = fake.api.Requests().size();
  Outcome destroyed = dir.Terraform({"destroy", "-auto-approve"});
  ASSERT_EQ(destroyed.exit_code, 0) << destroyed.All();
  EXPECT_THAT(EdgeChanges(mark), ElementsAre("DELETE /exp-1"));
  EXPECT_TRUE(edge.Empty());
  EXPECT_TRUE(dns.Empty());
}

// The empty text means no domain: no claim, no host error, and no change planned again.
TEST_F(TerraformEdge, EmptyCustomDomainIsNoDomain) {
  Configure(ExposureBlock("  custom_domain = \"\"\n"));
  Outcome made = Apply();
  ASSERT_EQ(made.exit_code, 0) << made.All();
  EXPECT_EQ(Values("ze5_edge_exposure.web")["custom_domain"], "");
  EXPECT_EQ(edge.Exposure("exp-1")["custom_domain"], "");
  ExpectNoChanges();

  // Leaving the line out afterwards is a change of form only: nothing is sent.
  Configure(ExposureBlock());
  const std::size_t mark = fake.api.Requests().size();
  Outcome dropped = Apply();
  ASSERT_EQ(dropped.exit_code, 0) << dropped.All();
  EXPECT_THAT(EdgeChanges(mark), ElementsAre());
  EXPECT_TRUE(Values("ze5_edge_exposure.web")["custom_domain"].is_null());
  ExpectNoChanges();
}

// An exposure deleted outside, its domain claim with it: the next apply makes it again, claim
// included, the plan after it is empty and the destroy leaves nothing.
TEST_F(TerraformEdge, DeletedOutsideIsMadeAgainWithItsClaim) {
  Configure(ExposureBlock(kDomainLine));
  Outcome made = Apply();
  ASSERT_EQ(made.exit_code, 0) << made.All();
  const std::string first = Values("ze5_edge_exposure.web")["id"];
  edge.DropExposure(first);

  const std::size_t mark = fake.api.Requests().size();
  Outcome again = Apply();
  ASSERT_EQ(again.exit_code, 0) << again.All();
  EXPECT_THAT(again.out, HasSubstr("ze5_edge_exposure.web will be created"));
  EXPECT_THAT(EdgeChanges(mark), ElementsAre("POST "));
  const std::string second = Values("ze5_edge_exposure.web")["id"];
  EXPECT_NE(second, first);
  EXPECT_EQ(edge.Exposure(second)["custom_domain"], "shop.example.com");
  ExpectNoChanges();

  ASSERT_EQ(dir.Terraform({"destroy", "-auto-approve"}).exit_code, 0);
  EXPECT_TRUE(edge.Empty());
}

TEST_F(TerraformEdge, RefusedAddressLeavesNothing) {
  Configure("resource \"ze5_edge_exposure\" \"web\" {\n  name        = \"web\"\n  target_ip   = \"198.51.100.9\"\n"
            "  target_port = 8443\n}\n");
  Outcome refused = Apply();
  EXPECT_EQ(refused.exit_code, 1) << refused.All();
  EXPECT_THAT(refused.err, HasSubstr("Error creating edge exposure"));
  EXPECT_THAT(refused.err, HasSubstr("target_ip 198.51.100.9 is not owned by the project (HTTP 403)"));
  EXPECT_TRUE(edge.Empty());
  EXPECT_TRUE(Values("ze5_edge_exposure.web").is_null());
}

// A new name the platform would refuse stops the plan: the working exposure is not deleted.
TEST_F(TerraformEdge, ANameOutsideTheLabelFormIsRefusedAtPlanAndTheExposureStays) {
  Configure(ExposureBlock());
  ASSERT_EQ(Apply().exit_code, 0);
  for (const std::string& name : {std::string("Web"), std::string(31, 'w')}) {
    SCOPED_TRACE(name);
    Configure("resource \"ze5_edge_exposure\" \"web\" {\n  name        = \"" + name +
              "\"\n  target_ip   = \"203.0.113.5\"\n  target_port = 8443\n}\n");
    const std::size_t mark = fake.api.Requests().size();
    Outcome refused = Apply();
    EXPECT_EQ(refused.exit_code, 1) << refused.All();
    EXPECT_THAT(refused.err, HasSubstr("must be one lower-case DNS label"));
    EXPECT_THAT(EdgeChanges(mark), ElementsAre());
    EXPECT_EQ(Values("ze5_edge_exposure.web")["id"], "exp-1");
    EXPECT_EQ(edge.Exposure("exp-1")["name"], "web");
  }
}

}  // namespace
}  // namespace ze5::e2e
