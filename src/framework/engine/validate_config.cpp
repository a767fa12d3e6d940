// Validate*Config: every attribute's validators over the configuration. Unknown values pass:
// the validators see them again once they are known.
#include "framework/engine/server.h"
#include "framework/validator.h"

namespace tf::engine {

namespace {

void ValidateAttributes(const std::vector<Attribute>& attrs, const Path& base, const Value& obj, const Value& root,
                        Diagnostics& diags);

void ValidateNested(const Attribute& a, const Path& path, const Value& v, const Value& root, Diagnostics& diags) {
  if (!v.IsKnown()) return;
  switch (a.nesting) {
    case Nesting::None: return;
    case Nesting::Single: return ValidateAttributes(a.attributes, path, v, root, diags);
    case Nesting::List:
      for (std::size_t i = 0; i < v.Length(); ++i)
        ValidateAttributes(a.attributes, path.AtListIndex(static_cast<std::int64_t>(i)), v.Elements()[i], root, diags);
      return;
    case Nesting::Set:
      for (const Value& e : v.Elements()) ValidateAttributes(a.attributes, path, e, root, diags);
      return;
    case Nesting::Map:
      for (std::size_t i = 0; i < v.Length(); ++i)
        ValidateAttributes(a.attributes, path.AtMapKey(v.Keys()[i]), v.Elements()[i], root, diags);
      return;
  }
}

void ValidateAttributes(const std::vector<Attribute>& attrs, const Path& base, const Value& obj, const Value& root,
                        Diagnostics& diags) {
  if (!obj.IsKnown()) return;
  for (const Attribute& a : attrs) {
    const Value* v = obj.Attribute(a.name);
    if (!v) continue;
    const Path path = base.AtName(a.name);
    for (const auto& val : a.validators) val->Validate(ValidateRequest{path, *v, root, obj}, diags);
    ValidateNested(a, path, *v, root, diags);
  }
}

void Validate(const Schema& schema, const Type& type, const DynamicValue& config, Diagnostics& diags) {
  Value v;
  if (!DecodeDynamic(config, type, "configuration", v, diags)) return;
  ValidateAttributes(schema.attributes, Path(), v, v, diags);
}

}  // namespace

ValidateConfigResponse Server::ValidateProviderConfig(const ze5::Context&, const ValidateConfigRequest& req) {
  ValidateConfigResponse resp;
  Validate(provider_schema_, provider_type_, req.config, resp.diags);
  return resp;
}

ValidateConfigResponse Server::ValidateResourceConfig(const ze5::Context&, const ValidateConfigRequest& req) {
  ValidateConfigResponse resp;
  if (const ResourceEntry* e = FindResource(req.type_name, resp.diags)) Validate(e->schema, e->type, req.config, resp.diags);
  return resp;
}

ValidateConfigResponse Server::ValidateDataResourceConfig(const ze5::Context&, const ValidateConfigRequest& req) {
  ValidateConfigResponse resp;
  if (const DataSourceEntry* e = FindDataSource(req.type_name, resp.diags)) Validate(e->schema, e->type, req.config, resp.diags);
  return resp;
}

}  // namespace tf::engine
