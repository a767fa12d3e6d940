// ze5_edge_exposure: a public HTTPS hostname on the platform's edge gateway in front of an
// address and port the project owns, optionally with a custom domain the user owns. Only the
// custom domain changes in place (claimed or released); everything else replaces the exposure.
#include "client/elasticity.h"
#include "common/text.h"
#include "framework/plan_modifier.h"
#include "framework/validator.h"
#include "provider/provider.h"
#include "provider/resource_base.h"

namespace ze5::provider {
namespace {

struct edgeExposureModel {
  tf::String id, name, target_ip;
  tf::Int64 target_port;
  tf::String hostname, protocol, project_id, tenant_slug, status, created_at, custom_domain, domain_status,
      domain_token, domain_challenge_name, domain_target, domain_verified_at;
  static constexpr auto Fields() {
    using M = edgeExposureModel;
    return tf::Fields(
        tf::Field("id", &M::id), tf::Field("name", &M::name), tf::Field("target_ip", &M::target_ip),
        tf::Field("target_port", &M::target_port), tf::Field("hostname", &M::hostname),
        tf::Field("protocol", &M::protocol), tf::Field("project_id", &M::project_id),
        tf::Field("tenant_slug", &M::tenant_slug), tf::Field("status", &M::status),
        tf::Field("created_at", &M::created_at), tf::Field("custom_domain", &M::custom_domain),
        tf::Field("domain_status", &M::domain_status), tf::Field("domain_token", &M::domain_token),
        tf::Field("domain_challenge_name", &M::domain_challenge_name),
        tf::Field("domain_target", &M::domain_target), tf::Field("domain_verified_at", &M::domain_verified_at));
  }
};

void applyEdgeExposure(edgeExposureModel& m, const client::EdgeExposure& e) {
  KeepIdentity(m.id, e.ID);
  m.name = KeepLetterCase(m.name, e.Name);
  m.target_ip = tf::String(e.TargetIP);
  m.target_port = tf::Int64(e.TargetPort);
  m.hostname = tf::String(e.Hostname);
  m.protocol = tf::String(e.Protocol);
  m.project_id = tf::String(e.ProjectID);
  m.tenant_slug = tf::String(e.TenantSlug);
  m.status = tf::String(e.Status);
  m.created_at = tf::String(e.CreatedAt);
  // No domain on the platform is null, except where the configuration says `custom_domain = ""`:
  // that text stays, since the host wants the configured value back and would otherwise plan
  // the empty text again at every run.
  if (!e.CustomDomain.empty()) {
    m.custom_domain = KeepLetterCase(m.custom_domain, e.CustomDomain);
  } else if (!(m.custom_domain.IsKnown() && m.custom_domain.Get().empty())) {
    m.custom_domain = tf::String::Null();
  }
  m.domain_status = tf::String(e.DomainStatus);
  m.domain_token = tf::String(e.DomainToken);
  m.domain_verified_at = tf::String(e.DomainVerifiedAt);
  m.domain_challenge_name = tf::String(e.DomainRecords ? e.DomainRecords->Verification.Name : std::string());
  m.domain_target = tf::String(e.DomainRecords ? e.DomainRecords->Traffic.Value : std::string());
}

class edgeExposureResource final : public ModelResource<edgeExposureModel> {
 public:
  edgeExposureResource() : ModelResource("edge_exposure") {}

