// ze5_webhook through the engine against the fake platform: the create body and the secret
// known only from its answer, the read-back from the list (order, enabled, absence, failures),
// the replacements it plans, import without a secret, the update that cannot happen, delete.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "harness.h"

namespace ze5::provider::testing {
namespace {

using ::testing::ElementsAre;
using Json = nlohmann::json;

const std::string kWebhooks = "/v1/webhooks";
const std::string kWebhook = kWebhooks + "/wh-1";
constexpr const char* kType = "ze5_webhook";
constexpr const char* kURL = "https://hooks.example.com/ze5";

tf::Value Topics(std::vector<const char*> topics) {
  std::vector<tf::Value> elems;
  for (const char* t : topics) elems.push_back(Str(t));
  return tf::Value::List(tf::Type::String(), std::move(elems));
}

Json Webhook(const std::string& url, std::vector<const char*> topics, bool enabled) {
  return {{"id", "wh-1"},        {"project_id", "p1"},       {"url", url},
          {"topics", topics},    {"enabled", enabled},       {"created_by", "ci"},
          {"created_at", "2026-12-01T10:00:00Z"}};
}

std::string Listed(std::vector<Json> hooks) { return Json{{"webhooks", hooks}}.dump(); }

class WebhookTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(h.Configure().HasError()); }

