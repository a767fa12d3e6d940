/*
 * Resolves paths against a schema's type and writes single values into the immutable-style tree
 * that Data holds. SetAttribute first asks TypeAt for the type at the path, converts the model
 * value to it, then calls SetValueAt, which rebuilds each container on the way through Place.
 */
#include "framework/data.h"

#include "framework/validator.h"

namespace tf {

Value Data::AtPath(const Path& path) const { return ValueAt(raw_, path); }

Type Data::TypeAt(const Path& path, Diagnostics& diags) const {
  Type t = ValueType();
  for (const PathStep& s : path.Steps()) {
    // Stays invalid when the step's kind does not suit the current type, which the check below
    // reports. An empty path returns the type of the whole value.
    Type next;
    if (s.kind == PathStep::Kind::Attribute && t.kind() == Kind::Object) {
      if (auto i = t.AttributeIndex(s.name)) next = t.Attributes()[*i].second;
    } else if (s.kind == PathStep::Kind::ElementKeyInt && t.kind() == Kind::List) {
      next = t.Elem();
    } else if (s.kind == PathStep::Kind::ElementKeyString && t.kind() == Kind::Map) {
      next = t.Elem();
    }
    if (!next.valid()) {
      diags.AddAttributeError(path, "Invalid Attribute Path",
                              "The provider asked for \"" + path.String() +
                                  "\", which the schema does not have. This is a bug in the provider.");
      return Type();
    }
    t = next;
  }
  return t;
}

namespace {

// The value with `v` placed at steps[i..]; false when a step cannot be taken (a list index
// past the end, or an unknown on the way).
bool Place(Value& cur, const Type& t, const std::vector<PathStep>& steps, std::size_t i, Value v) {
  if (i == steps.size()) {
    cur = std::move(v);
    return true;
  }
  if (cur.IsUnknown()) return false;
  const PathStep& s = steps[i];
  if (t.kind() == Kind::Object) {
    std::vector<Value> attrs;
    if (cur.IsNull()) {
      // A null object gets one null per attribute, in schema order, so that AttributeIndex can
      // index the list.
      for (const auto& [n, at] : t.Attributes()) attrs.push_back(Value::Null(at));
    } else {
      attrs = cur.Elements();
    }
    const auto idx = t.AttributeIndex(s.name);
    // The change is made in a copy, so `cur` is untouched when a deeper step fails.
    if (!idx || !Place(attrs[*idx], t.Attributes()[*idx].second, steps, i + 1, std::move(v))) return false;
    cur = Value::Object(t, std::move(attrs));
    return true;
  }
  if (t.kind() == Kind::List) {
    // Lists are never created or extended here; the index must name an existing element.
    if (cur.IsNull() || s.index < 0 || static_cast<std::size_t>(s.index) >= cur.Length()) return false;
    std::vector<Value> elems = cur.Elements();
    if (!Place(elems[static_cast<std::size_t>(s.index)], t.Elem(), steps, i + 1, std::move(v))) return false;
    cur = Value::List(t.Elem(), std::move(elems));
    return true;
  }
  if (t.kind() == Kind::Map) {
    std::vector<std::pair<std::string, Value>> entries;
    for (std::size_t k = 0; k < cur.Length(); ++k) entries.emplace_back(cur.Keys()[k], cur.Elements()[k]);
    // A missing key starts as null, so an object element can be built from it one attribute at a
    // time.
    Value slot = Value::Null(t.Elem());
    if (const Value* e = cur.MapEntry(s.name)) slot = *e;
    if (!Place(slot, t.Elem(), steps, i + 1, std::move(v))) return false;
    entries.emplace_back(s.name, std::move(slot));
    cur = Value::Map(t.Elem(), std::move(entries));
    return true;
  }
  return false;
}

}  // namespace

void Data::SetValueAt(const Path& path, Value v, Diagnostics& diags) {
  // Works on a copy; on failure `raw_` and the written mark keep their values.
  Value root = raw_;
  // A value without a type, as in a fresh Data, starts as a null of the schema's type.
  if (!root.type().valid()) root = Value::Null(ValueType());
  if (!Place(root, ValueType(), path.Steps(), 0, std::move(v))) {
    diags.AddAttributeError(path, "Invalid Attribute Path",
                            "The provider could not set \"" + path.String() +
                                "\": a list element or object on the way does not exist. This is a bug in the provider.");
    return;
  }
  SetRaw(std::move(root));
}

}  // namespace tf
