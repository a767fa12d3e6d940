// The lookup (data source) interface.
#pragma once

#include "framework/resource.h"

namespace tf {

struct DataSourceReadRequest {
  // Config and State are aliases of the same Data type, so the compiler does not catch one passed
  // for the other.
  Config config;
};
struct DataSourceReadResponse {
  State state;  // starts as the configuration
  Diagnostics diags;
};

class DataSource {
 public:
  virtual ~DataSource() = default;
  virtual void Metadata(const MetadataRequest& req, MetadataResponse& resp) = 0;
  virtual void Schema(SchemaResponse& resp) = 0;
  virtual void Configure(const ConfigureRequest& req, ConfigureResponse& resp) = 0;
  // Returns nothing: the outcome travels through `resp`, with failures as error diagnostics.
  virtual void Read(const ze5::Context& ctx, const DataSourceReadRequest& req, DataSourceReadResponse& resp) = 0;
};

}  // namespace tf
