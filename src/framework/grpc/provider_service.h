// The tfplugin6.Provider gRPC service over the engine. Every handler has one shape: the call's
// context (ended by a cancelled call or StopProvider), convert in, one engine call, convert out.
// Failures travel as diagnostics; the status is always OK.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "framework/engine/server.h"
#include "framework/provider_interface.h"
#include "tfplugin6.grpc.pb.h"

namespace tf {

// Handlers reach the engine and the stored schema answer through core(). The synchronous gRPC
// server runs handlers on several threads at once, so a member that changes after construction
// needs its own guard, as spare has in spare_mu.
class ProviderService final : public tfplugin6::Provider::Service {
 public:
  using ProviderFactory = std::function<std::unique_ptr<Provider>()>;

  // Takes ownership of a provider that already exists, so no factory is needed for this form.
  explicit ProviderService(std::unique_ptr<Provider> provider);
  // Makes the provider (its schemas, the engine and the converted schema answer) on first need,
  // so that the service can be registered and the server started before that work is done.
  explicit ProviderService(ProviderFactory make);

  // Makes the provider now, unless it exists (calls arriving meanwhile wait for it), and a copy
  // of the schema answer that the next GetProviderSchema hands over instead of copying it then.
  void Prepare();

  // The GetProviderSchema answer, converted once (it is the same for every call).
  const tfplugin6::GetProviderSchema::Response& SchemaResponse() { return core().schema; }

  using Ctx = grpc::ServerContext;
  // Each tfplugin6 call is an outer message with Request and Response nested in it, so
  // Req<tfplugin6::ReadResource>* means a pointer to const tfplugin6::ReadResource::Request. The
  // const has to stay: the generated base methods take the request as a pointer to const, and
  // without it the overrides would not match.
  template <class M>
  using Req = const typename M::Request;
  // Not const, since the handler fills it in. gRPC owns the message and sends it after the handler
  // returns, so a handler must not keep the pointer.
  template <class M>
  using Resp = typename M::Response;

