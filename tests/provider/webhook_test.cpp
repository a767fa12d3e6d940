// ze5_webhook through the engine against the fake platform: the create body and the secret
// known only from its answer, the read-back from the list (order, enabled, absence, failures),
// the replacements it plans, import without a secret, the update that cannot happen, delete.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "harness.h"
#include "replace_only.h"

namespace ze5::provider::testing {
namespace {

using ::testing::ElementsAre;
using Json = nlohmann::json;

// Checks the webhook resource by comparing whole values, request bodies and planned replacements
// with what the scripted platform answers. Two paths matter: creates and reads use the collection,
// where a read picks its webhook out of the list, while the delete addresses the single webhook.
// The secret appears solely in the create's answer, so after that it has to be carried from state
// to state. Since no change is made in place, the tests feed drifted or edited values to the plan
// and expect a replacement. Shared helpers cover the failure, replacement, update and delete
// patterns.
const std::string kWebhooks = "/v1/webhooks";
const std::string kWebhook = kWebhooks + "/wh-1";
constexpr const char* kType = "ze5_webhook";
constexpr const char* kURL = "https://hooks.example.com/ze5";

// The result is an ordered list, so the same topics in another order make a different value; the
// drift test depends on that.
tf::Value Topics(std::vector<const char*> topics) {
  std::vector<tf::Value> elems;
  for (const char* t : topics) elems.push_back(Str(t));
  // The element type is passed explicitly because an empty list has no element to take it from.
  return tf::Value::List(tf::Type::String(), std::move(elems));
}

// The platform's view of a webhook, without a secret, as in the list. It also has project_id and
// created_by, which the resource's state does not hold.
Json Webhook(const std::string& url, std::vector<const char*> topics, bool enabled) {
  return {{"id", "wh-1"},        {"project_id", "p1"},       {"url", url},
          {"topics", topics},    {"enabled", enabled},       {"created_by", "ci"},
          {"created_at", "2026-12-01T10:00:00Z"}};
}

// Wraps the webhooks in the list envelope. An empty vector gives an empty array, which is a
// successful answer with nothing in it and not a failure.
std::string Listed(std::vector<Json> hooks) { return Json{{"webhooks", hooks}}.dump(); }

class WebhookTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(h.Configure().HasError()); }

  // The optional keeps three cases apart: unset, false and true. Unset becomes a null of type
  // Bool, which lets the provider's default of true apply.
  tf::Value Config(std::vector<const char*> topics, std::optional<bool> enabled = std::nullopt) {
    return h.ResourceConfig(kType, {{"url", Str(kURL)},
                                    {"topics", Topics(std::move(topics))},
                                    {"enabled", enabled ? tf::Value::Bool(*enabled) : tf::Value::Null(tf::Type::Bool())}});
  }
  // The secret is a parameter so that the import test can pass a null, the one case in which the
  // platform never revealed it.
  tf::Value State(std::vector<const char*> topics, bool enabled, tf::Value secret = Str("whsec_1")) {
    return h.ResourceConfig(kType, {{"id", Str("wh-1")},
                                    {"url", Str(kURL)},
                                    {"topics", Topics(std::move(topics))},
                                    {"enabled", tf::Value::Bool(enabled)},
                                    {"secret", std::move(secret)},
                                    {"created_at", Str("2026-12-01T10:00:00Z")}});
  }

  Harness h;
};

