/*
 * Answers the plugin protocol's gRPC calls by converting each request, running one engine method
 * and converting the result back. The engine and a ready-made schema message live together in a
 * Core, which is built with the service or on the first call that needs it, and is then shared by
 * all calls. Failures of an operation travel as diagnostics inside the response, while the gRPC
 * status stays OK. Calls for kinds of objects this provider lacks are answered here, without
 * touching the engine.
 */
#include "framework/grpc/provider_service.h"

#include "framework/grpc/conversions.h"

namespace tf {

namespace {

// The call's context: ends once the host cancels the call (or its deadline passes); the
// engine joins it with StopProvider's.
ze5::Context CallContext(grpc::ServerContext* call) {
  // The probe keeps the raw pointer, so the context is usable only while the handler that received
  // the call is still running. It must not be stored for later work.
  return ze5::Context().WithCancelProbe([call] { return call->IsCancelled(); });
}

void Capabilities(tfplugin6::ServerCapabilities* caps) {
  // plan_destroy: the host then plans deletions too, and our plan answers null.
  caps->set_plan_destroy(true);
  // Lets the host skip GetProviderSchema when it already has the schema from another instance.
  // Other calls may thus come first, which works because each goes through core() and not through
  // state that GetProviderSchema sets up.
  caps->set_get_provider_schema_optional(true);
}

// Calls of kinds this provider has none of (no schemas announce them): a well-formed answer
// with an error diagnostic rather than UNIMPLEMENTED.
template <class Response>
grpc::Status Unsupported(Response* out, const std::string& what) {
  tf::Diagnostics d;
  d.AddError("Unsupported Call", what + " is not supported by this provider.");
  to_proto::Diagnostics(d, out->mutable_diagnostics());
  return grpc::Status::OK;
}

}  // namespace

// Turns the engine's schemas into the one message that GetMetadata and GetProviderSchema both
// answer from. The engine hands over pointers; the contents are copied, so the message does not
// depend on them afterwards. A null provider schema is left out.
void BuildSchemaResponse(const engine::GetProviderSchemaResponse& in, tfplugin6::GetProviderSchema::Response* out) {
  if (in.provider) to_proto::Schema(*in.provider, out->mutable_provider());
  // Indexing the protobuf map creates the entry under that name, and the conversion then fills it
  // in place.
  for (const auto& [name, s] : in.resources) to_proto::Schema(*s, &(*out->mutable_resource_schemas())[name]);
  for (const auto& [name, s] : in.data_sources) to_proto::Schema(*s, &(*out->mutable_data_source_schemas())[name]);
  to_proto::Diagnostics(in.diags, out->mutable_diagnostics());
  Capabilities(out->mutable_server_capabilities());
}

// The engine has to exist before its schemas can be read, so the conversion is done in the body.
// It happens once per Core; later schema calls copy or swap finished messages.
ProviderService::Core::Core(std::unique_ptr<Provider> provider) : engine(std::move(provider)) {
  BuildSchemaResponse(engine.GetProviderSchema(), &schema);
}

// Builds the Core at once. core() then finds it set and has no use for make_, which stays empty
// here.
ProviderService::ProviderService(std::unique_ptr<Provider> provider)
    : core_(std::make_unique<Core>(std::move(provider))) {}

// Only stores the factory. The provider is made on the first use of core(), so that call bears the
// cost of construction.
ProviderService::ProviderService(ProviderFactory make) : make_(std::move(make)) {}

// Does the slow work ahead of the host's first schema request: it builds the Core if needed and
// lays aside one full copy of the schema message for GetProviderSchema to give away. Calling it is
// optional, and repeating it leaves at most one spare.
void ProviderService::Prepare() {
  Core& c = core();
  // Copied before the lock is taken, so a GetProviderSchema running at the same time waits only
  // for a pointer to move. If a spare is already there, this copy is dropped.
  auto copy = std::make_unique<tfplugin6::GetProviderSchema::Response>(c.schema);
  std::lock_guard lock(c.spare_mu);
  if (!c.spare) c.spare = std::move(copy);
}

// The way to the Core for every handler that needs it. When first calls arrive together, one
// builds and the others wait. If the factory throws, the once flag stays unset and the next call
// tries again. After success core_ is not replaced, so the returned reference holds for the life
// of the service.
ProviderService::Core& ProviderService::core() {
  std::call_once(made_, [this] {
    if (!core_) core_ = std::make_unique<Core>(make_());
  });
  return *core_;
}

grpc::Status ProviderService::GetMetadata(Ctx*, Req<tfplugin6::GetMetadata>*, Resp<tfplugin6::GetMetadata>* out) {
  Capabilities(out->mutable_server_capabilities());
  // The names come from the prepared schema message, so this answer and GetProviderSchema list the
  // same types and carry the same diagnostics. Only the map keys are used.
  const auto& schema = core().schema;
  for (const auto& [name, s] : schema.resource_schemas()) out->add_resources()->set_type_name(name);
  for (const auto& [name, s] : schema.data_source_schemas()) out->add_data_sources()->set_type_name(name);
  *out->mutable_diagnostics() = schema.diagnostics();
  return grpc::Status::OK;
}

// The first caller after Prepare gets the spare copy; everyone else, or everyone if Prepare was
// not called, pays for a copy of the kept message. Both ways give the same content, and the kept
// message itself is never handed out.
grpc::Status ProviderService::GetProviderSchema(Ctx*, Req<tfplugin6::GetProviderSchema>*,
                                                Resp<tfplugin6::GetProviderSchema>* out) {
  Core& c = core();
  std::unique_ptr<tfplugin6::GetProviderSchema::Response> spare;
  {
    std::lock_guard lock(c.spare_mu);
    // Moving from a unique_ptr leaves it null, so two simultaneous callers cannot both receive the
    // spare.
    spare = std::move(c.spare);
  }
  if (spare) {
    // Exchanges the contents instead of copying a possibly large message, provided neither side
    // lives on a protobuf arena. The spare is left with the empty response and is freed on return.
    out->Swap(spare.get());
  } else {
    *out = c.schema;
  }
  return grpc::Status::OK;
}

// No resource has an identity: an empty answer means "none" to every host.
grpc::Status ProviderService::GetResourceIdentitySchemas(Ctx*, Req<tfplugin6::GetResourceIdentitySchemas>*,
                                                         Resp<tfplugin6::GetResourceIdentitySchemas>*) {
  return grpc::Status::OK;
}

// The pattern of the engine-backed handlers below: the context watches this call, from_proto
// copies the request, and to_proto fills the response. An invalid configuration is still a
// successful call, with the errors in its diagnostics.
grpc::Status ProviderService::ValidateProviderConfig(Ctx* call, Req<tfplugin6::ValidateProviderConfig>* in,
                                                     Resp<tfplugin6::ValidateProviderConfig>* out) {
  auto resp = core().engine.ValidateProviderConfig(CallContext(call), from_proto::ValidateProviderConfig(*in));
  to_proto::ValidateProviderConfig(resp, out);
  return grpc::Status::OK;
}

grpc::Status ProviderService::ValidateResourceConfig(Ctx* call, Req<tfplugin6::ValidateResourceConfig>* in,
                                                     Resp<tfplugin6::ValidateResourceConfig>* out) {
  auto resp = core().engine.ValidateResourceConfig(CallContext(call), from_proto::ValidateResourceConfig(*in));
  to_proto::ValidateResourceConfig(resp, out);
  return grpc::Status::OK;
}

grpc::Status ProviderService::ValidateDataResourceConfig(Ctx* call, Req<tfplugin6::ValidateDataResourceConfig>* in,
                                                         Resp<tfplugin6::ValidateDataResourceConfig>* out) {
  auto resp = core().engine.ValidateDataResourceConfig(CallContext(call), from_proto::ValidateDataResourceConfig(*in));
  to_proto::ValidateDataResourceConfig(resp, out);
  return grpc::Status::OK;
}

// The engine's upgrade does not look at the context: it only re-encodes stored state and has
// nothing to interrupt.
grpc::Status ProviderService::UpgradeResourceState(Ctx* call, Req<tfplugin6::UpgradeResourceState>* in,
                                                   Resp<tfplugin6::UpgradeResourceState>* out) {
  auto resp = core().engine.UpgradeResourceState(CallContext(call), from_proto::UpgradeResourceState(*in));
  to_proto::UpgradeResourceState(resp, out);
  return grpc::Status::OK;
}

grpc::Status ProviderService::UpgradeResourceIdentity(Ctx*, Req<tfplugin6::UpgradeResourceIdentity>* in,
                                                      Resp<tfplugin6::UpgradeResourceIdentity>* out) {
  return Unsupported(out, "Resource identity for \"" + in->type_name() + "\"");
}

// The engine outlives this call, so the data the provider hands out while being configured is
// there for later resource and data source calls.
grpc::Status ProviderService::ConfigureProvider(Ctx* call, Req<tfplugin6::ConfigureProvider>* in,
                                                Resp<tfplugin6::ConfigureProvider>* out) {
  auto resp = core().engine.ConfigureProvider(CallContext(call), from_proto::ConfigureProvider(*in));
  to_proto::ConfigureProvider(resp, out);
  return grpc::Status::OK;
}

// The state and private bytes are returned together with any diagnostics, errors included.
grpc::Status ProviderService::ReadResource(Ctx* call, Req<tfplugin6::ReadResource>* in,
                                           Resp<tfplugin6::ReadResource>* out) {
  auto resp = core().engine.ReadResource(CallContext(call), from_proto::ReadResource(*in));
  to_proto::ReadResource(resp, out);
  return grpc::Status::OK;
}

// After an error the response has no planned state, but replacement paths and private bytes are
// still copied.
grpc::Status ProviderService::PlanResourceChange(Ctx* call, Req<tfplugin6::PlanResourceChange>* in,
                                                 Resp<tfplugin6::PlanResourceChange>* out) {
  auto resp = core().engine.PlanResourceChange(CallContext(call), from_proto::PlanResourceChange(*in));
  to_proto::PlanResourceChange(resp, out);
  return grpc::Status::OK;
}

// Returning OK matters most here: with a failing status gRPC would not deliver the response, and
// the host would lose the new state of a partly finished apply.
grpc::Status ProviderService::ApplyResourceChange(Ctx* call, Req<tfplugin6::ApplyResourceChange>* in,
                                                  Resp<tfplugin6::ApplyResourceChange>* out) {
  auto resp = core().engine.ApplyResourceChange(CallContext(call), from_proto::ApplyResourceChange(*in));
  to_proto::ApplyResourceChange(resp, out);
  return grpc::Status::OK;
}

grpc::Status ProviderService::ImportResourceState(Ctx* call, Req<tfplugin6::ImportResourceState>* in,
                                                  Resp<tfplugin6::ImportResourceState>* out) {
  auto resp = core().engine.ImportResourceState(CallContext(call), from_proto::ImportResourceState(*in));
  to_proto::ImportResourceState(resp, out);
  return grpc::Status::OK;
}

// Takes the target type for its message, as that is the one belonging to this provider; the source
// may come from another.
grpc::Status ProviderService::MoveResourceState(Ctx*, Req<tfplugin6::MoveResourceState>* in,
                                                Resp<tfplugin6::MoveResourceState>* out) {
  return Unsupported(out, "Moving state to \"" + in->target_type_name() + "\"");
}

// Has no prior state or private bytes to pass on: the configuration is the whole input. The state
// is missing from the response when there is an error.
grpc::Status ProviderService::ReadDataSource(Ctx* call, Req<tfplugin6::ReadDataSource>* in,
                                             Resp<tfplugin6::ReadDataSource>* out) {
  auto resp = core().engine.ReadDataSource(CallContext(call), from_proto::ReadDataSource(*in));
  to_proto::ReadDataSource(resp, out);
  return grpc::Status::OK;
}

grpc::Status ProviderService::GenerateResourceConfig(Ctx*, Req<tfplugin6::GenerateResourceConfig>* in,
                                                     Resp<tfplugin6::GenerateResourceConfig>* out) {
  return Unsupported(out, "Configuration generation for \"" + in->type_name() + "\"");
}

// The four ephemeral calls give the same answer. The schema response lists only resources and data
// sources, so a host that follows it has no reason to make them.
grpc::Status ProviderService::ValidateEphemeralResourceConfig(Ctx*, Req<tfplugin6::ValidateEphemeralResourceConfig>* in,
                                                              Resp<tfplugin6::ValidateEphemeralResourceConfig>* out) {
  return Unsupported(out, "The ephemeral resource \"" + in->type_name() + "\"");
}
grpc::Status ProviderService::OpenEphemeralResource(Ctx*, Req<tfplugin6::OpenEphemeralResource>* in,
                                                    Resp<tfplugin6::OpenEphemeralResource>* out) {
  return Unsupported(out, "The ephemeral resource \"" + in->type_name() + "\"");
}
grpc::Status ProviderService::RenewEphemeralResource(Ctx*, Req<tfplugin6::RenewEphemeralResource>* in,
                                                     Resp<tfplugin6::RenewEphemeralResource>* out) {
  return Unsupported(out, "The ephemeral resource \"" + in->type_name() + "\"");
}
grpc::Status ProviderService::CloseEphemeralResource(Ctx*, Req<tfplugin6::CloseEphemeralResource>* in,
                                                     Resp<tfplugin6::CloseEphemeralResource>* out) {
  return Unsupported(out, "The ephemeral resource \"" + in->type_name() + "\"");
}
// The response is a stream, so the shared helper does not fit. One event carries the error, and
// returning ends the stream.
grpc::Status ProviderService::ListResource(Ctx*, Req<tfplugin6::ListResource>* in,
                                           grpc::ServerWriter<tfplugin6::ListResource::Event>* out) {
  tfplugin6::ListResource::Event event;
  tf::Diagnostics d;
  d.AddError("Unsupported Call", "Listing \"" + in->type_name() + "\" is not supported by this provider.");
  to_proto::Diagnostics(d, event.mutable_diagnostic());
  out->Write(event);
  return grpc::Status::OK;
}
grpc::Status ProviderService::ValidateListResourceConfig(Ctx*, Req<tfplugin6::ValidateListResourceConfig>* in,
                                                         Resp<tfplugin6::ValidateListResourceConfig>* out) {
  return Unsupported(out, "Listing \"" + in->type_name() + "\"");
}
// No functions: an empty list, which is what hosts expect of a provider without any.
grpc::Status ProviderService::GetFunctions(Ctx*, Req<tfplugin6::GetFunctions>*, Resp<tfplugin6::GetFunctions>*) {
  return grpc::Status::OK;
}
// A function's response has an error text in place of a diagnostics list, so the message is set
// directly.
grpc::Status ProviderService::CallFunction(Ctx*, Req<tfplugin6::CallFunction>* in, Resp<tfplugin6::CallFunction>* out) {
  out->mutable_error()->set_text("The function \"" + in->name() + "\" is not supported by this provider.");
  return grpc::Status::OK;
}
grpc::Status ProviderService::ValidateActionConfig(Ctx*, Req<tfplugin6::ValidateActionConfig>* in,
                                                   Resp<tfplugin6::ValidateActionConfig>* out) {
  return Unsupported(out, "The action \"" + in->action_type() + "\"");
}
grpc::Status ProviderService::PlanAction(Ctx*, Req<tfplugin6::PlanAction>* in, Resp<tfplugin6::PlanAction>* out) {
  return Unsupported(out, "The action \"" + in->action_type() + "\"");
}
// The error is put in a completed event, the kind that closes an action, and not in a progress
// event. It is the only event sent.
grpc::Status ProviderService::InvokeAction(Ctx*, Req<tfplugin6::InvokeAction>* in,
                                           grpc::ServerWriter<tfplugin6::InvokeAction::Event>* out) {
  tfplugin6::InvokeAction::Event event;
  tf::Diagnostics d;
  d.AddError("Unsupported Call", "The action \"" + in->action_type() + "\" is not supported by this provider.");
  to_proto::Diagnostics(d, event.mutable_completed()->mutable_diagnostics());
  out->Write(event);
  return grpc::Status::OK;
}
grpc::Status ProviderService::ValidateStateStoreConfig(Ctx*, Req<tfplugin6::ValidateStateStoreConfig>* in,
                                                       Resp<tfplugin6::ValidateStateStoreConfig>* out) {
  return Unsupported(out, "The state store \"" + in->type_name() + "\"");
}
grpc::Status ProviderService::ConfigureStateStore(Ctx*, Req<tfplugin6::ConfigureStateStore>* in,
                                                  Resp<tfplugin6::ConfigureStateStore>* out) {
  return Unsupported(out, "The state store \"" + in->type_name() + "\"");
}
// The diagnostics travel in a single chunk without state bytes, after which the stream ends.
grpc::Status ProviderService::ReadStateBytes(Ctx*, Req<tfplugin6::ReadStateBytes>* in,
                                             grpc::ServerWriter<tfplugin6::ReadStateBytes::ResponseChunk>* out) {
  tfplugin6::ReadStateBytes::ResponseChunk chunk;
  tf::Diagnostics d;
  d.AddError("Unsupported Call", "The state store \"" + in->type_name() + "\" is not supported by this provider.");
  to_proto::Diagnostics(d, chunk.mutable_diagnostics());
  out->Write(chunk);
  return grpc::Status::OK;
}
// Here the client does the streaming, so there is no single request to take a name from, and the
// message stays general.
grpc::Status ProviderService::WriteStateBytes(Ctx*, grpc::ServerReader<tfplugin6::WriteStateBytes::RequestChunk>* in,
                                              Resp<tfplugin6::WriteStateBytes>* out) {
  tfplugin6::WriteStateBytes::RequestChunk chunk;
  // Reads the client's chunks to the end and discards them, so that the client can finish sending
  // before it gets the answer. The one chunk object is reused for each read.
  while (in->Read(&chunk)) {
  }
  return Unsupported(out, "Writing state");
}
// No lock is taken, and the error diagnostic tells the host so. The remaining state store calls
// answer in the same way.
grpc::Status ProviderService::LockState(Ctx*, Req<tfplugin6::LockState>* in, Resp<tfplugin6::LockState>* out) {
  return Unsupported(out, "The state store \"" + in->type_name() + "\"");
}
grpc::Status ProviderService::UnlockState(Ctx*, Req<tfplugin6::UnlockState>* in, Resp<tfplugin6::UnlockState>* out) {
  return Unsupported(out, "The state store \"" + in->type_name() + "\"");
}
grpc::Status ProviderService::GetStates(Ctx*, Req<tfplugin6::GetStates>* in, Resp<tfplugin6::GetStates>* out) {
  return Unsupported(out, "The state store \"" + in->type_name() + "\"");
}
grpc::Status ProviderService::DeleteState(Ctx*, Req<tfplugin6::DeleteState>* in, Resp<tfplugin6::DeleteState>* out) {
  return Unsupported(out, "The state store \"" + in->type_name() + "\"");
}

// Arrives while other calls are still running and ends their contexts through the engine. It does
// not wait for them to return, and it leaves the Core in place, so later calls are still served.
grpc::Status ProviderService::StopProvider(Ctx*, Req<tfplugin6::StopProvider>*, Resp<tfplugin6::StopProvider>*) {
  core().engine.StopProvider();
  return grpc::Status::OK;
}

}  // namespace tf
