// from_proto / to_proto: the protocol's messages to the engine's native requests and back. The
// only code besides the service that sees the generated tfplugin6 types.
#pragma once

#include "framework/diagnostics.h"
#include "framework/engine/messages.h"
#include "framework/path.h"
#include "framework/schema.h"
#include "tfplugin6.pb.h"

namespace tf::from_proto {

engine::DynamicValue DynamicValue(const tfplugin6::DynamicValue& in);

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

}  // namespace tf::to_proto
