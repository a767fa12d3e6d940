// ze5_edge_domain_verification: asks the platform to prove the custom domain an edge exposure
// has claimed, which is what makes the edge serve that name. It has no platform object of its
// own: it stands for the verified state of one exposure and is keyed by the exposure's id.
#include "client/elasticity.h"
#include "framework/plan_modifier.h"
#include "framework/validator.h"
#include "provider/provider.h"
#include "provider/resource_base.h"

namespace ze5::provider {
namespace {

struct edgeDomainVerificationModel {
  tf::String id, exposure_id, custom_domain, domain_verified_at, domain_target;
  static constexpr auto Fields() {
    return tf::Fields(tf::Field("id", &edgeDomainVerificationModel::id),
                      tf::Field("exposure_id", &edgeDomainVerificationModel::exposure_id),
                      tf::Field("custom_domain", &edgeDomainVerificationModel::custom_domain),
                      tf::Field("domain_verified_at", &edgeDomainVerificationModel::domain_verified_at),
                      tf::Field("domain_target", &edgeDomainVerificationModel::domain_target));
  }
};

void applyEdgeDomainVerification(edgeDomainVerificationModel& m, const client::EdgeExposure& e) {
  KeepIdentity(m.id, e.ID);
  KeepIdentity(m.exposure_id, e.ID);
  m.custom_domain = tf::String(e.CustomDomain);
  m.domain_verified_at = tf::String(e.DomainVerifiedAt);
  m.domain_target = tf::String(e.DomainRecords ? e.DomainRecords->Traffic.Value : std::string());
}

class edgeDomainVerificationResource final : public ModelResource<edgeDomainVerificationModel> {
 public:
  edgeDomainVerificationResource() : ModelResource("edge_domain_verification") {}

  void Schema(tf::SchemaResponse& resp) override {
    const tf::Type str = tf::Type::String();
    resp.schema.description =
        "Proves the custom domain that a `ze5_edge_exposure` has claimed. The platform looks up the "
        "challenge TXT record (the exposure's `domain_challenge_name`) and compares it with the "
        "exposure's `domain_token`; only a proved domain is served. Order this resource after the DNS "
        "record that publishes the token: creating it fails for as long as the record is not "
        "published, and the next apply tries again. Destroying it sends nothing. Import takes the "
        "exposure's id.";
    resp.schema.attributes = {
        {.name = "id", .type = str, .computed = true,
         .description = "The verified exposure's id (the verification has no id of its own).",
         .plan_modifiers = {tf::UseStateForUnknown()}},
        {.name = "exposure_id", .type = str, .required = true,
         .description = "The edge exposure whose claimed domain is to be proved. A change verifies the new "
                        "exposure instead.",
         .plan_modifiers = {tf::RequiresReplace()},
         .validators = {tf::NotEmpty()}},
        {.name = "custom_domain", .type = str, .computed = true,
         .description = "The domain that was proved, read back from the exposure."},
        {.name = "domain_verified_at", .type = str, .computed = true,
         .description = "When the platform last read the challenge back successfully."},
        {.name = "domain_target", .type = str, .computed = true,
         .description = "Where the domain's A record is to point. Take the traffic record's value from "
                        "here rather than from the exposure, so that it is created only after the proof."},
    };
  }

  // One verification request; a failed proof is retried only by the next apply.
  void OnCreate(const Context& ctx, const tf::CreateRequest&, edgeDomainVerificationModel& m,
                tf::CreateResponse& resp) override {
    const std::string summary = "Could not verify the custom domain on " + m.exposure_id.Get();
    auto verified = client_->EdgeDomainVerify(ctx, m.exposure_id.Get());
    if (!verified) return AddCallError(resp.diags, summary, verified.error());
    // A success without a verification time is no proof: storing it would report the domain as
    // verified while the platform says it is not.
    if (verified->DomainVerifiedAt.empty())
      return resp.diags.AddError(summary,
                                 "The platform answered the verification request without a verification time "
                                 "(domain_verified_at), so it did not confirm the verification. Nothing is "
                                 "stored; check the challenge TXT record and apply again.");
    applyEdgeDomainVerification(m, *verified);
    resp.state.Set(m, resp.diags);
  }

  // The resource exists only while its exposure does and reports a verification time.
  void OnRead(const Context& ctx, edgeDomainVerificationModel& m, tf::ReadResponse& resp) override {
    auto got = client_->EdgeExposureGet(ctx, m.exposure_id.Get());
    if (!ReadFound(got, resp, "Error reading the verified exposure")) return;
    if (got->DomainVerifiedAt.empty()) return resp.state.RemoveResource();
    applyEdgeDomainVerification(m, *got);
    resp.state.Set(m, resp.diags);
  }

  void OnUpdate(const Context&, const tf::UpdateRequest&, edgeDomainVerificationModel&, edgeDomainVerificationModel&,
                tf::UpdateResponse& resp) override {
    NoUpdateCall(resp.diags);
  }

  // A verification is a fact about the past with no call that undoes it: the domain stays
  // verified on the exposure until `custom_domain` is removed there.
  void OnDelete(const Context&, edgeDomainVerificationModel&, tf::DeleteResponse&) override {}

  // The identifier is the exposure's id; the host's following read fills in the rest, or drops
  // a verification the exposure does not report.
  void ImportState(const Context& ctx, const tf::ImportStateRequest& req, tf::ImportStateResponse& resp) override {
    ModelResource::ImportState(ctx, req, resp);
    resp.state.SetAttribute(tf::Path::Root("exposure_id"), tf::String(req.id), resp.diags);
  }
};

}  // namespace

std::unique_ptr<tf::Resource> NewEdgeDomainVerificationResource() {
  return std::make_unique<edgeDomainVerificationResource>();
}

}  // namespace ze5::provider
