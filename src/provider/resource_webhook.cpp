// ze5_webhook: an outbound event webhook of the platform's events service. The service has no
// update call, so every argument replaces the webhook; the signing secret comes only in the
// create answer, and the state is the only record of it.
#include <string>
#include <vector>

#include "client/w7.h"
#include "framework/model.h"
#include "framework/plan_modifier.h"
#include "framework/validator.h"
#include "provider/provider.h"
#include "provider/resource_base.h"

namespace ze5::provider {
namespace {

// Subscribes a URL to the platform's event topics and keeps the result in the state. Create sends
// the arguments and is the one step that fills the secret; read refreshes the other values except
// the id. The topics are held as a generic list value, turned into strings on the way to the
// client and back again on read, with conversion errors collected as diagnostics. Since each
// configurable argument carries RequiresReplace, a change goes through delete and create, and
// OnUpdate merely reports an error.
struct webhookModel {
  tf::String id, url;
  tf::Value topics;  // list of strings
  tf::Bool enabled;
  tf::String secret, created_at;
  static constexpr auto Fields() {
    return tf::Fields(tf::Field("id", &webhookModel::id), tf::Field("url", &webhookModel::url),
                      tf::Field("topics", &webhookModel::topics), tf::Field("enabled", &webhookModel::enabled),
                      tf::Field("secret", &webhookModel::secret), tf::Field("created_at", &webhookModel::created_at));
  }
};

// The platform's order is kept: a different order is a different subscription to the host.
tf::Diagnostics readWebhookTopics(webhookModel& m, const client::Webhook& w) {
  // Collected locally and returned, as this function has no response to write to; OnRead appends
  // them to its own.
  tf::Diagnostics diags;
  m.topics = tf::WriteValue(w.Topics, tf::Type::List(tf::Type::String()), tf::Path::Root("topics"), diags);
  return diags;
}

class webhookResource final : public ModelResource<webhookModel> {
 public:
  webhookResource() : ModelResource("webhook") {}

  void Schema(tf::SchemaResponse& resp) override {
    const tf::Type str = tf::Type::String();
    resp.schema.description =
        "Manages an ZE5 outbound event webhook, through `POST/GET/DELETE /v1/webhooks`: a subscriber URL "
        "that receives the platform's events of the chosen bus topics (for example "
        "`billing.budget.breached`, published when a `ze5_budget` is breached).\n\n"
        "The platform generates a signing secret for the webhook and returns it once, at create; "
        "subscribers check each delivery's `X-ZE5-Signature` header with it. The state is the only "
        "record of the secret: an imported webhook has none. The events service has no update call, so "
        "every change replaces the webhook (and gives it a new secret).";
    // The default of enabled makes drift visible: a webhook switched off on the platform reads
    // back as false, an unset argument plans true, and the difference replaces the webhook. The
    // url pattern wants at least one host character after the scheme; what follows the host begins
    // with "/", "?" or "#" and has no whitespace. UseStateForUnknown on secret carries the stored
    // value through later plans, as it cannot be fetched again.
    resp.schema.attributes = {
        {.name = "id", .type = str, .computed = true, .description = "The platform's webhook id.",
         .plan_modifiers = {tf::UseStateForUnknown()}},
        {.name = "url", .type = str, .required = true,
         .description = "The subscriber URL; the platform accepts only TLS-secured URLs, so anything but an "
                        "`https://` URL is refused at plan. A change replaces the webhook.",
         .plan_modifiers = {tf::RequiresReplace()},
         // Refused at plan: the platform would refuse it only after the old webhook was deleted.
         .validators = {tf::Matches("https://[^\\s/?#]+([/?#]\\S*)?", "must be an https:// URL")}},
        {.name = "topics", .type = tf::Type::List(str), .required = true,
         .description = "The bus topics to subscribe to, in the platform's order. A change, also of the order, "
                        "replaces the webhook.",
         .plan_modifiers = {tf::RequiresReplace()}},
        {.name = "enabled", .type = tf::Type::Bool(), .optional = true, .computed = true,
         .description = "Whether deliveries are active (default `true`). A change, also one made on the "
                        "platform, replaces the webhook.",
         .plan_modifiers = {tf::RequiresReplace()},
         .default_value = tf::Value::Bool(true)},
        {.name = "secret", .type = str, .computed = true, .sensitive = true,
         .description = "The signing secret for `X-ZE5-Signature`, revealed once at create; null after an "
                        "import.",
         .plan_modifiers = {tf::UseStateForUnknown()}},
        {.name = "created_at", .type = str, .computed = true, .description = "The creation time.",
         .plan_modifiers = {tf::UseStateForUnknown()}},
    };
  }

  void OnCreate(const Context& ctx, const tf::CreateRequest&, webhookModel& m, tf::CreateResponse& resp) override {
    std::vector<std::string> topics;
    // Conversion failures show up in the diagnostics, not in a return value, hence the check that
    // follows. Without it a webhook could be created with topics missing from its list.
    tf::ReadValue(m.topics, topics, tf::Path::Root("topics"), resp.diags);
    if (resp.diags.HasError()) return;
    // If this fails after the platform made the webhook, the secret went with the lost answer. The
    // error can only point to the list, where the webhook is found by its URL.
    auto made = client_->WebhookCreate(ctx, m.url.Get(), topics, m.enabled.Get());
    if (!made)
      return CreateAnswerLost(resp.diags, "Error creating webhook", made.error(), TypeName(),
                              "webhook for " + Quote(m.url.Get()),
                              "GET /v1/webhooks lists the webhooks with their URLs and ids");
    m.id = tf::String(made->ID);
    // The one chance to store the secret: the read-back never sets it, so dropping this line would
    // lose it for good.
    m.secret = tf::String(made->Secret);
    m.created_at = tf::String(made->CreatedAt);
    // Stored without a wait or a read-back. The url, topics and enabled flag stay as planned, and
    // the create answer supplied the three computed values.
    resp.state.Set(m, resp.diags);
  }

  // `id` and `secret` stay: no list shows the secret.
  void OnRead(const Context& ctx, webhookModel& m, tf::ReadResponse& resp) override {
    auto got = client_->WebhookGet(ctx, m.id.Get());
    if (!ReadFound(got, resp, "Error reading webhook")) return;
    // The first star opens the call's result, the second the webhook inside it; both rely on
    // ReadFound having returned true.
    const client::Webhook& w = **got;
    m.url = tf::String(w.URL);
    // Taken from the platform, so a change made there reaches the next plan.
    m.enabled = tf::Bool(w.Enabled);
    m.created_at = tf::String(w.CreatedAt);
    resp.diags.Append(readWebhookTopics(m, w));
    resp.state.Set(m, resp.diags);
  }

  void OnUpdate(const Context&, const tf::UpdateRequest&, webhookModel&, webhookModel&,
                tf::UpdateResponse& resp) override {
    // Only the diagnostics are passed on: no request is sent and no new state is set.
    NoUpdateCall(resp.diags);
  }

  void OnDelete(const Context& ctx, webhookModel& m, tf::DeleteResponse& resp) override {
    // The result of DeleteGone is not needed, as no wait follows the delete; a failure reaches the
    // caller through the diagnostics.
    DeleteGone(client_->WebhookDelete(ctx, m.id.Get()), resp.diags, "Error deleting webhook");
  }
};

}  // namespace

std::unique_ptr<tf::Resource> NewWebhookResource() { return std::make_unique<webhookResource>(); }

}  // namespace ze5::provider
