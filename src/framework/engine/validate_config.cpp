// Validate*Config: every attribute's validators over the configuration. Unknown values pass:
// the validators see them again once they are known.
#include "framework/engine/interruption.h"
#include "framework/engine/server.h"
#include "framework/validator.h"

namespace tf::engine {

namespace {

// One walk over one configuration: its root, where the errors go, and when to stop.
struct Walk {
  // The whole decoded configuration, given to each validator beside the attribute's own value and
  // its enclosing object. All three members are references, so a Walk must not outlive the locals
  // of Validate.
  const Value& root;
  Diagnostics& diags;
  Interruption& stop;
};

// The paths of `attrs` in the object at `base`.
std::vector<Path> PathsOf(const std::vector<Attribute>& attrs, const Path& base) {
  std::vector<Path> out;
  out.reserve(attrs.size());
  for (const Attribute& a : attrs) out.push_back(base.AtName(a.name));
  return out;
}

// Declared ahead because ValidateNested and this function call each other, one level of nesting at
// a time.
void ValidateAttributes(const std::vector<Attribute>& attrs, const std::vector<Path>& paths, const Value& obj, Walk& w);
void ValidateAttributes(const std::vector<Attribute>& attrs, const Path& base, const Value& obj, Walk& w) {
  ValidateAttributes(attrs, PathsOf(attrs, base), obj, w);
}

// Goes one level down, into the attributes inside v. An unknown value has no contents to walk yet,
// and an attribute without nesting ends the recursion.
void ValidateNested(const Attribute& a, const Path& path, const Value& v, Walk& w) {
  if (!v.IsKnown()) return;
  switch (a.nesting) {
    case Nesting::None: return;
    case Nesting::Single: return ValidateAttributes(a.attributes, path, v, w);
    case Nesting::List:
      for (std::size_t i = 0; i < v.Length() && !w.stop.stopped(); ++i)
        ValidateAttributes(a.attributes, path.AtListIndex(static_cast<std::int64_t>(i)), v.Elements()[i], w);
      return;
    case Nesting::Set: {
      // Set elements have no path step of their own: their attributes' paths are the same in each.
      const std::vector<Path> paths = PathsOf(a.attributes, path);
      // The paths are built once, outside the loop, and shared by all elements.
      for (const Value& e : v.Elements()) {
        if (w.stop.stopped()) return;
        ValidateAttributes(a.attributes, paths, e, w);
      }
      return;
    }
    case Nesting::Map:
      // Keys and elements are parallel: the key at i names the element at i.
      for (std::size_t i = 0; i < v.Length() && !w.stop.stopped(); ++i)
        ValidateAttributes(a.attributes, path.AtMapKey(v.Keys()[i]), v.Elements()[i], w);
      return;
  }
}

// paths[i] must be the path of attrs[i], so both vectors need the same order and length. The stop
// is tested on entry: once this object has begun, the validators of its remaining attributes still
// run, while nested objects return at once.
void ValidateAttributes(const std::vector<Attribute>& attrs, const std::vector<Path>& paths, const Value& obj, Walk& w) {
  if (!obj.IsKnown() || w.stop.Stopped()) return;
  for (std::size_t i = 0; i < attrs.size(); ++i) {
    const Attribute& a = attrs[i];
    const Value* v = obj.Attribute(a.name);
    // An attribute the object does not hold is passed over without a diagnostic.
    if (!v) continue;
    const Path& path = paths[i];
    // Null and unknown values are handed over too, as nothing is filtered here. An attribute's own
    // validators run before those nested in it, which sets the order of the diagnostics.
    for (const auto& val : a.validators) val->Validate(ValidateRequest{path, *v, w.root, obj}, w.diags);
    ValidateNested(a, path, *v, w);
  }
}

// Shared by the three RPCs below. A configuration that does not decode ends with the decoder's
// diagnostic, and no validator runs.
void Validate(const Schema& schema, const Type& type, const DynamicValue& config, ze5::Context ctx, Diagnostics& diags) {
  Value v;
  if (!DecodeDynamic(config, type, "configuration", v, diags)) return;
  Interruption stop(std::move(ctx));
  Walk w{v, diags, stop};
  ValidateAttributes(schema.attributes, Path(), v, w);
  // A stopped walk has skipped attributes, so its findings are incomplete. The report joins them
  // in the same list.
  if (stop.stopped()) stop.Report("validation", diags);
}

}  // namespace

ValidateConfigResponse Server::ValidateProviderConfig(const ze5::Context& ctx, const ValidateConfigRequest& req) {
  ValidateConfigResponse resp;
  Validate(provider_schema_, provider_type_, req.config, Operation(ctx), resp.diags);
  return resp;
}

ValidateConfigResponse Server::ValidateResourceConfig(const ze5::Context& ctx, const ValidateConfigRequest& req) {
  ValidateConfigResponse resp;
  // When the lookup fails there is no schema to check against, and the answer holds just what
  // FindResource put in the diagnostics.
  if (const ResourceEntry* e = FindResource(req.type_name, resp.diags))
    Validate(e->schema, e->type, req.config, Operation(ctx), resp.diags);
  return resp;
}

ValidateConfigResponse Server::ValidateDataResourceConfig(const ze5::Context& ctx, const ValidateConfigRequest& req) {
  ValidateConfigResponse resp;
  if (const DataSourceEntry* e = FindDataSource(req.type_name, resp.diags))
    Validate(e->schema, e->type, req.config, Operation(ctx), resp.diags);
  return resp;
}

}  // namespace tf::engine
