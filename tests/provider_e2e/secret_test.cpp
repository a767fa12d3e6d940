// ze5_secret in front of the real host: a secret stored, rotated by a new payload, imported into
// a fresh state (where the missing payload plans a replacement), deleted behind the host's back
// and put back, and a refused upload that leaves nothing. The payload never shows in the host's
// output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "generated_config.h"
#include "network_fixture.h"
#include "secret_store.h"

namespace ze5::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

std::string SecretBlock(const std::string& payload, const std::string& content_type = "") {
  return "resource \"ze5_secret\" \"s\" {\n  name    = \"db-password\"\n  payload = \"" + payload + "\"\n" +
         (content_type.empty() ? "" : "  content_type = \"" + content_type + "\"\n") + "}\n";
}

class TerraformSecret : public NetworkHost {
 protected:
  // The key-manager calls after the first `mark` requests that change something.
  std::vector<std::string> SecretChanges(std::size_t mark = 0) const {
    return ChangesUnder("/v1/openstack/key-manager/v1/", mark);
  }

  SecretStore secrets{fake.api};
};

TEST_F(TerraformSecret, StoredRotatedImportedAndDestroyed) {
  Configure(SecretBlock("first-Pa55"));
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  EXPECT_THAT(applied.All(), Not(HasSubstr("first-Pa55")));
  const nlohmann::json made = Values("ze5_secret.s");
  EXPECT_EQ(made["id"], "sec-1");
  EXPECT_EQ(made["secret_ref"], "https://kms.fake/v1/secrets/sec-1");
  EXPECT_EQ(made["content_type"], "text/plain");
  EXPECT_EQ(made["status"], "ACTIVE");
  EXPECT_EQ(made["payload"], "first-Pa55");  // the state is the only copy the host keeps
  EXPECT_EQ(secrets.Stored("sec-1")["payload"], "first-Pa55");
  ExpectNoChanges();

  // A new payload is a new secret; the old one goes first.
  Configure(SecretBlock("second-Pa55"));
  const std::size_t mark = fake.api.Requests().size();
  Outcome rotated = Apply();
  ASSERT_EQ(rotated.exit_code, 0) << rotated.All();
  EXPECT_THAT(rotated.out, HasSubstr("ze5_secret.s must be replaced"));
  EXPECT_THAT(rotated.All(), Not(HasSubstr("second-Pa55")));
  EXPECT_THAT(SecretChanges(mark), ElementsAre("DELETE secrets/sec-1", "POST secrets"));
  EXPECT_EQ(Values("ze5_secret.s")["id"], "sec-2");
  EXPECT_EQ(Values("ze5_secret.s")["secret_ref"], "https://kms.fake/v1/secrets/sec-2");
  EXPECT_EQ(secrets.Stored("sec-2")["payload"], "second-Pa55");
  ExpectNoChanges();

  // Import fills the metadata; without a payload the configured one plans a replacement.
  nlohmann::json want = Values("ze5_secret.s");
  want["payload"] = nullptr;
  Outcome imported = ImportFresh("ze5_secret.s", "sec-2");
  ASSERT_EQ(imported.exit_code, 0) << imported.All();
  ExpectGeneratedConfigPlans(Provider(), {{"ze5_secret.s", "sec-2"}});
  EXPECT_EQ(Values("ze5_secret.s"), want);
  Outcome plan = Plan();
  EXPECT_EQ(plan.exit_code, 2) << plan.All();
  EXPECT_THAT(plan.out, HasSubstr("ze5_secret.s must be replaced"));

  const std::size_t before_destroy = fake.api.Requests().size();
  Destroy();
  EXPECT_THAT(SecretChanges(before_destroy), ElementsAre("DELETE secrets/sec-2"));
  EXPECT_TRUE(secrets.Empty());
}

// The service keeps only the media type, in lower case: the state keeps the type as written and
// the next plans change nothing; a type written otherwise is changed in place with no call, and
// another media type replaces the secret.
TEST_F(TerraformSecret, AContentTypeKeptWithoutItsParametersConverges) {
  Configure(SecretBlock("Pa55", "Text/Plain; charset=utf-8"));
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  EXPECT_EQ(secrets.Stored("sec-1")["content_types"]["default"], "text/plain");
  EXPECT_EQ(Values("ze5_secret.s")["content_type"], "Text/Plain; charset=utf-8");
  ExpectNoChanges();

  Configure(SecretBlock("Pa55", "text/plain"));
  std::size_t mark = fake.api.Requests().size();
  Outcome respelled = Apply();
  ASSERT_EQ(respelled.exit_code, 0) << respelled.All();
  EXPECT_THAT(respelled.out, HasSubstr("Plan: 0 to add, 1 to change, 0 to destroy."));
  EXPECT_THAT(SecretChanges(mark), ElementsAre());
  EXPECT_EQ(Values("ze5_secret.s")["id"], "sec-1");
  EXPECT_EQ(Values("ze5_secret.s")["content_type"], "text/plain");
  ExpectNoChanges();

  Configure(SecretBlock("Pa55", "application/octet-stream"));
  mark = fake.api.Requests().size();
  Outcome replaced = Apply();
  ASSERT_EQ(replaced.exit_code, 0) << replaced.All();
  EXPECT_THAT(replaced.out, HasSubstr("ze5_secret.s must be replaced"));
  EXPECT_THAT(SecretChanges(mark), ElementsAre("DELETE secrets/sec-1", "POST secrets"));
  ExpectNoChanges();
}

TEST_F(TerraformSecret, RefusedUploadLeavesNothingAndAGoneSecretIsPutBack) {
  Configure(SecretBlock("Pa55", "image/png"));
  Outcome refused = Apply();
  EXPECT_EQ(refused.exit_code, 1) << refused.All();
  EXPECT_THAT(refused.err, HasSubstr("Error creating secret"));
  EXPECT_THAT(refused.err, HasSubstr("image/png is not supported"));
  EXPECT_TRUE(Values("ze5_secret.s").is_null());
  EXPECT_TRUE(secrets.Empty());

  Configure(SecretBlock("Pa55", "application/octet-stream"));
  ASSERT_EQ(Apply().exit_code, 0);
  secrets.Drop("sec-1");
  Outcome again = Apply();
  ASSERT_EQ(again.exit_code, 0) << again.All();
  EXPECT_THAT(again.out, HasSubstr("ze5_secret.s will be created"));
  EXPECT_THAT(again.out, HasSubstr("Plan: 1 to add, 0 to change, 0 to destroy."));
  EXPECT_EQ(secrets.Stored("sec-2")["content_types"]["default"], "application/octet-stream");
  ExpectNoChanges();
}

}  // namespace
}  // namespace ze5::e2e
