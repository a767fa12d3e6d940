#include "framework/grpc/conversions.h"

#include "framework/utf8.h"

namespace tf::from_proto {

engine::DynamicValue DynamicValue(const tfplugin6::DynamicValue& in) { return {in.msgpack(), in.json()}; }

}  // namespace tf::from_proto

namespace tf::to_proto {

void DynamicValue(const engine::DynamicValue& in, tfplugin6::DynamicValue* out) {
  out->set_msgpack(in.msgpack);
  if (!in.json.empty()) out->set_json(in.json);
}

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

void Diagnostic(const tf::Diagnostic& in, tfplugin6::Diagnostic* out) {
  out->set_severity(in.severity == Severity::Error ? tfplugin6::Diagnostic::ERROR : tfplugin6::Diagnostic::WARNING);
  out->set_summary(ValidUTF8(in.summary));
  out->set_detail(ValidUTF8(in.detail));
  if (in.path && !in.path->Empty()) AttributePath(*in.path, out->mutable_attribute());
}

namespace {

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

void Attribute(const tf::Attribute& in, tfplugin6::Schema::Attribute* out) {
  out->set_name(in.name);
  if (in.nesting == Nesting::None) {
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
  if (!in.deprecation_message.empty()) {
    out->set_deprecated(true);
    out->set_deprecation_message(in.deprecation_message);
  }
}

}  // namespace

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

}  // namespace tf::to_proto