TEST_F(WebhookTest, CreateSendsTheArgumentsAndKeepsTheSecretOfTheAnswer) {
  struct Case {
    const char* name;
    std::optional<bool> enabled;
    // The value expected in the request, which the answer then echoes: with enabled unset it is
    // true, so the default is sent and not left to the platform.
    bool sent;
    Json secret;  // in the answer; null leaves it out
    const char* state_secret;
  } cases[] = {
      {"enabled by default", std::nullopt, true, "whsec_1", "whsec_1"},
      {"disabled", false, false, "whsec_2", "whsec_2"},
      {"explicitly enabled", true, true, "whsec_3", "whsec_3"},
      {"answer without a secret", std::nullopt, true, nullptr, ""},  // known, not left unknown
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.fake.api.Reset();
    Json answer = Webhook(kURL, {"billing.budget.breached", "compute.server.deleted"}, c.sent);
    // A null Json leaves the key out of the answer altogether instead of sending "secret": null.
    if (!c.secret.is_null()) answer["secret"] = c.secret;
    h.fake.api.On("POST", kWebhooks, {201, answer.dump()});
    Step made = h.Create(kType, Config({"billing.budget.breached", "compute.server.deleted"}, c.enabled));
    ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
    auto sent = h.fake.api.Requests("POST", kWebhooks);
    ASSERT_EQ(sent.size(), 1u);
    // Comparing the full body also fixes the order of the topics and rules out extra fields.
    EXPECT_EQ(Json::parse(sent[0].body), (Json{{"url", kURL},
                                               {"topics", {"billing.budget.breached", "compute.server.deleted"}},
                                               {"enabled", c.sent}}));
    // The whole value is compared, so an attribute left unknown would fail. For the answer without
    // a secret the state must hold an empty string, since a value still unknown after an apply is
    // an error in Terraform.
    EXPECT_EQ(made.value, h.ResourceConfig(kType, {{"id", Str("wh-1")},
                                                  {"url", Str(kURL)},
                                                  {"topics", Topics({"billing.budget.breached", "compute.server.deleted"})},
                                                  {"enabled", tf::Value::Bool(c.sent)},
                                                  {"secret", Str(c.state_secret)},
                                                  {"created_at", Str("2026-12-01T10:00:00Z")}}));
    // Nothing but the create: the list never shows the secret.
    EXPECT_EQ(h.fake.api.Requests().size(), 1u);
  }
  // The sensitive mark is what keeps Terraform from printing the secret in its plan output.
  EXPECT_TRUE(h.ResourceSchema(kType).Find("secret")->sensitive);

  // Pairs each answer with the detail expected under the common summary. A 201 without an id
  // counts as a failure as well: with no id there is nothing to track, so the message has to tell
  // the user how to find the webhook.
  ExpectCallFailures(h, "POST", kWebhooks,
                     {{{422, R"({"detail":[{"msg":"url must use https"}]})"}, "url must use https (HTTP 422)"},
                      {{201, R"({"url":"https://x"})"},
                       "webhook created but the platform returned no id\n\nThe platform answered the create with a "
                       "success status, so it may have made the webhook for \"" + std::string(kURL) +
                           "\", but its answer could not be read and its id is not known: nothing was stored, and "
                           "Terraform does not track it. Find its id (GET /v1/webhooks lists the webhooks with their "
                           "URLs and ids) and bring it under management with \"terraform import ze5_webhook.<name> "
                           "<id>\", or delete it on the platform, before applying again; otherwise the next apply "
                           "makes a second one."}},
                     "Error creating webhook", [&] { return h.Create(kType, Config({"a"})); });
}

TEST_F(WebhookTest, ReadTakesTheListedWebhookAndKeepsIdAndSecret) {
  struct Case {
    const char* name;
    // What the platform lists. In two cases "wh-10" is there as well, which shows that the id is
    // compared in full: a match on the prefix "wh-1" would pick the wrong webhook.
    std::vector<Json> listed;
    bool gone;
    tf::Value topics;
    bool enabled;
    std::string url;
  } cases[] = {
      {"as created", {Webhook(kURL, {"a", "b"}, true)}, false, Topics({"a", "b"}), true, kURL},
      {"among others, reordered and disabled",
       {Json{{"id", "wh-10"}, {"url", "https://other"}, {"topics", {"x"}}, {"enabled", true}},
        Webhook("https://hooks.example.com/moved", {"b", "a"}, false)},
       false, Topics({"b", "a"}), false, "https://hooks.example.com/moved"},
      {"no topics left", {Webhook(kURL, {}, true)}, false, Topics({}), true, kURL},
      {"an id that only starts alike", {Json{{"id", "wh-10"}, {"url", kURL}}}, true, {}, false, ""},
      {"empty list", {}, true, {}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.fake.api.Reset();
    // The read asks for the collection, so absence shows as a list without the id and not as a
    // 404.
    h.fake.api.On("GET", kWebhooks, {200, Listed(c.listed)});
    Step read = h.Read(kType, State({"a", "b"}, true));
    ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
    if (c.gone) {
      EXPECT_TRUE(read.value.IsNull());
      // A webhook that is gone reads as null and has no attributes to compare, so the placeholders
      // in the last columns of those cases go unused.
      continue;
    }
    // Topics, enabled and url follow the platform even where they differ from the prior state;
    // otherwise the next plan could not see the drift.
    EXPECT_EQ(Attr(read.value, "topics"), c.topics);
    EXPECT_EQ(Attr(read.value, "enabled"), tf::Value::Bool(c.enabled));
    EXPECT_EQ(Attr(read.value, "url"), tf::Value::String(c.url));
    EXPECT_EQ(Attr(read.value, "id"), Str("wh-1"));
    // The list has no secret, so the value has to come from the prior state. Overwriting it here
    // would lose it for good.
    EXPECT_EQ(Attr(read.value, "secret"), Str("whsec_1"));
    EXPECT_EQ(Attr(read.value, "created_at"), Str("2026-12-01T10:00:00Z"));
  }

  // A failing list is no absence, a 404 of the list neither: nothing is written.
  ExpectCallFailures(h, "GET", kWebhooks,
                     {{{404, R"({"message":"events service unavailable"})"}, "events service unavailable (HTTP 404)"},
                      {{500, R"({"message":"events service unavailable"})"}, "events service unavailable (HTTP 500)"}},
                     "Error reading webhook", [&] { return h.Read(kType, State({"a"}, true)); }, State({"a"}, true));
}

// What the platform changed plans a replacement against the configuration.
TEST_F(WebhookTest, DriftInOrderOrEnabledPlansAReplacement) {
  // Each row gives the prior state, the configuration and the paths that must force a replacement.
  // State false against an unset enabled differs because the default is true, while false against
  // a configured false leaves the paths empty.
  ExpectReplacePlans(h, kType, {
      {"topics reordered on the platform", State({"b", "a"}, true), Config({"a", "b"}), {tf::Path::Root("topics")}},
      {"disabled on the platform, enabled by default", State({"a"}, false), Config({"a"}),
       {tf::Path::Root("enabled")}},
      {"disabled on the platform, enabled configured", State({"a"}, false), Config({"a"}, true),
       {tf::Path::Root("enabled")}},
      {"disabled as configured", State({"a"}, false), Config({"a"}, false), {}},
      {"unchanged", State({"a", "b"}, true), Config({"a", "b"}), {}},
  });
}

TEST_F(WebhookTest, ImportHasNoSecretAndPlansNothingAfterTheRead) {
  Step imported = h.Import(kType, "wh-1");
  ASSERT_FALSE(imported.diags.HasError()) << imported.diags.String();
  h.fake.api.On("GET", kWebhooks, {200, Listed({Webhook(kURL, {"a", "b"}, true)})});
  Step read = h.Read(kType, imported.value);
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  // The secret stays null after the read, because neither the import nor the list can supply it.
  // The other attributes equal those of a created webhook.
  EXPECT_EQ(read.value, State({"a", "b"}, true, tf::Value::Null(tf::Type::String())));
  std::vector<tf::Path> replace;
  Step plan = h.Plan(kType, read.value, Config({"a", "b"}), &replace);
  ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
  EXPECT_TRUE(replace.empty());
  // The null secret must be kept in the plan. Were it planned as unknown, the values would differ
  // and an imported webhook would show a change at once.
  EXPECT_EQ(plan.value, read.value);
}

TEST_F(WebhookTest, UpdateIsRefusedAndDeleteTakesNotFoundAsDone) {
  // Changed arguments plan a replacement, so an update is not reached by way of a normal plan. The
  // helper is given the prior state, a planned state with enabled turned off and the matching
  // configuration.
  ExpectUpdateRefused(h, kType, State({"a"}, true), State({"a"}, false), Config({"a"}, false), "webhook");
  // The delete goes to the webhook's own path, unlike the read. There a 404 does mean that the
  // webhook is gone.
  ExpectDeleteTakesNotFoundAsDone(h, kType, State({"a"}, true), kWebhook, "webhook");
}

}  // namespace
}  // namespace ze5::provider::testing
