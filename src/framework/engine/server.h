// The engine: every RPC's semantics on native types, dispatching to the provider, its resources
// and lookups. The gRPC service converts messages and calls one method per RPC.
#pragma once

#include <any>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/context.h"
#include "framework/engine/messages.h"
#include "framework/provider_interface.h"
#include "framework/value.h"

namespace tf::engine {

class Server {
 public:
  explicit Server(std::unique_ptr<Provider> provider);

  GetProviderSchemaResponse GetProviderSchema() const;

  ValidateConfigResponse ValidateProviderConfig(const ze5::Context& ctx, const ValidateConfigRequest& req);
  ValidateConfigResponse ValidateResourceConfig(const ze5::Context& ctx, const ValidateConfigRequest& req);
  ValidateConfigResponse ValidateDataResourceConfig(const ze5::Context& ctx, const ValidateConfigRequest& req);
  ConfigureProviderResponse ConfigureProvider(const ze5::Context& ctx, const ConfigureProviderRequest& req);
  UpgradeResourceStateResponse UpgradeResourceState(const ze5::Context& ctx, const UpgradeResourceStateRequest& req);
  ReadResourceResponse ReadResource(const ze5::Context& ctx, const ReadResourceRequest& req);
  PlanResourceChangeResponse PlanResourceChange(const ze5::Context& ctx, const PlanResourceChangeRequest& req);
  ApplyResourceChangeResponse ApplyResourceChange(const ze5::Context& ctx, const ApplyResourceChangeRequest& req);
  ImportResourceStateResponse ImportResourceState(const ze5::Context& ctx, const ImportResourceStateRequest& req);
  ReadDataSourceResponse ReadDataSource(const ze5::Context& ctx, const ReadDataSourceRequest& req);
  // Ends the context of every operation running now; later operations start afresh.
  void StopProvider();

 private:
  struct ResourceEntry {
    ResourceFactory factory;
    Schema schema;
    Type type;
  };
  struct DataSourceEntry {
    DataSourceFactory factory;
    Schema schema;
    Type type;
  };
  struct ProviderData {
    bool configured = false;
    std::any resource_data;
    std::any data_source_data;
  };

  // The operation's context: the caller's (a cancelled call) joined with StopProvider's.
  ze5::Context Operation(const ze5::Context& call) const;
  const ResourceEntry* FindResource(const std::string& type_name, Diagnostics& diags) const;
  const DataSourceEntry* FindDataSource(const std::string& type_name, Diagnostics& diags) const;
  // A new resource, configured with the provider's data; nullptr after an error diagnostic.
  std::unique_ptr<Resource> NewResource(const ResourceEntry& e, Diagnostics& diags) const;
  std::unique_ptr<DataSource> NewDataSource(const DataSourceEntry& e, Diagnostics& diags) const;
  // Whether the provider handed data out; otherwise adds "Provider not configured".
  bool RequireConfigured(bool data_source, Diagnostics& diags) const;

  std::unique_ptr<Provider> provider_;
  std::string provider_type_name_;
  Schema provider_schema_;
  Type provider_type_;
  std::map<std::string, ResourceEntry> resources_;
  std::map<std::string, DataSourceEntry> data_sources_;
  Diagnostics schema_diags_;

  mutable std::mutex mu_;
  ProviderData data_;
  ze5::Context stop_ctx_;
  ze5::Context::CancelFunc stop_;
};

// Decodes a value the host sent; null when both encodings are empty. On failure adds an error
// diagnostic naming `what` and returns false.
bool DecodeDynamic(const DynamicValue& dv, const Type& t, const char* what, Value& out, Diagnostics& diags);
DynamicValue EncodeDynamic(const Value& v, const Type& t);

}  // namespace tf::engine
