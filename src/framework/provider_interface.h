// The provider interface: its own metadata, schema and configure step, and the constructors
// of its resources and lookups.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/context.h"
#include "framework/data_source.h"
#include "framework/resource.h"

namespace tf {

struct ProviderMetadataResponse {
  std::string type_name;  // "ze5"
  std::string version;
};

struct ProviderConfigureRequest {
  std::string terraform_version;
  Config config;  // may hold unknown values
};
struct ProviderConfigureResponse {
  Diagnostics diags;
  std::any resource_data;     // handed to every resource's Configure
  std::any data_source_data;  // handed to every lookup's Configure
};

using ResourceFactory = std::function<std::unique_ptr<Resource>()>;
using DataSourceFactory = std::function<std::unique_ptr<DataSource>()>;

class Provider {
 public:
  virtual ~Provider() = default;
  virtual void Metadata(ProviderMetadataResponse& resp) = 0;
  virtual void Schema(SchemaResponse& resp) = 0;
  virtual void Configure(const ze5::Context& ctx, const ProviderConfigureRequest& req, ProviderConfigureResponse& resp) = 0;
  virtual std::vector<ResourceFactory> Resources() = 0;
  virtual std::vector<DataSourceFactory> DataSources() = 0;
};

}  // namespace tf
