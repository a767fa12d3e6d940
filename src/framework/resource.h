// The managed resource interface: what a resource file implements. The engine makes a new
// resource for every call and configures it first, so a resource keeps no state between calls.
#pragma once

#include <any>
#include <memory>
#include <string>

#include "common/context.h"
#include "framework/data.h"
#include "framework/diagnostics.h"
#include "framework/schema.h"

namespace tf {

struct MetadataRequest {
  std::string provider_type_name;  // "ze5"
};
struct MetadataResponse {
  std::string type_name;
};

struct SchemaResponse {
  Schema schema;
  Diagnostics diags;
};

// What the provider's Configure handed out (std::any without a value when it handed nothing,
// for example because the provider configuration held unknown values).
struct ConfigureRequest {
  std::any provider_data;
};
struct ConfigureResponse {
  Diagnostics diags;
};

struct CreateRequest {
  Config config;
  Plan plan;
};
struct CreateResponse {
  State state;  // starts null; the resource sets it
  Diagnostics diags;
};

struct ReadRequest {
  State state;
};
struct ReadResponse {
  State state;  // starts as the prior state; RemoveResource() when the object is gone
  Diagnostics diags;
};

struct UpdateRequest {
  Config config;
  Plan plan;
  State state;  // prior state
};
struct UpdateResponse {
  State state;  // starts as the plan; the resource sets what the platform now holds
  Diagnostics diags;
};

struct DeleteRequest {
  State state;
};
struct DeleteResponse {
  State state;  // the engine drops the resource when no error was reported
  Diagnostics diags;
};

struct ImportStateRequest {
  std::string id;
};
struct ImportStateResponse {
  State state;  // starts as the schema's null object
  Diagnostics diags;
};

class Resource {
 public:
  virtual ~Resource() = default;
  virtual void Metadata(const MetadataRequest& req, MetadataResponse& resp) = 0;
  virtual void Schema(SchemaResponse& resp) = 0;
  virtual void Configure(const ConfigureRequest& req, ConfigureResponse& resp) = 0;
  virtual void Create(const ze5::Context& ctx, const CreateRequest& req, CreateResponse& resp) = 0;
  virtual void Read(const ze5::Context& ctx, const ReadRequest& req, ReadResponse& resp) = 0;
  virtual void Update(const ze5::Context& ctx, const UpdateRequest& req, UpdateResponse& resp) = 0;
  virtual void Delete(const ze5::Context& ctx, const DeleteRequest& req, DeleteResponse& resp) = 0;
  virtual void ImportState(const ze5::Context& ctx, const ImportStateRequest& req, ImportStateResponse& resp) = 0;
};

// Import by identifier: the id goes into the attribute at `path` (usually "id").
void ImportStatePassthroughID(const Path& path, const ImportStateRequest& req, ImportStateResponse& resp);

}  // namespace tf
