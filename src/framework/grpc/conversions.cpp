/*
 * Copies fields between the protobuf messages and the engine's plain structs, with no decoding of
 * the values they carry. A request passes through from_proto on its way to the engine, and the
 * engine's answer passes through to_proto into a message the caller owns. The functions keep no
 * state and can run in any order or at once on different messages. The outgoing side also decides
 * what is left out: some values after an error, and empty descriptions, deprecations and paths.
 */
#include "framework/grpc/conversions.h"

#include "framework/utf8.h"

namespace tf::from_proto {

// Both encodings are copied as they came. Choosing between them, and treating two empty ones as
// null, is left to the engine's DecodeDynamic.
engine::DynamicValue DynamicValue(const tfplugin6::DynamicValue& in) {
  return {.msgpack = in.msgpack(), .json = in.json()};
}

// Designated initializers: each engine field is written beside the protocol field it takes, so a
// line pairing two different names stands out, and a field left out is a warning
// (-Wmissing-field-initializers). The table test of these functions catches what review misses.

engine::ValidateConfigRequest ValidateProviderConfig(const tfplugin6::ValidateProviderConfig::Request& in) {
  return {.type_name = {}, .config = DynamicValue(in.config())};  // no type: the provider's own
}

engine::ValidateConfigRequest ValidateResourceConfig(const tfplugin6::ValidateResourceConfig::Request& in) {
  return {.type_name = in.type_name(), .config = DynamicValue(in.config())};
}

engine::ValidateConfigRequest ValidateDataResourceConfig(const tfplugin6::ValidateDataResourceConfig::Request& in) {
  return {.type_name = in.type_name(), .config = DynamicValue(in.config())};
}

engine::ConfigureProviderRequest ConfigureProvider(const tfplugin6::ConfigureProvider::Request& in) {
  return {.terraform_version = in.terraform_version(), .config = DynamicValue(in.config())};
}

engine::UpgradeResourceStateRequest UpgradeResourceState(const tfplugin6::UpgradeResourceState::Request& in) {
  // An unset raw_state reads as an empty message, so both raw fields end up empty and the engine
  // answers that no stored state was sent.
  engine::UpgradeResourceStateRequest out{.type_name = in.type_name(), .version = in.version(),
                                          .raw_json = in.raw_state().json(), .raw_flatmap = {}};
  // The protobuf map is a different type from the engine's, so its entries are copied one by one.
  for (const auto& [k, v] : in.raw_state().flatmap()) out.raw_flatmap.emplace(k, v);
  return out;
}

// The accessor is private_() because protobuf adds an underscore to field names that are C++
// keywords.
engine::ReadResourceRequest ReadResource(const tfplugin6::ReadResource::Request& in) {
  return {.type_name = in.type_name(), .current_state = DynamicValue(in.current_state()),
          .private_state = in.private_()};
}

// Three fields here have the same type, so the compiler cannot notice a swap. The private bytes
// are those stored with the prior state.
engine::PlanResourceChangeRequest PlanResourceChange(const tfplugin6::PlanResourceChange::Request& in) {
  return {.type_name = in.type_name(),
          .prior_state = DynamicValue(in.prior_state()),
          .proposed_new_state = DynamicValue(in.proposed_new_state()),
          .config = DynamicValue(in.config()),
          .prior_private = in.prior_private()};
}

// Unlike planning, this takes the planned state in place of the proposed one, and the private
// bytes that the plan returned.
engine::ApplyResourceChangeRequest ApplyResourceChange(const tfplugin6::ApplyResourceChange::Request& in) {
  return {.type_name = in.type_name(),
          .prior_state = DynamicValue(in.prior_state()),
          .planned_state = DynamicValue(in.planned_state()),
          .config = DynamicValue(in.config()),
          .planned_private = in.planned_private()};
}

engine::ImportResourceStateRequest ImportResourceState(const tfplugin6::ImportResourceState::Request& in) {
  return {.type_name = in.type_name(), .id = in.id()};
}

engine::ReadDataSourceRequest ReadDataSource(const tfplugin6::ReadDataSource::Request& in) {
  return {.type_name = in.type_name(), .config = DynamicValue(in.config())};
}

}  // namespace tf::from_proto

