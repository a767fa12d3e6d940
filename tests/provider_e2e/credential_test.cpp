// ze5_credential in front of the real host: a credential made, imported into a fresh state
// (where it has no secret), replaced with a new secret when an argument changes, a tier the
// platform caps, and revoke on destroy. The secret never shows in the host's output.
//
// A credential gone behind the host's back is not played here: the read looks for it 7 times,
// 5 seconds apart, before it leaves the state; the unit tests cover that with fake pauses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "generated_config.h"
#include "credential_store.h"
#include "network_fixture.h"

namespace ze5::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

std::string CredentialBlock(const std::string& label, int tier, const std::string& extra = "") {
  return "resource \"ze5_credential\" \"ci\" {\n  label = \"" + label + "\"\n  tier  = " + std::to_string(tier) +
         "\n" + extra + "}\n";
}

class TerraformCredential : public NetworkHost {
 protected:
  // The credential calls after the first `mark` requests that change something.
  std::vector<std::string> CredentialChanges(std::size_t mark = 0) const { return ChangesUnder("/v1/", mark); }

  CredentialStore creds{fake.api};
};

TEST_F(TerraformCredential, MadeImportedReplacedAndRevoked) {
  Configure(CredentialBlock("ci", 1));
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  EXPECT_THAT(applied.All(), Not(HasSubstr("secret-1")));
  const nlohmann::json made = Values("ze5_credential.ci");
  EXPECT_EQ(made["id"], "cred-1");
  EXPECT_EQ(made["kind"], "api-key");
  EXPECT_EQ(made["client_id"], "client-1");
  EXPECT_EQ(made["client_secret"], "secret-1");  // the only copy there is
  EXPECT_EQ(made["project_id"], "p1");
  EXPECT_TRUE(made["expires_at"].is_null());
  EXPECT_EQ(made["revoked"], false);
  ExpectNoChanges();

  // Imported: no secret and no client id, and nothing to do for a configuration without a
  // validity.
  nlohmann::json want = made;
  want["client_id"] = nullptr;
  want["client_secret"] = nullptr;
  Outcome imported = ImportFresh("ze5_credential.ci", "cred-1");
  ASSERT_EQ(imported.exit_code, 0) << imported.All();
  ExpectGeneratedConfigPlans(Provider(), {{"ze5_credential.ci", "cred-1"}});
  EXPECT_EQ(Values("ze5_credential.ci"), want);
  ExpectNoChanges();

  // A validity is a new credential with a new secret; the old one is revoked first.
  Configure(CredentialBlock("ci", 1, "  expires_in_days = 30\n"));
  const std::size_t mark = fake.api.Requests().size();
  Outcome replaced = Apply();
  ASSERT_EQ(replaced.exit_code, 0) << replaced.All();
  EXPECT_THAT(replaced.out, HasSubstr("ze5_credential.ci must be replaced"));
  EXPECT_THAT(CredentialChanges(mark), ElementsAre("DELETE credentials/cred-1", "POST credentials"));
  EXPECT_TRUE(creds.Stored("cred-1")["revoked"].get<bool>());
  EXPECT_EQ(Values("ze5_credential.ci")["client_secret"], "secret-2");
  EXPECT_EQ(Values("ze5_credential.ci")["expires_in_days"], 30);
  EXPECT_EQ(Values("ze5_credential.ci")["expires_at"], "2027-01-15T10:00:00Z");
  ExpectNoChanges();

  const std::size_t before_destroy = fake.api.Requests().size();
  Destroy();
  EXPECT_THAT(CredentialChanges(before_destroy), ElementsAre("DELETE credentials/cred-2"));
  EXPECT_FALSE(creds.AnyActive());
}

// The platform caps a tier above the caller's: the credential is made once, with a warning, and
// neither the refresh nor the next plans revoke and make it again. A tier outside 0 to 2 stops
// the plan with nothing sent.
TEST_F(TerraformCredential, ATierAboveTheCallersIsCappedOnceAndNotMadeAgain) {
  Configure(CredentialBlock("deployer", 2, "  kind = \"mcp\"\n"));
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  EXPECT_THAT(applied.All(), HasSubstr("Credential tier capped"));
  EXPECT_THAT(applied.All(), HasSubstr("tier 2 was asked, above your own tier 1"));
  EXPECT_EQ(creds.Stored("cred-1")["tier"], 1);
  EXPECT_EQ(Values("ze5_credential.ci")["tier"], 2);
  EXPECT_EQ(Values("ze5_credential.ci")["client_secret"], "secret-1");
  ExpectNoChanges();
  EXPECT_THAT(CredentialChanges(), ElementsAre("POST credentials"));

  Configure(CredentialBlock("deployer", 3, "  kind = \"mcp\"\n"));
  const std::size_t mark = fake.api.Requests().size();
  Outcome refused = Plan();
  EXPECT_EQ(refused.exit_code, 1) << refused.All();
  EXPECT_THAT(refused.err, HasSubstr("value must be between 0 and 2, got: 3"));
  EXPECT_THAT(CredentialChanges(mark), ElementsAre());
  EXPECT_TRUE(creds.AnyActive());
}

}  // namespace
}  // namespace ze5::e2e