  void Schema(tf::SchemaResponse& resp) override {
    const tf::Type str = tf::Type::String();
    auto computed = [&](const char* name, const char* description) {
      return tf::Attribute{.name = name, .type = str, .computed = true, .description = description};
    };
    // Set when the exposure is made: a custom domain claimed or released keeps it.
    auto fixed = [&](const char* name, const char* description) {
      return tf::Attribute{.name = name, .type = str, .computed = true, .description = description,
                           .plan_modifiers = {tf::UseStateForUnknown()}};
    };
    // The platform refuses a value outside its documented form only after the old exposure was
    // deleted, so each is checked at plan.
    auto replacing = [&](const char* name, tf::Type type, const char* description,
                         std::vector<std::shared_ptr<const tf::Validator>> form) {
      return tf::Attribute{.name = name, .type = std::move(type), .required = true, .description = description,
                           .plan_modifiers = {tf::RequiresReplace()}, .validators = std::move(form)};
    };
    resp.schema.description =
        "Manages a ZE5 edge exposure: a public HTTPS hostname on the platform's edge gateway, where TLS "
        "is terminated and the traffic is encrypted again on its way to an address and port that the "
        "project owns. The hostname is derived from `name` and the tenant's slug. Optionally a custom "
        "domain is claimed for the exposure; the edge serves it once a `ze5_edge_domain_verification` "
        "has proved the claim. Only `custom_domain` changes in place. Import takes the exposure's id.";
    resp.schema.attributes = {
        {.name = "id", .type = str, .computed = true, .description = "The platform's exposure id.",
         .plan_modifiers = {tf::UseStateForUnknown()}},
        replacing("name", str,
                  "One lower-case DNS label of 1 to 30 letters, digits and hyphens, beginning and ending with a "
                  "letter or digit, unique within the tenant; another form is refused at plan. The public "
                  "hostname is derived from it, so a change replaces the exposure.",
                  {tf::Matches("[a-z0-9]([a-z0-9-]{0,28}[a-z0-9])?",
                               "must be one lower-case DNS label of 1 to 30 letters, digits and hyphens, beginning "
                               "and ending with a letter or digit")}),
        replacing("target_ip", str,
                  "A floating or fixed address that the project owns; the platform refuses others, and a text "
                  "that is no IPv4 or IPv6 address is refused at plan. A change replaces the exposure.",
                  {tf::NotEmpty(), tf::IPAddress()}),
        replacing("target_port", tf::Type::Number(),
                  "The port the workload serves on, 1 to 65535 (another is refused at plan). A change replaces "
                  "the exposure.",
                  {tf::Between(1, 65535)}),
        {.name = "hostname", .type = str, .computed = true, .description = "The derived public hostname.",
         .plan_modifiers = {tf::UseStateForUnknown()}},
        fixed("protocol", "Always `https` on this platform."),
        fixed("project_id", "The owning project, set by the platform from the credential."),
        fixed("tenant_slug", "The tenant's hostname slug."),
        computed("status", "`pending` until the edge has acknowledged the configuration, then `active`. "
                           "Nothing waits for it."),
        fixed("created_at", "Creation time as the platform reports it."),
        {.name = "custom_domain", .type = str, .optional = true,
         .description = "A domain you own, served in addition to the derived hostname once verified. Setting "
                        "it claims the name platform-wide (the first claim wins; the platform refuses wildcard "
                        "domains and its own suffixes); changing it claims the new name; removing it stops "
                        "serving the name and releases it. All of this happens in place."},
        computed("domain_status", "`unclaimed`, `pending_verification` or `verified`."),
        computed("domain_token", "The value to publish in the challenge TXT record."),
        computed("domain_challenge_name",
                 "The name of the challenge TXT record to create (`_ze5-challenge.` followed by the custom "
                 "domain, as the platform reports it); empty without a custom domain."),
        computed("domain_target",
                 "Where the custom domain's A record is to point, as the platform reports it; empty without "
                 "a custom domain."),
        computed("domain_verified_at", "When the challenge was last read back successfully; empty when never."),
    };
  }

  // A custom domain given here is claimed by the same request. No wait for `active`.
  void OnCreate(const Context& ctx, const tf::CreateRequest&, edgeExposureModel& m, tf::CreateResponse& resp) override {
    auto made = client_->EdgeExposureCreate(ctx, m.name.Get(), m.target_ip.Get(), m.target_port.Get(),
                                            m.custom_domain.Get());
    if (!made)
      return CreateAnswerLost(resp.diags, "Error creating edge exposure", made.error(), TypeName(),
                              "edge exposure " + Quote(m.name.Get()),
                              "GET /v1/edge/exposures lists the exposures with their names and ids");
    applyEdgeExposure(m, *made);
    resp.state.Set(m, resp.diags);
  }

  void OnRead(const Context& ctx, edgeExposureModel& m, tf::ReadResponse& resp) override {
    auto got = client_->EdgeExposureGet(ctx, m.id.Get());
    if (!ReadFound(got, resp, "Error reading edge exposure")) return;
    applyEdgeExposure(m, *got);
    resp.state.Set(m, resp.diags);
  }

  // Only the custom domain changes in place: a new domain is one claim (nothing is released
  // first), no domain is a release and a read-back.
  void OnUpdate(const Context& ctx, const tf::UpdateRequest&, edgeExposureModel& plan, edgeExposureModel& prior,
                tf::UpdateResponse& resp) override {
    const std::string& domain = plan.custom_domain.Get();
    if (domain == prior.custom_domain.Get()) {
      // Null and the empty text both mean "no domain": nothing to send, and the state takes the
      // configured form so that the plan stays empty.
      if (plan.custom_domain.IsNull() != prior.custom_domain.IsNull()) {
        prior.custom_domain = plan.custom_domain;
        return resp.state.Set(prior, resp.diags);
      }
      return resp.diags.AddError("Unexpected edge exposure update",
                                 TypeName() + " has no updatable attributes besides custom_domain; this is a "
                                              "provider bug.");
    }
    const std::string summary = "Error updating the exposure custom domain";
    Result<client::EdgeExposure> now = [&]() -> Result<client::EdgeExposure> {
      if (!domain.empty()) return client_->EdgeDomainClaim(ctx, prior.id.Get(), domain);
      if (auto st = client_->EdgeDomainRelease(ctx, prior.id.Get()); !st) return Fail(st.error());
      return client_->EdgeExposureGet(ctx, prior.id.Get());
    }();
    if (!now) return AddCallError(resp.diags, summary, now.error());
    applyEdgeExposure(plan, *now);
    resp.state.Set(plan, resp.diags);
  }

  // The old hostname stops being served once the edge has synchronised.
  void OnDelete(const Context& ctx, edgeExposureModel& m, tf::DeleteResponse& resp) override {
    DeleteGone(client_->EdgeExposureDelete(ctx, m.id.Get()), resp.diags, "Error deleting edge exposure");
  }
};

}  // namespace

std::unique_ptr<tf::Resource> NewEdgeExposureResource() { return std::make_unique<edgeExposureResource>(); }

}  // namespace ze5::provider