namespace tf::to_proto {

// Calling this marks the field as present in the parent message, even when both encodings are
// empty. Callers that want a value left out must therefore skip the call, as the error checks
// below do.
void DynamicValue(const engine::DynamicValue& in, tfplugin6::DynamicValue* out) {
  out->set_msgpack(in.msgpack);
  if (!in.json.empty()) out->set_json(in.json);
}

// Appends the steps from the root inwards, each with exactly one selector. A path to size in the
// third element of disks becomes attribute "disks", integer key 2, attribute "size". An empty path
// adds no steps.
void AttributePath(const Path& in, tfplugin6::AttributePath* out) {
  for (const PathStep& s : in.Steps()) {
    tfplugin6::AttributePath::Step* step = out->add_steps();
    switch (s.kind) {
      case PathStep::Kind::Attribute: step->set_attribute_name(ValidUTF8(s.name)); break;
      case PathStep::Kind::ElementKeyString: step->set_element_key_string(ValidUTF8(s.name)); break;
      case PathStep::Kind::ElementKeyInt: step->set_element_key_int(s.index); break;
    }
  }
}

// Any severity other than Error goes out as a warning. A missing or empty path leaves the
// attribute field unset, so the message points at no particular attribute.
void Diagnostic(const tf::Diagnostic& in, tfplugin6::Diagnostic* out) {
  out->set_severity(in.severity == Severity::Error ? tfplugin6::Diagnostic::ERROR : tfplugin6::Diagnostic::WARNING);
  out->set_summary(ValidUTF8(in.summary));
  out->set_detail(ValidUTF8(in.detail));
  if (in.path && !in.path->Empty()) AttributePath(*in.path, out->mutable_attribute());
}

namespace {

// Attribute calls this only for nested attributes, so None does not get here from it. With no
// default case, a compiler can warn when a new nesting kind is not handled.
tfplugin6::Schema::Object::NestingMode ObjectNesting(Nesting n) {
  switch (n) {
    case Nesting::Single: return tfplugin6::Schema::Object::SINGLE;
    case Nesting::List: return tfplugin6::Schema::Object::LIST;
    case Nesting::Set: return tfplugin6::Schema::Object::SET;
    case Nesting::Map: return tfplugin6::Schema::Object::MAP;
    case Nesting::None: break;
  }
  return tfplugin6::Schema::Object::INVALID;
}

// Calls itself for nested attributes, to whatever depth the schema has. An attribute carries
// either a type or a nested type, not both, and the nesting kind decides which.
void Attribute(const tf::Attribute& in, tfplugin6::Schema::Attribute* out) {
  out->set_name(in.name);
  if (in.nesting == Nesting::None) {
    // The protocol carries a type as its JSON text in a bytes field.
    out->set_type(in.type.JSON());
  } else {
    tfplugin6::Schema::Object* obj = out->mutable_nested_type();
    obj->set_nesting(ObjectNesting(in.nesting));
    for (const tf::Attribute& a : in.attributes) Attribute(a, obj->add_attributes());
  }
  out->set_required(in.required);
  out->set_optional(in.optional);
  out->set_computed(in.computed);
  out->set_sensitive(in.sensitive);
  if (!in.description.empty()) {
    out->set_description(in.description);
    out->set_description_kind(tfplugin6::MARKDOWN);
  }
  // Deprecation has no flag of its own in the engine's schema: a non-empty message is what turns
  // it on.
  if (!in.deprecation_message.empty()) {
    out->set_deprecated(true);
    out->set_deprecation_message(in.deprecation_message);
  }
}

}  // namespace

// The same version is written to the schema and to its top-level block. Everything goes into the
// block as attributes; no nested blocks are produced, because nesting is expressed through nested
// types.
void Schema(const tf::Schema& in, tfplugin6::Schema* out) {
  out->set_version(in.version);
  tfplugin6::Schema::Block* block = out->mutable_block();
  block->set_version(in.version);
  if (!in.description.empty()) {
    block->set_description(in.description);
    block->set_description_kind(tfplugin6::MARKDOWN);
  }
  if (!in.deprecation_message.empty()) {
    block->set_deprecated(true);
    block->set_deprecation_message(in.deprecation_message);
  }
  for (const tf::Attribute& a : in.attributes) Attribute(a, block->add_attributes());
}

// The validation answers hold nothing but diagnostics. Order is kept, and an empty list means that
// the configuration passed.
void ValidateProviderConfig(const engine::ValidateConfigResponse& in,
                            tfplugin6::ValidateProviderConfig::Response* out) {
  Diagnostics(in.diags, out->mutable_diagnostics());
}

void ValidateResourceConfig(const engine::ValidateConfigResponse& in,
                            tfplugin6::ValidateResourceConfig::Response* out) {
  Diagnostics(in.diags, out->mutable_diagnostics());
}

void ValidateDataResourceConfig(const engine::ValidateConfigResponse& in,
                                tfplugin6::ValidateDataResourceConfig::Response* out) {
  Diagnostics(in.diags, out->mutable_diagnostics());
}

void ConfigureProvider(const engine::ConfigureProviderResponse& in, tfplugin6::ConfigureProvider::Response* out) {
  Diagnostics(in.diags, out->mutable_diagnostics());
}

void UpgradeResourceState(const engine::UpgradeResourceStateResponse& in,
                          tfplugin6::UpgradeResourceState::Response* out) {
  // Warnings do not hold the value back; only an error does. The field is then absent, not present
  // and empty.
  if (!in.diags.HasError()) DynamicValue(in.upgraded_state, out->mutable_upgraded_state());
  Diagnostics(in.diags, out->mutable_diagnostics());
}

// State and private bytes are sent whether or not there are errors, so the engine must fill
// new_state with something meaningful on its failure paths too.
void ReadResource(const engine::ReadResourceResponse& in, tfplugin6::ReadResource::Response* out) {
  DynamicValue(in.new_state, out->mutable_new_state());
  out->set_private_(in.private_state);
  Diagnostics(in.diags, out->mutable_diagnostics());
}

// Only the planned state depends on success. The replacement paths and private bytes are copied in
// either case.
void PlanResourceChange(const engine::PlanResourceChangeResponse& in, tfplugin6::PlanResourceChange::Response* out) {
  if (!in.diags.HasError()) DynamicValue(in.planned_state, out->mutable_planned_state());
  for (const Path& p : in.requires_replace) AttributePath(p, out->add_requires_replace());
  out->set_planned_private(in.planned_private);
  Diagnostics(in.diags, out->mutable_diagnostics());
}

// The new state goes out even after an error: an apply that failed halfway may have changed real
// things, and the host needs the resulting state to record them.
void ApplyResourceChange(const engine::ApplyResourceChangeResponse& in, tfplugin6::ApplyResourceChange::Response* out) {
  DynamicValue(in.new_state, out->mutable_new_state());
  out->set_private_(in.private_state);
  Diagnostics(in.diags, out->mutable_diagnostics());
}

// One import may yield several resources, or none, which leaves the list empty. Each names its own
// type and carries its own state and private bytes.
void ImportResourceState(const engine::ImportResourceStateResponse& in, tfplugin6::ImportResourceState::Response* out) {
  for (const engine::ImportedResource& ir : in.imported) {
    tfplugin6::ImportResourceState::ImportedResource* o = out->add_imported_resources();
    o->set_type_name(ir.type_name);
    DynamicValue(ir.state, o->mutable_state());
    o->set_private_(ir.private_state);
  }
  Diagnostics(in.diags, out->mutable_diagnostics());
}

void ReadDataSource(const engine::ReadDataSourceResponse& in, tfplugin6::ReadDataSource::Response* out) {
  if (!in.diags.HasError()) DynamicValue(in.state, out->mutable_state());
  Diagnostics(in.diags, out->mutable_diagnostics());
}

}  // namespace tf::to_proto
