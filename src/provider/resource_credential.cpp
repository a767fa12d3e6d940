// ze5_credential: a scoped machine credential (client id and secret) acting in the caller's
// project with at most the caller's tier. The platform reveals the secret in its create answer
// only and keeps no copy, so the state is its one record; every argument replaces the
// credential, and deleting the resource revokes it.
#include <chrono>
#include <optional>

#include "client/typed.h"
#include "framework/plan_modifier.h"
#include "framework/validator.h"
#include "provider/documented_forms.h"
#include "provider/provider.h"
#include "provider/resource_base.h"

namespace ze5::provider {
namespace {

// The list the platform reads credentials from can lag behind a create; a credential missing
// from it is looked for this many times, with this pause after each miss, before it counts as
// gone.
constexpr int kCredentialLookups = 7;
constexpr std::chrono::seconds kCredentialLookupPause{5};

struct credentialModel {
  tf::String id, kind;
  tf::Int64 tier;
  tf::String label;
  tf::Int64 expires_in_days;
  tf::String client_id, client_secret, project_id, created_at, expires_at;
  tf::Bool revoked;
  static constexpr auto Fields() {
    return tf::Fields(tf::Field("id", &credentialModel::id), tf::Field("kind", &credentialModel::kind),
                      tf::Field("tier", &credentialModel::tier), tf::Field("label", &credentialModel::label),
                      tf::Field("expires_in_days", &credentialModel::expires_in_days),
                      tf::Field("client_id", &credentialModel::client_id),
                      tf::Field("client_secret", &credentialModel::client_secret),
                      tf::Field("project_id", &credentialModel::project_id),
                      tf::Field("created_at", &credentialModel::created_at),
                      tf::Field("expires_at", &credentialModel::expires_at),
                      tf::Field("revoked", &credentialModel::revoked));
  }
};


// What create and read both take from the platform's record.
void applyCredential(credentialModel& m, const client::Credential& c) {
  m.project_id = tf::String(c.ProjectID);
  m.created_at = tf::String(c.CreatedAt);
  m.expires_at = NullIfEmpty(c.ExpiresAt);
  m.revoked = tf::Bool(c.Revoked);
}

// The credential of `id` from the list, tried again after each miss. A context that ends in a
// pause makes the next list fail at once; after the last pause its error is the answer.
Result<std::optional<client::Credential>> lookUpCredential(const Context& ctx, const client::Client& c,
                                                           const std::string& id) {
  Err stopped;
  for (int attempt = 0; attempt < kCredentialLookups; ++attempt) {
    auto got = c.CredentialGet(ctx, id);
    if (!got || got->has_value()) return got;
    stopped = c.timing().Sleep(ctx, kCredentialLookupPause);
  }
  if (stopped) return std::unexpected(std::move(stopped));
  return std::optional<client::Credential>();
}

// The platform made the credential with the caller's own tier instead of the one asked for.
void warnCapped(std::int64_t asked, std::int64_t got, tf::Diagnostics& diags) {
  const std::string a = std::to_string(asked), g = std::to_string(got);
  diags.AddAttributeWarning(tf::Path::Root("tier"), "Credential tier capped",
                            "tier " + a + " was asked, above your own tier " + g + ": the platform made the credential "
                            "with tier " + g + ", and it acts with tier " + g + ". The state keeps tier = " + a +
                            ", so that the credential is not made again at every apply; changing tier in the "
                            "configuration replaces the credential.");
}

class credentialResource final : public ModelResource<credentialModel> {
 public:
  credentialResource() : ModelResource("credential") {}

