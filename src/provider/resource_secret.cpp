// ze5_secret: one secret of the key-manager service behind the OpenStack proxy. Stored secrets
// cannot change, so every argument replaces the secret; the payload goes up once and is never
// read back, which makes a new payload the way a secret is rotated.
#include <string_view>

#include "client/keymanager.h"
#include "common/text.h"
#include "framework/plan_modifier.h"
#include "framework/validator.h"
#include "provider/provider.h"
#include "provider/resource_base.h"

namespace ze5::provider {
namespace {

struct secretModel {
  tf::String id, name, payload, content_type, secret_ref, status, created_at;
  static constexpr auto Fields() {
    return tf::Fields(tf::Field("id", &secretModel::id), tf::Field("name", &secretModel::name),
                      tf::Field("payload", &secretModel::payload),
                      tf::Field("content_type", &secretModel::content_type),
                      tf::Field("secret_ref", &secretModel::secret_ref), tf::Field("status", &secretModel::status),
                      tf::Field("created_at", &secretModel::created_at));
  }
};

// What both create and read take from the service; the payload and the content type are the
// callers' own business.
void applySecretMetadata(secretModel& m, const client::Secret& s) {
  m.secret_ref = tf::String(s.SecretRef);
  m.status = tf::String(s.Status);
  m.created_at = tf::String(s.Created);
}

// The media type of a content type (what comes before its parameters, without blanks), as the
// service stores it: without the parameters and in any letter case.
std::string_view mediaType(std::string_view content_type) {
  content_type = content_type.substr(0, content_type.find(';'));
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!content_type.empty() && blank(content_type.front())) content_type.remove_prefix(1);
  while (!content_type.empty() && blank(content_type.back())) content_type.remove_suffix(1);
  return content_type;
}
// Two content types the service stores as one: the same media type.
bool sameMediaType(std::string_view a, std::string_view b) { return EqualFold(mediaType(a), mediaType(b)); }

class secretResource final : public ModelResource<secretModel> {
 public:
  secretResource() : ModelResource("secret") {}

  void Schema(tf::SchemaResponse& resp) override {
    const tf::Type str = tf::Type::String();
    resp.schema.description =
        "Manages a ZE5 secret in the platform's secrets manager (the key-manager service, through "
        "`POST`, `GET` and `DELETE` on `key-manager/v1/secrets` under `/v1/openstack/`).\n\n"
        "The `payload` is uploaded once, at create, and never read back: refreshes read only the "
        "secret's metadata, so a value changed on the platform goes unnoticed, and the state holds "
        "exactly the value that was sent. Stored secrets cannot be changed, so every argument forces "
        "replacement; changing `payload` creates a new secret with a new `id` and `secret_ref`, which "
        "is how a secret is rotated. Import takes the secret's id; an imported secret has no payload "
        "in state, so a configuration with a payload then plans a replacement.";
    resp.schema.attributes = {
        {.name = "id", .type = str, .computed = true,
         .description = "The secret's id: the last path element of `secret_ref`.",
         .plan_modifiers = {tf::UseStateForUnknown()}},
        {.name = "name", .type = str, .required = true,
         .description = "The secret's name. Names need not be unique; the id is the identity. A change "
                        "replaces the secret.",
         .plan_modifiers = {tf::RequiresReplace()}},
        {.name = "payload", .type = str, .required = true, .sensitive = true,
         .description = "The secret value. Sent at create and never read back; a change replaces the secret "
                        "(a rotation). It is kept in the state, so protect the state accordingly.",
         .plan_modifiers = {tf::RequiresReplace()}},
        {.name = "content_type", .type = str, .optional = true, .computed = true,
         .description = "The payload's content type (default `text/plain`); `\"\"` is refused. The secrets "
                        "manager stores the media type without its parameters and may change its letter case: "
                        "a type it reports so is the same value, and the state keeps it as written. Changing "
                        "only the parameters or the letter case is no change on the platform and replaces "
                        "nothing; another media type replaces the secret.",
         .plan_modifiers = {tf::RequiresReplaceUnless(
             [](const tf::Value& state, const tf::Value& plan) {
               return sameMediaType(state.AsString(), plan.AsString());
             },
             "A change to another media type replaces the secret; parameters and letter case are no change.")},
         .default_value = tf::Value::String("text/plain"),
         // An empty type goes up as the default, which a refresh then reports: a replacement on
         // every apply.
         .validators = {tf::NotEmpty()}},
        {.name = "secret_ref", .type = str, .computed = true,
         .description = "The secret's full reference, as the secrets manager gives it.",
         .plan_modifiers = {tf::UseStateForUnknown()}},
        {.name = "status", .type = str, .computed = true,
         .description = "The secrets manager's lifecycle status of the secret (`ACTIVE` once stored)."},
        {.name = "created_at", .type = str, .computed = true,
         .description = "The secret's creation time, as the secrets manager reports it.",
         .plan_modifiers = {tf::UseStateForUnknown()}},
    };
  }

  void OnCreate(const Context& ctx, const tf::CreateRequest&, secretModel& m, tf::CreateResponse& resp) override {
    auto made = client_->SecretCreate(ctx, m.name.Get(), m.payload.Get(), m.content_type.Get());
    if (!made)
      return CreateAnswerLost(resp.diags, "Error creating secret", made.error(), TypeName(),
                              "secret " + Quote(m.name.Get()),
                              "GET /v1/openstack/key-manager/v1/secrets?name=" + m.name.Get() + " shows it");
    // When the client's read after the upload failed, status and creation time come back
    // empty; the next refresh fills them.
    m.id = tf::String(made->ID);
    applySecretMetadata(m, *made);
    resp.state.Set(m, resp.diags);
  }

  void OnRead(const Context& ctx, secretModel& m, tf::ReadResponse& resp) override {
    auto got = client_->SecretGet(ctx, m.id.Get());
    if (!ReadFound(got, resp, "Error reading secret")) return;
    m.name = tf::String(got->Name);
    applySecretMetadata(m, *got);
    // A secret stored without content types (a binary upload, say) says nothing about the
    // configured one.
    // One stored as the same media type keeps the form state holds.
    if (!got->ContentType.empty() &&
        !(m.content_type.IsKnown() && sameMediaType(m.content_type.Get(), got->ContentType)))
      m.content_type = tf::String(got->ContentType);
    resp.state.Set(m, resp.diags);
  }

  // The one change planned in place is a content type written otherwise (its parameters or its
  // letter case): the service holds it already, so the state takes the new spelling without a
  // call. Anything else would be a provider fault.
  void OnUpdate(const Context&, const tf::UpdateRequest&, secretModel& plan, secretModel& prior,
                tf::UpdateResponse& resp) override {
    secretModel respelled = prior;
    respelled.content_type = plan.content_type;
    if (!plan.content_type.IsKnown() || !sameMediaType(prior.content_type.Get(), plan.content_type.Get()) ||
        plan.name != prior.name || plan.payload != prior.payload)
      return NoUpdateCall(resp.diags);
    resp.state.Set(respelled, resp.diags);
  }

  void OnDelete(const Context& ctx, secretModel& m, tf::DeleteResponse& resp) override {
    DeleteGone(client_->SecretDelete(ctx, m.id.Get()), resp.diags, "Error deleting secret");
  }
};

}  // namespace

std::unique_ptr<tf::Resource> NewSecretResource() { return std::make_unique<secretResource>(); }

}  // namespace ze5::provider
