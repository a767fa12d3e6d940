/*
 * Derives value types from attribute declarations, resolves paths to attributes and checks
 * declarations for mistakes. ObjectTypeOf and Attribute::ValueType call each other, so nested
 * declarations become equally nested types. AttributeAt walks a path through Find and Nested,
 * while Validate gathers the mistakes of the whole tree in one diagnostics list instead of
 * stopping at the first.
 */
#include "framework/schema.h"

#include <algorithm>
#include <set>

namespace tf {

Type ObjectTypeOf(const std::vector<Attribute>& attributes) {
  std::vector<std::pair<std::string, Type>> attrs;
  attrs.reserve(attributes.size());
  for (const Attribute& a : attributes) attrs.emplace_back(a.name, a.ValueType());
  return Type::Object(std::move(attrs));
}

Type Attribute::ValueType() const {
  switch (nesting) {
    case Nesting::None: return type;
    case Nesting::Single: return ObjectTypeOf(attributes);
    case Nesting::List: return Type::List(ObjectTypeOf(attributes));
    case Nesting::Set: return Type::Set(ObjectTypeOf(attributes));
    case Nesting::Map: return Type::Map(ObjectTypeOf(attributes));
  }
  // Reached only when `nesting` holds a value outside the enum.
  return type;
}

// The result points into `attributes`, so changing that vector can leave it dangling.
const Attribute* Attribute::Nested(std::string_view n) const {
  for (const Attribute& a : attributes)
    if (a.name == n) return &a;
  return nullptr;
}

Type Schema::ValueType() const { return ObjectTypeOf(attributes); }

const Attribute* Schema::Find(std::string_view n) const {
  for (const Attribute& a : attributes)
    if (a.name == n) return &a;
  return nullptr;
}

// With a List attribute `rules`, the steps rules, element, port end at `port`. Without the element
// step the result is nullptr, and so it is for rules, element alone, since an element is no
// attribute.
const Attribute* Schema::AttributeAt(const Path& path) const {
  const Attribute* at = nullptr;
  bool in_element = false;  // the last attribute's collection was stepped into
  for (const PathStep& s : path.Steps()) {
    if (s.kind == PathStep::Kind::Attribute) {
      if (at == nullptr) {
        at = Find(s.name);
      } else {
        if (at->nesting == Nesting::None) return nullptr;
        if (at->nesting != Nesting::Single && !in_element) return nullptr;
        at = at->Nested(s.name);
      }
      in_element = false;
      if (at == nullptr) return nullptr;
    } else {
      if (at == nullptr || in_element) return nullptr;
      in_element = true;
    }
  }
  return in_element ? nullptr : at;
}

namespace {

bool ValidName(const std::string& n) {
  return !n.empty() && std::all_of(n.begin(), n.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

bool Conforms(const Value& v, const Type& t) {
  // A value without a valid type passes only as null, whatever `t` is.
  if (!v.type().valid()) return v.IsNull();
  if (t.kind() == Kind::Dynamic) return true;
  return v.type() == t;
}

void ValidateAttributes(const std::vector<Attribute>& attrs, const Path& base, std::string_view owner,
                        Diagnostics& diags) {
  // Made anew for each nesting level, so a nested attribute may share its parent's name.
  std::set<std::string> seen;
  for (const Attribute& a : attrs) {
    const Path p = base.AtName(a.name);
    auto bad = [&](const std::string& why) {
      diags.AddError("Invalid Schema", std::string(owner) + ": attribute \"" + p.String() + "\" " + why +
                                           ". This is a bug in the provider.");
    };
    if (!ValidName(a.name)) bad("has a name that is not of lower-case letters, digits and underscores");
    if (!seen.insert(a.name).second) bad("is declared twice");
    // Optional and computed count as one mode together: both set give 1, required with computed
    // gives 2, no flag gives 0, and only 1 passes.
    const int modes = int(a.required) + int(a.optional || a.computed ? 1 : 0);
    if (modes != 1) bad("must be exactly one of required, optional or computed (optional and computed may combine)");
    if (a.nesting == Nesting::None && !a.type.valid()) bad("has no type");
    if (a.nesting != Nesting::None && a.attributes.empty()) bad("has a nested object without attributes");
    if (a.default_value) {
      if (!a.computed) bad("has a default but is not computed");
      if (!Conforms(*a.default_value, a.ValueType())) bad("has a default of another type");
    }
    // Passing `p` as the base makes messages about nested attributes show their full path.
    if (a.nesting != Nesting::None) ValidateAttributes(a.attributes, p, owner, diags);
  }
}

}  // namespace

Diagnostics Schema::Validate(std::string_view owner) const {
  Diagnostics diags;
  if (version < 0) diags.AddError("Invalid Schema", std::string(owner) + ": the schema version is negative.");
  ValidateAttributes(attributes, Path(), owner, diags);
  return diags;
}

}  // namespace tf
