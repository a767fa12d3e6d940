// The engine's requests and responses: the protocol's messages on native types. Values travel
// as the host encoded them (DynamicValue); the engine decodes them with the right schema.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "framework/diagnostics.h"
#include "framework/path.h"
#include "framework/schema.h"

namespace tf::engine {

// DecodeDynamic reads msgpack when it is not empty, otherwise json, and takes two empty strings as
// a null of the expected type. EncodeDynamic fills msgpack only.
struct DynamicValue {
  std::string msgpack;
  std::string json;
};

// The pointers lead to schemas the Server owns, so a response must not be used after its Server is
// gone.
struct GetProviderSchemaResponse {
  const Schema* provider = nullptr;
  std::map<std::string, const Schema*> resources;
  std::map<std::string, const Schema*> data_sources;
  Diagnostics diags;
};

struct ValidateConfigRequest {
  std::string type_name;  // empty for the provider's own configuration
  DynamicValue config;
};
struct ValidateConfigResponse {
  Diagnostics diags;
};

struct ConfigureProviderRequest {
  std::string terraform_version;
  DynamicValue config;
};
struct ConfigureProviderResponse {
  Diagnostics diags;
};

struct ReadResourceRequest {
  std::string type_name;
  DynamicValue current_state;
  std::string private_state;
};
// Once the current state has decoded, new_state holds it even when a later step fails;
// private_state is the request's, handed back.
struct ReadResourceResponse {
  DynamicValue new_state;
  std::string private_state;
  Diagnostics diags;
};

struct PlanResourceChangeRequest {
  std::string type_name;
  DynamicValue prior_state;
  DynamicValue proposed_new_state;
  DynamicValue config;
  std::string prior_private;
};
// With errors in diags, planned_state and requires_replace stay empty, while planned_private
// already holds the request's prior_private. A planned destroy is an encoded null, not an empty
// planned_state.
struct PlanResourceChangeResponse {
  DynamicValue planned_state;
  // Sorted and without duplicates, as RunPlanModifiers leaves it.
  std::vector<Path> requires_replace;
  std::string planned_private;
  Diagnostics diags;
};

struct ApplyResourceChangeRequest {
  std::string type_name;
  DynamicValue prior_state;
  DynamicValue planned_state;
  DynamicValue config;
  std::string planned_private;
};
struct ApplyResourceChangeResponse {
  DynamicValue new_state;
  std::string private_state;
  Diagnostics diags;
};

struct ImportResourceStateRequest {
  std::string type_name;
  std::string id;
};
struct ImportedResource {
  std::string type_name;
  DynamicValue state;
  std::string private_state;
};
struct ImportResourceStateResponse {
  std::vector<ImportedResource> imported;
  Diagnostics diags;
};

struct UpgradeResourceStateRequest {
  std::string type_name;
  std::int64_t version = 0;
  std::string raw_json;
  std::map<std::string, std::string> raw_flatmap;
};
struct UpgradeResourceStateResponse {
  DynamicValue upgraded_state;
  Diagnostics diags;
};

struct ReadDataSourceRequest {
  std::string type_name;
  DynamicValue config;
};
// The state is filled only when the lookup ends without errors; until then both its encodings are
// empty.
struct ReadDataSourceResponse {
  DynamicValue state;
  Diagnostics diags;
};

}  // namespace tf::engine