  void Schema(tf::SchemaResponse& resp) override {
    const tf::Type str = tf::Type::String();
    const tf::Type num = tf::Type::Number();
    auto computed = [&](const char* name, const char* description, bool sensitive = false) {
      return tf::Attribute{.name = name, .type = str, .computed = true, .sensitive = sensitive,
                           .description = description, .plan_modifiers = {tf::UseStateForUnknown()}};
    };
    resp.schema.description =
        "Manages a ZE5 scoped machine credential (through `/v1/credentials`): a client id and client "
        "secret with which a program (another provider configuration, for instance, as its `api_key` "
        "and `api_secret`) acts in the caller's project with at most the caller's permission tier.\n\n"
        "The platform returns the client secret in the create answer only and never stores it, so the "
        "state is the only record of it; an imported credential has none. Every argument forces "
        "replacement, which revokes the old credential and creates one with a new secret. Deleting "
        "the resource revokes the credential. Import takes the credential's id.";
    resp.schema.attributes = {
        computed("id", "The platform's credential id."),
        {.name = "kind", .type = str, .optional = true, .computed = true,
         .description = "The credential kind: `api-key` (the default) or `mcp`, the two the platform takes; "
                        "any other text is refused at plan. A change replaces the credential.",
         .plan_modifiers = {tf::RequiresReplace()},
         .default_value = tf::Value::String("api-key"),
         .validators = {tf::OneOf({"api-key", "mcp"})}},
        {.name = "tier", .type = num, .required = true,
         .description = "Permission tier: `0` read-only, `1` may write, `2` may also delete; another number is "
                        "refused at plan. The platform caps it at the caller's own tier: a tier above yours "
                        "makes a credential with your tier and a warning, and the state keeps the tier asked "
                        "for, so that the credential is not made again at every apply. A change replaces the "
                        "credential.",
         .plan_modifiers = {tf::RequiresReplace()},
         .validators = {tf::Between(0, 2)}},
        {.name = "label", .type = str, .required = true,
         .description = "A human label. A change replaces the credential.",
         .plan_modifiers = {tf::RequiresReplace()}},
        {.name = "expires_in_days", .type = num, .optional = true,
         .description = "Validity in days, 1 to 2147483647; unset, the credential does not expire. Not read back: "
                        "after an import it is unset, so configuring it then plans a replacement. A change "
                        "replaces the credential.",
         .plan_modifiers = {tf::RequiresReplace()},
         .validators = {tf::AtLeast(1), tf::AtMost(kInt32Max)}},
        computed("client_id", "The machine user's client id (the `api_key` of a provider using it)."),
        computed("client_secret",
                 "The client secret (the `api_secret` of a provider using it), revealed once, at create; "
                 "null after an import.",
                 true),
        computed("project_id", "The project the credential is scoped to (the caller's, chosen by the platform)."),
        computed("created_at", "Creation time."),
        computed("expires_at", "Expiry time; null when the credential does not expire."),
        {.name = "revoked", .type = tf::Type::Bool(), .computed = true,
         .description = "Whether the platform reports the credential revoked."},
    };
  }

  void OnCreate(const Context& ctx, const tf::CreateRequest&, credentialModel& m, tf::CreateResponse& resp) override {
    std::optional<std::int64_t> days;
    if (m.expires_in_days.IsKnown()) days = m.expires_in_days.Get();
    auto made = client_->CredentialCreate(ctx, m.kind.Get(), m.tier.Get(), m.label.Get(), days);
    if (made && made->ID.empty()) made = Fail(AnsweredWithout("credential", "id"));
    if (!made)
      return CreateAnswerLost(resp.diags, "Error creating credential", made.error(), TypeName(),
                              "credential " + Quote(m.label.Get()),
                              "GET /v1/credentials lists the project's credentials with their ids and labels");
    if (made->Tier < m.tier.Get()) warnCapped(m.tier.Get(), made->Tier, resp.diags);
    m.id = tf::String(made->ID);
    m.client_id = tf::String(made->ClientID);
    m.client_secret = tf::String(made->ClientSecret);
    applyCredential(m, *made);
    resp.state.Set(m, resp.diags);
  }

  // The id, the client id and secret and the validity asked for are never read back: the list
  // holds no secret, and an empty one there must not wipe the only copy.
  void OnRead(const Context& ctx, credentialModel& m, tf::ReadResponse& resp) override {
    auto found = lookUpCredential(ctx, *client_, m.id.Get());
    if (!ReadFound(found, resp, "Error reading credential")) return;
    const client::Credential& c = **found;
    m.kind = tf::String(c.Kind);
    // A tier listed below the one state holds is the platform's cap, not a change (a credential's
    // tier cannot change): state keeps the tier asked for, or every plan would make it again.
    if (!(m.tier.IsKnown() && c.Tier < m.tier.Get())) m.tier = tf::Int64(c.Tier);
    m.label = tf::String(c.Label);
    applyCredential(m, c);
    resp.state.Set(m, resp.diags);
  }

  void OnUpdate(const Context&, const tf::UpdateRequest&, credentialModel&, credentialModel&,
                tf::UpdateResponse& resp) override {
    NoUpdateCall(resp.diags);
  }

  // Revoking deactivates the credential's machine user; nothing waits for that.
  void OnDelete(const Context& ctx, credentialModel& m, tf::DeleteResponse& resp) override {
    DeleteGone(client_->CredentialRevoke(ctx, m.id.Get()), resp.diags, "Error revoking credential");
  }
};

}  // namespace

std::unique_ptr<tf::Resource> NewCredentialResource() { return std::make_unique<credentialResource>(); }

}  // namespace ze5::provider