  // The override on this and the following handlers turns a signature that differs from the
  // generated base into a compile error. A call with no handler here would still compile, and the
  // generated base would answer it with UNIMPLEMENTED.
  grpc::Status GetMetadata(Ctx*, Req<tfplugin6::GetMetadata>*, Resp<tfplugin6::GetMetadata>*) override;
  // Takes its answer from Core: the spare copy when Prepare has left one, otherwise a copy of
  // schema, which has to stay intact for later calls.
  grpc::Status GetProviderSchema(Ctx*, Req<tfplugin6::GetProviderSchema>*, Resp<tfplugin6::GetProviderSchema>*) override;
  grpc::Status GetResourceIdentitySchemas(Ctx*, Req<tfplugin6::GetResourceIdentitySchemas>*,
                                          Resp<tfplugin6::GetResourceIdentitySchemas>*) override;
  grpc::Status ValidateProviderConfig(Ctx*, Req<tfplugin6::ValidateProviderConfig>*,
                                      Resp<tfplugin6::ValidateProviderConfig>*) override;
  grpc::Status ValidateResourceConfig(Ctx*, Req<tfplugin6::ValidateResourceConfig>*,
                                      Resp<tfplugin6::ValidateResourceConfig>*) override;
  grpc::Status ValidateDataResourceConfig(Ctx*, Req<tfplugin6::ValidateDataResourceConfig>*,
                                          Resp<tfplugin6::ValidateDataResourceConfig>*) override;
  grpc::Status UpgradeResourceState(Ctx*, Req<tfplugin6::UpgradeResourceState>*,
                                    Resp<tfplugin6::UpgradeResourceState>*) override;
  grpc::Status UpgradeResourceIdentity(Ctx*, Req<tfplugin6::UpgradeResourceIdentity>*,
                                       Resp<tfplugin6::UpgradeResourceIdentity>*) override;
  grpc::Status ConfigureProvider(Ctx*, Req<tfplugin6::ConfigureProvider>*, Resp<tfplugin6::ConfigureProvider>*) override;
  grpc::Status ReadResource(Ctx*, Req<tfplugin6::ReadResource>*, Resp<tfplugin6::ReadResource>*) override;
  grpc::Status PlanResourceChange(Ctx*, Req<tfplugin6::PlanResourceChange>*, Resp<tfplugin6::PlanResourceChange>*) override;
  grpc::Status ApplyResourceChange(Ctx*, Req<tfplugin6::ApplyResourceChange>*,
                                   Resp<tfplugin6::ApplyResourceChange>*) override;
  grpc::Status ImportResourceState(Ctx*, Req<tfplugin6::ImportResourceState>*,
                                   Resp<tfplugin6::ImportResourceState>*) override;
  grpc::Status MoveResourceState(Ctx*, Req<tfplugin6::MoveResourceState>*, Resp<tfplugin6::MoveResourceState>*) override;
  grpc::Status ReadDataSource(Ctx*, Req<tfplugin6::ReadDataSource>*, Resp<tfplugin6::ReadDataSource>*) override;
  grpc::Status GenerateResourceConfig(Ctx*, Req<tfplugin6::GenerateResourceConfig>*,
                                      Resp<tfplugin6::GenerateResourceConfig>*) override;
  grpc::Status ValidateEphemeralResourceConfig(Ctx*, Req<tfplugin6::ValidateEphemeralResourceConfig>*,
                                               Resp<tfplugin6::ValidateEphemeralResourceConfig>*) override;
  grpc::Status OpenEphemeralResource(Ctx*, Req<tfplugin6::OpenEphemeralResource>*,
                                     Resp<tfplugin6::OpenEphemeralResource>*) override;
  grpc::Status RenewEphemeralResource(Ctx*, Req<tfplugin6::RenewEphemeralResource>*,
                                      Resp<tfplugin6::RenewEphemeralResource>*) override;
  grpc::Status CloseEphemeralResource(Ctx*, Req<tfplugin6::CloseEphemeralResource>*,
                                      Resp<tfplugin6::CloseEphemeralResource>*) override;
  // A server stream: the handler writes any number of events and the returned status closes the
  // stream. Write returns false once the stream is broken, after which further events cannot reach
  // the host.
  grpc::Status ListResource(Ctx*, Req<tfplugin6::ListResource>*,
                            grpc::ServerWriter<tfplugin6::ListResource::Event>*) override;
  grpc::Status ValidateListResourceConfig(Ctx*, Req<tfplugin6::ValidateListResourceConfig>*,
                                          Resp<tfplugin6::ValidateListResourceConfig>*) override;
  grpc::Status GetFunctions(Ctx*, Req<tfplugin6::GetFunctions>*, Resp<tfplugin6::GetFunctions>*) override;
  grpc::Status CallFunction(Ctx*, Req<tfplugin6::CallFunction>*, Resp<tfplugin6::CallFunction>*) override;
  grpc::Status ValidateActionConfig(Ctx*, Req<tfplugin6::ValidateActionConfig>*,
                                    Resp<tfplugin6::ValidateActionConfig>*) override;
  grpc::Status PlanAction(Ctx*, Req<tfplugin6::PlanAction>*, Resp<tfplugin6::PlanAction>*) override;
  // Also a server stream, so events can reach the host while the action is still running instead
  // of waiting for one final response.
  grpc::Status InvokeAction(Ctx*, Req<tfplugin6::InvokeAction>*, grpc::ServerWriter<tfplugin6::InvokeAction::Event>*) override;
  grpc::Status ValidateStateStoreConfig(Ctx*, Req<tfplugin6::ValidateStateStoreConfig>*,
                                        Resp<tfplugin6::ValidateStateStoreConfig>*) override;
  grpc::Status ConfigureStateStore(Ctx*, Req<tfplugin6::ConfigureStateStore>*, Resp<tfplugin6::ConfigureStateStore>*) override;
  // The state goes out as a series of chunks, which keeps a large state from having to fit in one
  // gRPC message.
  grpc::Status ReadStateBytes(Ctx*, Req<tfplugin6::ReadStateBytes>*,
                              grpc::ServerWriter<tfplugin6::ReadStateBytes::ResponseChunk>*) override;
  // The one client stream of the service: the request arrives in chunks through the reader, whose
  // Read returns false when there are no more, and a single response follows.
  grpc::Status WriteStateBytes(Ctx*, grpc::ServerReader<tfplugin6::WriteStateBytes::RequestChunk>*,
                               Resp<tfplugin6::WriteStateBytes>*) override;
  grpc::Status LockState(Ctx*, Req<tfplugin6::LockState>*, Resp<tfplugin6::LockState>*) override;
  grpc::Status UnlockState(Ctx*, Req<tfplugin6::UnlockState>*, Resp<tfplugin6::UnlockState>*) override;
  grpc::Status GetStates(Ctx*, Req<tfplugin6::GetStates>*, Resp<tfplugin6::GetStates>*) override;
  grpc::Status DeleteState(Ctx*, Req<tfplugin6::DeleteState>*, Resp<tfplugin6::DeleteState>*) override;
  // Arrives while other handlers are still running, since its purpose is to end their contexts. It
  // must therefore not wait for a lock that a handler holds for the length of its engine call.
  grpc::Status StopProvider(Ctx*, Req<tfplugin6::StopProvider>*, Resp<tfplugin6::StopProvider>*) override;

 private:
  // All that depends on the provider, kept together so that it comes into being in one step. The
  // mutex makes it neither copyable nor movable, which is why it lives behind a unique_ptr.
  struct Core {
    explicit Core(std::unique_ptr<Provider> provider);
    // Declared before schema, so it is constructed first and destroyed last. The constructor can
    // rely on a finished engine when it fills schema.
    engine::Server engine;
    // SchemaResponse hands out a reference to this without a lock, so it must not change once the
    // Core is in use.
    tfplugin6::GetProviderSchema::Response schema;
    // Guards spare. Without it two simultaneous GetProviderSchema calls could both take the same
    // copy.
    std::mutex spare_mu;
    // Null when no copy is waiting. Handing it over empties it, so one copy serves one call.
    std::unique_ptr<tfplugin6::GetProviderSchema::Response> spare;  // a copy of schema
  };
  // The way to the Core for everything that needs it. A caller may be the first one and then bears
  // the cost of making the provider.
  Core& core();

  // A std::function needs a copyable callable, so a lambda that captures a unique_ptr cannot be
  // stored here.
  ProviderFactory make_;
  // Lets simultaneous first callers settle on one Core, the others waiting for it. A once_flag
  // cannot be reset; if the work run under it throws, the flag stays unset and the next caller
  // tries again.
  std::once_flag made_;
  // Empty until the Core has been made, so code should go through core() and not use this
  // directly.
  std::unique_ptr<Core> core_;
};

// The GetProviderSchema answer for an engine's schemas and our capabilities.
void BuildSchemaResponse(const engine::GetProviderSchemaResponse& in, tfplugin6::GetProviderSchema::Response* out);

}  // namespace tf
