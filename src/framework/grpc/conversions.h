// from_proto / to_proto: the protocol's messages to the engine's native requests and back. The
// only code besides the service that sees the generated tfplugin6 types.
//
// Each message has one function of each direction, and each sets the fields by name: several
// fields of a message are DynamicValues (prior state, proposed state, config), and a swap between
// two of them would still compile and decode.
#pragma once

#include "framework/diagnostics.h"
#include "framework/engine/messages.h"
#include "framework/path.h"
#include "framework/schema.h"
#include "tfplugin6.pb.h"

namespace tf::from_proto {

engine::DynamicValue DynamicValue(const tfplugin6::DynamicValue& in);

engine::ValidateConfigRequest ValidateProviderConfig(const tfplugin6::ValidateProviderConfig::Request& in);
engine::ValidateConfigRequest ValidateResourceConfig(const tfplugin6::ValidateResourceConfig::Request& in);
engine::ValidateConfigRequest ValidateDataResourceConfig(const tfplugin6::ValidateDataResourceConfig::Request& in);
engine::ConfigureProviderRequest ConfigureProvider(const tfplugin6::ConfigureProvider::Request& in);
engine::UpgradeResourceStateRequest UpgradeResourceState(const tfplugin6::UpgradeResourceState::Request& in);
engine::ReadResourceRequest ReadResource(const tfplugin6::ReadResource::Request& in);
engine::PlanResourceChangeRequest PlanResourceChange(const tfplugin6::PlanResourceChange::Request& in);
engine::ApplyResourceChangeRequest ApplyResourceChange(const tfplugin6::ApplyResourceChange::Request& in);
engine::ImportResourceStateRequest ImportResourceState(const tfplugin6::ImportResourceState::Request& in);
engine::ReadDataSourceRequest ReadDataSource(const tfplugin6::ReadDataSource::Request& in);

}  // namespace tf::from_proto

namespace tf::to_proto {

void DynamicValue(const engine::DynamicValue& in, tfplugin6::DynamicValue* out);
void AttributePath(const Path& in, tfplugin6::AttributePath* out);
// Texts are made valid UTF-8 on the way out: they may carry a platform's answer cut at a byte
// limit, and protobuf would refuse the whole message.
void Diagnostic(const tf::Diagnostic& in, tfplugin6::Diagnostic* out);
template <class RepeatedDiagnostics>
void Diagnostics(const tf::Diagnostics& in, RepeatedDiagnostics* out) {
  for (const tf::Diagnostic& d : in) Diagnostic(d, out->Add());
}
void Schema(const tf::Schema& in, tfplugin6::Schema* out);

void ValidateProviderConfig(const engine::ValidateConfigResponse& in, tfplugin6::ValidateProviderConfig::Response* out);
void ValidateResourceConfig(const engine::ValidateConfigResponse& in, tfplugin6::ValidateResourceConfig::Response* out);
void ValidateDataResourceConfig(const engine::ValidateConfigResponse& in,
                                tfplugin6::ValidateDataResourceConfig::Response* out);
void ConfigureProvider(const engine::ConfigureProviderResponse& in, tfplugin6::ConfigureProvider::Response* out);
// The answers whose value only means something on success (upgraded state, planned state, a
// data source's state) leave it out after an error.
void UpgradeResourceState(const engine::UpgradeResourceStateResponse& in,
                          tfplugin6::UpgradeResourceState::Response* out);
void ReadResource(const engine::ReadResourceResponse& in, tfplugin6::ReadResource::Response* out);
void PlanResourceChange(const engine::PlanResourceChangeResponse& in, tfplugin6::PlanResourceChange::Response* out);
void ApplyResourceChange(const engine::ApplyResourceChangeResponse& in, tfplugin6::ApplyResourceChange::Response* out);
void ImportResourceState(const engine::ImportResourceStateResponse& in, tfplugin6::ImportResourceState::Response* out);
void ReadDataSource(const engine::ReadDataSourceResponse& in, tfplugin6::ReadDataSource::Response* out);

}  // namespace tf::to_proto
