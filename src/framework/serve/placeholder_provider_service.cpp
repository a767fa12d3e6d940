/*
 * Speaks the Terraform plug-in protocol for a provider that has a configuration block but no
 * resource types, data sources or other features behind it. Calls about the provider as a whole
 * succeed; a call that names a particular feature gets an error in its reply, worded by
 * NotAvailable and in most handlers stored by Answer. The gRPC status is OK in both cases, so a
 * refusal travels inside the message and not as a failed call. The schema is built once, in the
 * constructor, and copied into replies. Handlers only read the members, so calls running at the
 * same time need no lock.
 */
#include "framework/serve/placeholder_provider_service.h"

#include <utility>

namespace ze5::tf {
namespace {

// One row of the table that ProviderSchema turns into schema attributes. The pointers refer to
// string literals, so a row owns nothing and the table can be constexpr. There is no field for
// "optional" because ProviderSchema sets that on every row.
struct AttributeSpec {
  const char* name;
  // The inner quotes belong to the value: the protocol wants a JSON document, so a string
  // attribute carries the eight characters "string", quotes included, and a bare word would not
  // parse.
  const char* type;  // compact JSON of the type
  bool sensitive;
  const char* description;  // Markdown
};

// The provider block. api_key is sensitive as well as api_secret: it may carry a joined
// "id:secret" credential, which must never show in plans or logs.
constexpr AttributeSpec kProviderAttributes[] = {
    {"endpoint", "\"string\"", false,
     "Base URL of the ZE5 platform API, e.g. `https://api.example.ze5.cloud`. "
     "Falls back to the `ZE5_ENDPOINT` environment variable."},
    {"factory_endpoint", "\"string\"", false,
     "Base URL of the cluster factory service that serves `/v1/clusters` and `/v1/asgs` "
     "(used by `ze5_cluster` and `ze5_asg`). Defaults to `endpoint` with a leading `api.` "
     "host label replaced by `factory.`. Falls back to the `ZE5_FACTORY_ENDPOINT` "
     "environment variable."},
    {"api_key", "\"string\"", true,
     "Client id of the scoped machine credential. May also hold the joined form "
     "`id:secret`. Falls back to the `ZE5_API_KEY` environment variable."},
    {"api_secret", "\"string\"", true,
     "Client secret of the scoped machine credential (shown once, when the credential is "
     "created). Falls back to the `ZE5_API_SECRET` environment variable."},
    {"project_id", "\"string\"", false,
     "The project this configuration builds in. Sent as the `X-ZE5-Project` selector and "
     "checked by the platform against the credential's entitlements (a project the "
     "credential does not hold is refused with 403); omit it to use the credential's default "
     "project. Also sent as the advisory `X-Project-Id` and cross-checked against "
     "`/v1/whoami` when the provider is configured. Falls back to the `ZE5_PROJECT_ID` "
     "environment variable."},
    {"issuer", "\"string\"", false,
     "Base URL of the identity issuer that mints the provider's short-lived tokens "
     "(client-credentials grant). Defaults to `endpoint` with a leading `api.` host label "
     "replaced by `zitadel.`. Falls back to the `ZE5_ISSUER` environment variable."},
    {"ca_bundle", "\"string\"", false,
     "An internal certificate authority to trust in addition to the system pool, as PEM "
     "contents or as the path of a PEM file. The supported way to trust a private authority; "
     "prefer it over `insecure`. Falls back to the `ZE5_CA_BUNDLE` environment variable."},
    {"insecure", "\"bool\"", false,
     "Skip TLS verification for the token mint and every API call. An escape hatch for lab "
     "use only, never for production; the provider warns on every plan and apply while it is "
     "on. Falls back to the `ZE5_INSECURE` environment variable (`true` or `1`)."},
};

// The compiler joins adjacent literals with nothing between them, so each piece but the last ends
// in its own space. The same holds for the descriptions in the table above.
constexpr const char* kProviderDescription =
    "Manages the resources of the ZE5 edge cloud through its unified API (the OpenStack proxy "
    "and the typed surfaces) and its cluster factory; works with Terraform and OpenTofu. "
    "Authentication uses a scoped machine credential: its client id and secret are `api_key` "
    "and `api_secret`. The provider mints a short-lived bearer token from them for each run, "
    "and again when it expires; the platform resolves the tenant from the credential.";

// Makes one attribute per table row, in table order. A new provider setting therefore needs only a
// new row, unless it must be something other than optional.
tfplugin6::Schema ProviderSchema() {
  tfplugin6::Schema schema;
  schema.set_version(0);
  // The schema owns the block and, through it, the attributes; these pointers only fill them in
  // place and must not be freed or kept after the schema is gone.
  tfplugin6::Schema::Block* block = schema.mutable_block();
  block->set_description(kProviderDescription);
  block->set_description_kind(tfplugin6::MARKDOWN);
  for (const AttributeSpec& spec : kProviderAttributes) {
    tfplugin6::Schema::Attribute* a = block->add_attributes();
    a->set_name(spec.name);
    a->set_type(spec.type);
    // Optional for every attribute, so that the host accepts a configuration that leaves one out.
    // A required attribute would be rejected by the host when missing, and the environment
    // variables named in the descriptions could not stand in for it.
    a->set_optional(true);
    a->set_sensitive(spec.sensitive);
    a->set_description(spec.description);
    a->set_description_kind(tfplugin6::MARKDOWN);
  }
  return schema;
}

// Works for any response with a repeated field called `diagnostics`. The streaming replies and
// CallFunction do not fit this shape and fill in their errors themselves.
template <class Response>
grpc::Status Answer(Response* out, tfplugin6::Diagnostic diag) {
  *out->add_diagnostics() = std::move(diag);
  // A status other than OK would reach the host as a broken call, without the summary and detail.
  // The diagnostic's ERROR severity is what makes the operation fail.
  return grpc::Status::OK;
}

}  // namespace

// The schema depends on neither string, so the order in which the members are initialised does not
// matter. The two strings are used only in the wording of errors.
PlaceholderProviderService::PlaceholderProviderService(std::string type_name, std::string version)
    : type_name_(std::move(type_name)),
      version_(std::move(version)),
      provider_schema_(ProviderSchema()) {}

// `what` is the subject of the detail sentence, so it starts with a capital and takes "is". With
// version_ "1.2.0" and type_name_ "ze5", the subject `The action "x"` gives: The action "x" is not
// available in version 1.2.0 of the ze5 provider.
tfplugin6::Diagnostic PlaceholderProviderService::NotAvailable(std::string_view what) const {
  tfplugin6::Diagnostic d;
  // A WARNING would let the host carry on with a reply whose other fields are empty.
  d.set_severity(tfplugin6::Diagnostic::ERROR);
  d.set_summary("Not available yet");
  d.set_detail(std::string(what) + " is not available in version " + version_ + " of the " +
               type_name_ + " provider.");
  return d;
}

// Shared by GetMetadata and GetProviderSchema, since the host may ask either one and the two
// answers must agree.
void PlaceholderProviderService::FillCapabilities(tfplugin6::ServerCapabilities* caps) const {
  // Asks the host to send PlanResourceChange for a destroy as well, not only for a create or an
  // update.
  caps->set_plan_destroy(true);
  // Lets the host skip GetProviderSchema when it already has the schema from another instance. No
  // handler may therefore rely on that call having come first.
  caps->set_get_provider_schema_optional(true);
}

// Sends the capabilities alone. The lists of resources, data sources and functions stay empty,
// which tells the host that there are none.
grpc::Status PlaceholderProviderService::GetMetadata(Ctx*, Req<tfplugin6::GetMetadata>*,
                                                     Resp<tfplugin6::GetMetadata>* out) {
  FillCapabilities(out->mutable_server_capabilities());
  return grpc::Status::OK;
}

// Copies the stored schema, because later calls need it too; moving it out would leave them an
// empty one. Only the provider's own block is described, with no resource or data source schemas.
grpc::Status PlaceholderProviderService::GetProviderSchema(
    Ctx*, Req<tfplugin6::GetProviderSchema>*, Resp<tfplugin6::GetProviderSchema>* out) {
  *out->mutable_provider() = provider_schema_;
  FillCapabilities(out->mutable_server_capabilities());
  return grpc::Status::OK;
}

// No resource types, hence no identities: an empty answer, not an error.
grpc::Status PlaceholderProviderService::GetResourceIdentitySchemas(
    Ctx*, Req<tfplugin6::GetResourceIdentitySchemas>*, Resp<tfplugin6::GetResourceIdentitySchemas>*) {
  return grpc::Status::OK;
}

// The provider block is accepted as it is: checking it belongs to the provider's Configure.
grpc::Status PlaceholderProviderService::ValidateProviderConfig(
    Ctx*, Req<tfplugin6::ValidateProviderConfig>*, Resp<tfplugin6::ValidateProviderConfig>*) {
  return grpc::Status::OK;
}

// The configuration is neither decoded nor kept, and no later handler depends on it, so missing or
// still unknown values cause no error here.
grpc::Status PlaceholderProviderService::ConfigureProvider(Ctx*, Req<tfplugin6::ConfigureProvider>*,
                                                           Resp<tfplugin6::ConfigureProvider>*) {
  return grpc::Status::OK;
}

grpc::Status PlaceholderProviderService::StopProvider(Ctx*, Req<tfplugin6::StopProvider>*,
                                                      Resp<tfplugin6::StopProvider>*) {
  return grpc::Status::OK;  // nothing runs that could be stopped
}

grpc::Status PlaceholderProviderService::GetFunctions(Ctx*, Req<tfplugin6::GetFunctions>*,
                                                      Resp<tfplugin6::GetFunctions>*) {
  return grpc::Status::OK;  // the provider offers no functions
}

// Only the type name is read from the request; the configuration stays undecoded. The handlers
// below for other named features follow the same pattern, each with its own subject for the
// sentence.
grpc::Status PlaceholderProviderService::ValidateResourceConfig(
    Ctx*, Req<tfplugin6::ValidateResourceConfig>* in, Resp<tfplugin6::ValidateResourceConfig>* out) {
  return Answer(out, NotAvailable("The resource type \"" + in->type_name() + "\""));
}

grpc::Status PlaceholderProviderService::ValidateDataResourceConfig(
    Ctx*, Req<tfplugin6::ValidateDataResourceConfig>* in,
    Resp<tfplugin6::ValidateDataResourceConfig>* out) {
  return Answer(out, NotAvailable("The data source \"" + in->type_name() + "\""));
}

// The host calls this for state it already holds. The reply carries the error and no upgraded
// state, so old entries are refused, not converted.
grpc::Status PlaceholderProviderService::UpgradeResourceState(
    Ctx*, Req<tfplugin6::UpgradeResourceState>* in, Resp<tfplugin6::UpgradeResourceState>* out) {
  return Answer(out, NotAvailable("The resource type \"" + in->type_name() + "\""));
}

grpc::Status PlaceholderProviderService::UpgradeResourceIdentity(
    Ctx*, Req<tfplugin6::UpgradeResourceIdentity>* in,
    Resp<tfplugin6::UpgradeResourceIdentity>* out) {
  return Answer(out, NotAvailable("Resource identity for \"" + in->type_name() + "\""));
}

// The error matters beyond its text: a reply with no new state and no error would read as an
// object that no longer exists.
grpc::Status PlaceholderProviderService::ReadResource(Ctx*, Req<tfplugin6::ReadResource>* in,
                                                      Resp<tfplugin6::ReadResource>* out) {
  return Answer(out, NotAvailable("The resource type \"" + in->type_name() + "\""));
}

grpc::Status PlaceholderProviderService::PlanResourceChange(
    Ctx*, Req<tfplugin6::PlanResourceChange>* in, Resp<tfplugin6::PlanResourceChange>* out) {
  return Answer(out, NotAvailable("The resource type \"" + in->type_name() + "\""));
}

// Nothing is created, changed or deleted before the refusal, and no new state is returned.
grpc::Status PlaceholderProviderService::ApplyResourceChange(
    Ctx*, Req<tfplugin6::ApplyResourceChange>* in, Resp<tfplugin6::ApplyResourceChange>* out) {
  return Answer(out, NotAvailable("The resource type \"" + in->type_name() + "\""));
}

grpc::Status PlaceholderProviderService::ImportResourceState(
    Ctx*, Req<tfplugin6::ImportResourceState>* in, Resp<tfplugin6::ImportResourceState>* out) {
  return Answer(out, NotAvailable("Import of \"" + in->type_name() + "\""));
}

// Names the target type, as that is the one this provider would have to offer; the source type may
// belong to another provider.
grpc::Status PlaceholderProviderService::MoveResourceState(
    Ctx*, Req<tfplugin6::MoveResourceState>* in, Resp<tfplugin6::MoveResourceState>* out) {
  return Answer(out, NotAvailable("Moving state to \"" + in->target_type_name() + "\""));
}

grpc::Status PlaceholderProviderService::ReadDataSource(Ctx*, Req<tfplugin6::ReadDataSource>* in,
                                                        Resp<tfplugin6::ReadDataSource>* out) {
  return Answer(out, NotAvailable("The data source \"" + in->type_name() + "\""));
}

grpc::Status PlaceholderProviderService::GenerateResourceConfig(
    Ctx*, Req<tfplugin6::GenerateResourceConfig>* in, Resp<tfplugin6::GenerateResourceConfig>* out) {
  return Answer(out, NotAvailable("Configuration generation for \"" + in->type_name() + "\""));
}

grpc::Status PlaceholderProviderService::ValidateEphemeralResourceConfig(
    Ctx*, Req<tfplugin6::ValidateEphemeralResourceConfig>* in,
    Resp<tfplugin6::ValidateEphemeralResourceConfig>* out) {
  return Answer(out, NotAvailable("The ephemeral resource \"" + in->type_name() + "\""));
}

// Returns no result and no renewal time, so nothing is left open for the renew and close calls
// below to act on.
grpc::Status PlaceholderProviderService::OpenEphemeralResource(
    Ctx*, Req<tfplugin6::OpenEphemeralResource>* in, Resp<tfplugin6::OpenEphemeralResource>* out) {
  return Answer(out, NotAvailable("The ephemeral resource \"" + in->type_name() + "\""));
}

grpc::Status PlaceholderProviderService::RenewEphemeralResource(
    Ctx*, Req<tfplugin6::RenewEphemeralResource>* in, Resp<tfplugin6::RenewEphemeralResource>* out) {
  return Answer(out, NotAvailable("The ephemeral resource \"" + in->type_name() + "\""));
}

grpc::Status PlaceholderProviderService::CloseEphemeralResource(
    Ctx*, Req<tfplugin6::CloseEphemeralResource>* in, Resp<tfplugin6::CloseEphemeralResource>* out) {
  return Answer(out, NotAvailable("The ephemeral resource \"" + in->type_name() + "\""));
}

// A streaming call has no single response to hand to Answer, so the error goes out as the one
// event of the stream. The field is `diagnostic` here, in the singular.
grpc::Status PlaceholderProviderService::ListResource(
    Ctx*, Req<tfplugin6::ListResource>* in, grpc::ServerWriter<tfplugin6::ListResource::Event>* out) {
  tfplugin6::ListResource::Event event;
  *event.add_diagnostic() = NotAvailable("Listing \"" + in->type_name() + "\"");
  // Write returns false once the stream is broken. As this is the only event, the handler ends the
  // same way either way.
  out->Write(event);
  return grpc::Status::OK;
}

grpc::Status PlaceholderProviderService::ValidateListResourceConfig(
    Ctx*, Req<tfplugin6::ValidateListResourceConfig>* in,
    Resp<tfplugin6::ValidateListResourceConfig>* out) {
  return Answer(out, NotAvailable("Listing \"" + in->type_name() + "\""));
}

// The reply has an error of its own kind in place of diagnostics, so the sentence is put together
// here. A change to the wording in NotAvailable has to be repeated here to keep the two alike. No
// argument is named, so the error concerns the call as a whole.
grpc::Status PlaceholderProviderService::CallFunction(Ctx*, Req<tfplugin6::CallFunction>* in,
                                                      Resp<tfplugin6::CallFunction>* out) {
  out->mutable_error()->set_text("The function \"" + in->name() + "\" is not available in version " +
                                 version_ + " of the " + type_name_ + " provider.");
  return grpc::Status::OK;
}

grpc::Status PlaceholderProviderService::ValidateActionConfig(
    Ctx*, Req<tfplugin6::ValidateActionConfig>* in, Resp<tfplugin6::ValidateActionConfig>* out) {
  return Answer(out, NotAvailable("The action \"" + in->action_type() + "\""));
}

grpc::Status PlaceholderProviderService::PlanAction(Ctx*, Req<tfplugin6::PlanAction>* in,
                                                    Resp<tfplugin6::PlanAction>* out) {
  return Answer(out, NotAvailable("The action \"" + in->action_type() + "\""));
}

// An action's diagnostics sit in its `completed` event, and filling that one in marks the action
// as ended. No progress event comes before it.
grpc::Status PlaceholderProviderService::InvokeAction(
    Ctx*, Req<tfplugin6::InvokeAction>* in, grpc::ServerWriter<tfplugin6::InvokeAction::Event>* out) {
  tfplugin6::InvokeAction::Event event;
  *event.mutable_completed()->add_diagnostics() =
      NotAvailable("The action \"" + in->action_type() + "\"");
  out->Write(event);
  return grpc::Status::OK;
}

grpc::Status PlaceholderProviderService::ValidateStateStoreConfig(
    Ctx*, Req<tfplugin6::ValidateStateStoreConfig>* in,
    Resp<tfplugin6::ValidateStateStoreConfig>* out) {
  return Answer(out, NotAvailable("The state store \"" + in->type_name() + "\""));
}

grpc::Status PlaceholderProviderService::ConfigureStateStore(
    Ctx*, Req<tfplugin6::ConfigureStateStore>* in, Resp<tfplugin6::ConfigureStateStore>* out) {
  return Answer(out, NotAvailable("The state store \"" + in->type_name() + "\""));
}

// The error travels in a single chunk that holds no state bytes, after which the stream ends.
grpc::Status PlaceholderProviderService::ReadStateBytes(
    Ctx*, Req<tfplugin6::ReadStateBytes>* in,
    grpc::ServerWriter<tfplugin6::ReadStateBytes::ResponseChunk>* out) {
  tfplugin6::ReadStateBytes::ResponseChunk chunk;
  *chunk.add_diagnostics() = NotAvailable("The state store \"" + in->type_name() + "\"");
  out->Write(chunk);
  return grpc::Status::OK;
}

// Here the request is the stream and the reply is single, so the type name has to be picked out of
// the chunks before the error can be worded.
grpc::Status PlaceholderProviderService::WriteStateBytes(
    Ctx*, grpc::ServerReader<tfplugin6::WriteStateBytes::RequestChunk>* in,
    Resp<tfplugin6::WriteStateBytes>* out) {
  tfplugin6::WriteStateBytes::RequestChunk chunk;
  std::string type_name;
  // Reads to the end of the client's stream before answering, though the bytes are dropped. One
  // chunk is reused throughout, so memory does not grow with the size of the state.
  while (in->Read(&chunk)) {
    // The first non-empty name wins. If chunk 1 has meta with type "a" and chunks 2 and 3 have
    // none, the result is "a"; if no chunk has meta, the message shows an empty pair of quotes.
    if (chunk.has_meta() && type_name.empty()) type_name = chunk.meta().type_name();
  }
  return Answer(out, NotAvailable("The state store \"" + type_name + "\""));
}

// Grants no lock and returns no lock id, so UnlockState has nothing to release.
grpc::Status PlaceholderProviderService::LockState(Ctx*, Req<tfplugin6::LockState>* in,
                                                   Resp<tfplugin6::LockState>* out) {
  return Answer(out, NotAvailable("The state store \"" + in->type_name() + "\""));
}

grpc::Status PlaceholderProviderService::UnlockState(Ctx*, Req<tfplugin6::UnlockState>* in,
                                                     Resp<tfplugin6::UnlockState>* out) {
  return Answer(out, NotAvailable("The state store \"" + in->type_name() + "\""));
}

grpc::Status PlaceholderProviderService::GetStates(Ctx*, Req<tfplugin6::GetStates>* in,
                                                   Resp<tfplugin6::GetStates>* out) {
  return Answer(out, NotAvailable("The state store \"" + in->type_name() + "\""));
}

// Refuses before touching anything: no state is removed.
grpc::Status PlaceholderProviderService::DeleteState(Ctx*, Req<tfplugin6::DeleteState>* in,
                                                     Resp<tfplugin6::DeleteState>* out) {
  return Answer(out, NotAvailable("The state store \"" + in->type_name() + "\""));
}

}  // namespace ze5::tf
