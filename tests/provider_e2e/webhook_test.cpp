// ze5_webhook in front of the real host: create with the secret of the create answer, import
// into a fresh state without it, a change that replaces the webhook, a webhook deleted or
// disabled behind the host's back, and a URL the platform refuses. After every apply the host's
// own plan must be empty.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "generated_config.h"
#include "w7_fixture.h"

namespace ze5::e2e {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// One webhook "hook"; `topics` is HCL list content, `extra` more attribute lines.
std::string WebhookBlock(const std::string& url, const std::string& topics, const std::string& extra = "") {
  return "resource \"ze5_webhook\" \"hook\" {\n  url    = \"" + url + "\"\n  topics = [" + topics + "]\n" + extra +
         "}\n";
}

const std::string kURL = "https://hooks.example.com/ze5";
const std::string kTopics = "\"billing.budget.breached\", \"compute.server.deleted\"";

class TerraformWebhook : public W7Host {
 protected:
  std::vector<std::string> Calls(std::size_t mark = 0) const { return ChangesUnder(kWebhooks, mark); }
};

TEST_F(TerraformWebhook, CreateImportReplaceDestroy) {
  Configure(WebhookBlock(kURL, kTopics));
  Outcome applied = Apply();
  ASSERT_EQ(applied.exit_code, 0) << applied.All();
  nlohmann::json made = Values("ze5_webhook.hook");
  EXPECT_EQ(made["id"], "wh-1");
  EXPECT_EQ(made["secret"], "whsec-1");
  EXPECT_EQ(made["enabled"], true);
  EXPECT_EQ(made["topics"], nlohmann::json({"billing.budget.breached", "compute.server.deleted"}));
  EXPECT_EQ(made["created_at"], w7.Webhook("wh-1")["created_at"]);
  EXPECT_EQ(w7.Webhook("wh-1")["enabled"], true);
  // The secret is shown to nobody.
  EXPECT_THAT(applied.out, Not(HasSubstr("whsec-1")));
  ExpectNoChanges();

  // A fresh state learns everything but the secret, and plans nothing for it.
  Outcome imported = ImportFresh("ze5_webhook.hook", "wh-1");
  ASSERT_EQ(imported.exit_code, 0) << imported.All();
  ExpectGeneratedConfigPlans(Provider(), {{"ze5_webhook.hook", "wh-1"}});
  nlohmann::json back = Values("ze5_webhook.hook");
  EXPECT_TRUE(back["secret"].is_null());
  made.erase("secret");
  back.erase("secret");
  EXPECT_EQ(back, made);
  ExpectNoChanges();

  // Another order of the topics is another webhook, with a new secret.
  Configure(WebhookBlock(kURL, "\"compute.server.deleted\", \"billing.budget.breached\"", "  enabled = false\n"));
  const std::size_t mark = fake.api.Requests().size();
  Outcome replaced = Apply();
  ASSERT_EQ(replaced.exit_code, 0) << replaced.All();
  EXPECT_THAT(replaced.out, HasSubstr("ze5_webhook.hook must be replaced"));
  EXPECT_THAT(Calls(mark), ElementsAre("DELETE /wh-1", "POST "));
  EXPECT_EQ(Values("ze5_webhook.hook")["secret"], "whsec-2");
  EXPECT_EQ(w7.Webhook("wh-2")["enabled"], false);
  ExpectNoChanges();

  const std::size_t before = fake.api.Requests().size();
  Outcome destroyed = dir.Terraform({"destroy", "-auto-approve"});
  ASSERT_EQ(destroyed.exit_code, 0) << destroyed.All();
  EXPECT_THAT(Calls(before), ElementsAre("DELETE /wh-2"));
  EXPECT_TRUE(w7.Empty());
}

TEST_F(TerraformWebhook, DeletedOrDisabledOutsideIsMadeAgain) {
  Configure(WebhookBlock(kURL, kTopics));
  ASSERT_EQ(Apply().exit_code, 0);

  w7.DropWebhook("wh-1");
  Outcome again = Apply();
  ASSERT_EQ(again.exit_code, 0) << again.All();
  EXPECT_THAT(again.out, HasSubstr("ze5_webhook.hook will be created"));
  EXPECT_EQ(Values("ze5_webhook.hook")["secret"], "whsec-2");
  ExpectNoChanges();

  // Disabled on the platform: no update call exists, so the wanted state is a new webhook.
  w7.ChangeWebhook("wh-2", "enabled", false);
  Outcome back = Apply();
  ASSERT_EQ(back.exit_code, 0) << back.All();
  EXPECT_THAT(back.out, HasSubstr("Plan: 1 to add, 0 to change, 1 to destroy."));
  EXPECT_TRUE(w7.Webhook("wh-2").is_null());
  EXPECT_EQ(w7.Webhook("wh-3")["enabled"], true);
  ExpectNoChanges();
}

// A URL the platform would refuse stops the plan, before any call.
TEST_F(TerraformWebhook, RefusedURLLeavesNoWebhookAndNoState) {
  Configure(WebhookBlock("http://hooks.example.com/plain", kTopics));
  Outcome refused = Apply();
  EXPECT_EQ(refused.exit_code, 1) << refused.All();
  EXPECT_THAT(refused.err, HasSubstr("Attribute url must be an https:// URL, got: \"http://hooks.example.com/plain\""));
  EXPECT_TRUE(fake.api.Requests("POST", kWebhooks).empty());
  EXPECT_TRUE(w7.Empty());
  EXPECT_TRUE(Values("ze5_webhook.hook").is_null());
}

}  // namespace
}  // namespace ze5::e2e