  tf::Value Config(std::vector<const char*> topics, std::optional<bool> enabled = std::nullopt) {
    return h.ResourceConfig(kType, {{"url", Str(kURL)},
                                    {"topics", Topics(std::move(topics))},
                                    {"enabled", enabled ? tf::Value::Bool(*enabled) : tf::Value::Null(tf::Type::Bool())}});
  }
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
    if (!c.secret.is_null()) answer["secret"] = c.secret;
    h.fake.api.On("POST", kWebhooks, {201, answer.dump()});
    Step made = h.Create(kType, Config({"billing.budget.breached", "compute.server.deleted"}, c.enabled));
    ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
    auto sent = h.fake.api.Requests("POST", kWebhooks);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Json::parse(sent[0].body), (Json{{"url", kURL},
                                               {"topics", {"billing.budget.breached", "compute.server.deleted"}},
                                               {"enabled", c.sent}}));
    EXPECT_EQ(made.value, h.ResourceConfig(kType, {{"id", Str("wh-1")},
                                                  {"url", Str(kURL)},
                                                  {"topics", Topics({"billing.budget.breached", "compute.server.deleted"})},
                                                  {"enabled", tf::Value::Bool(c.sent)},
                                                  {"secret", Str(c.state_secret)},
                                                  {"created_at", Str("2026-12-01T10:00:00Z")}}));
    // Nothing but the create: the list never shows the secret.
    EXPECT_EQ(h.fake.api.Requests().size(), 1u);
  }
  EXPECT_TRUE(h.ResourceSchema(kType).Find("secret")->sensitive);

  struct Failure {
    fakes::Answer answer;
    std::string detail;
  } failures[] = {
      {{422, R"({"detail":[{"msg":"url must use https"}]})"}, "url must use https (HTTP 422)"},
      {{201, R"({"url":"https://x"})"}, "webhook created but the platform returned no id"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.detail);
    h.fake.api.Reset();
    h.fake.api.On("POST", kWebhooks, f.answer);
    Step failed = h.Create(kType, Config({"a"}));
    EXPECT_THAT(Summaries(failed.diags), ElementsAre("Error creating webhook"));
    EXPECT_EQ(failed.diags[0].detail, f.detail);
    EXPECT_TRUE(failed.value.IsNull());
  }
}

TEST_F(WebhookTest, ReadTakesTheListedWebhookAndKeepsIdAndSecret) {
  struct Case {
    const char* name;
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
    h.fake.api.On("GET", kWebhooks, {200, Listed(c.listed)});
    Step read = h.Read(kType, State({"a", "b"}, true));
    ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
    if (c.gone) {
      EXPECT_TRUE(read.value.IsNull());
      continue;
    }
    EXPECT_EQ(Attr(read.value, "topics"), c.topics);
    EXPECT_EQ(Attr(read.value, "enabled"), tf::Value::Bool(c.enabled));
    EXPECT_EQ(Attr(read.value, "url"), tf::Value::String(c.url));
    EXPECT_EQ(Attr(read.value, "id"), Str("wh-1"));
    EXPECT_EQ(Attr(read.value, "secret"), Str("whsec_1"));
    EXPECT_EQ(Attr(read.value, "created_at"), Str("2026-12-01T10:00:00Z"));
  }

  // A failing list is no absence, a 404 of the list neither: nothing is written.
  for (int status : {404, 500}) {
    SCOPED_TRACE(status);
    h.fake.api.Reset();
    h.fake.api.On("GET", kWebhooks, {status, R"({"message":"events service unavailable"})"});
    Step failed = h.Read(kType, State({"a"}, true));
    EXPECT_THAT(Summaries(failed.diags), ElementsAre("Error reading webhook"));
    EXPECT_EQ(failed.diags[0].detail, "events service unavailable (HTTP " + std::to_string(status) + ")");
  }
}

// What the platform changed plans a replacement against the configuration.
TEST_F(WebhookTest, DriftInOrderOrEnabledPlansAReplacement) {
  struct Case {
    const char* name;
    tf::Value state, config;
    std::vector<tf::Path> replace;
  } cases[] = {
      {"topics reordered on the platform", State({"b", "a"}, true), Config({"a", "b"}), {tf::Path::Root("topics")}},
      {"disabled on the platform, enabled by default", State({"a"}, false), Config({"a"}),
       {tf::Path::Root("enabled")}},
      {"disabled on the platform, enabled configured", State({"a"}, false), Config({"a"}, true),
       {tf::Path::Root("enabled")}},
      {"disabled as configured", State({"a"}, false), Config({"a"}, false), {}},
      {"unchanged", State({"a", "b"}, true), Config({"a", "b"}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<tf::Path> replace;
    Step plan = h.Plan(kType, c.state, c.config, &replace);
    ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
    EXPECT_EQ(replace, c.replace);
    if (c.replace.empty()) {
      EXPECT_EQ(plan.value, c.state);
    }
  }
}

TEST_F(WebhookTest, ImportHasNoSecretAndPlansNothingAfterTheRead) {
  Step imported = h.Import(kType, "wh-1");
  ASSERT_FALSE(imported.diags.HasError()) << imported.diags.String();
  h.fake.api.On("GET", kWebhooks, {200, Listed({Webhook(kURL, {"a", "b"}, true)})});
  Step read = h.Read(kType, imported.value);
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  EXPECT_EQ(read.value, State({"a", "b"}, true, tf::Value::Null(tf::Type::String())));
  std::vector<tf::Path> replace;
  Step plan = h.Plan(kType, read.value, Config({"a", "b"}), &replace);
  ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
  EXPECT_TRUE(replace.empty());
  EXPECT_EQ(plan.value, read.value);
}

TEST_F(WebhookTest, UpdateIsRefusedWithoutACall) {
  const tf::Value prior = State({"a"}, true);
  const tf::Value planned = State({"a"}, false);
  Step up = h.Apply(kType, prior, planned, Config({"a"}, false));
  ASSERT_THAT(Summaries(up.diags), ElementsAre("Unexpected webhook update"));
  EXPECT_EQ(up.diags[0].detail, "ze5_webhook has no updatable attributes; this is a provider bug.");
  EXPECT_TRUE(h.fake.api.Requests().empty());
}

TEST_F(WebhookTest, DeleteTreatsNotFoundAsSuccess) {
  struct Case {
    int status;
    std::vector<std::string> summaries;
  } cases[] = {{204, {}}, {404, {}}, {409, {"Error deleting webhook"}}, {500, {"Error deleting webhook"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    h.fake.api.Reset();
    h.fake.api.On("DELETE", kWebhook, {c.status, c.status >= 400 ? R"({"message":"x"})" : ""});
    Step gone = h.Destroy(kType, State({"a"}, true));
    EXPECT_EQ(Summaries(gone.diags), c.summaries);
    if (!c.summaries.empty()) {
      EXPECT_EQ(gone.diags[0].detail, "x (HTTP " + std::to_string(c.status) + ")");
    }
    EXPECT_EQ(h.fake.api.Requests("DELETE", kWebhook).size(), 1u);
  }
}

}  // namespace
}  // namespace ze5::provider::testing
