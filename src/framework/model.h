// Models: a struct binds its fields to attribute names once, in a field table, and the generic
// Read/Write below move values between it and the host's object value. A struct whose fields do
// not match the object's attributes one to one is refused, to catch typos early.
//
//   struct keypairModel {
//     tf::String id, name;
//     static constexpr auto Fields() {
//       return tf::Fields(tf::Field("id", &keypairModel::id), tf::Field("name", &keypairModel::name));
//     }
//   };
//
// Field kinds: tf::String / tf::Int64 / tf::Bool (null and unknown allowed), tf::Value (anything
// of the attribute's type), std::string / std::int64_t / bool (known only), nested models,
// std::vector<T> (list or set; null reads as empty, writes as known), std::optional<T> (null
// is nullopt) and std::map<std::string, T>.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "framework/diagnostics.h"
#include "framework/model_values.h"
#include "framework/path.h"
#include "framework/value.h"

namespace tf {

// One row of a field table: an attribute name and the struct member it fills. The name is a bare
// pointer that is not copied, so it must outlive the table, as a string literal does.
template <class M, class T>
struct FieldDef {
  const char* name;
  T M::*member;
};

// M and T are deduced from the member pointer, so a table entry needs no template arguments.
template <class M, class T>
constexpr FieldDef<M, T> Field(const char* name, T M::*member) {
  return {name, member};
}

// A tuple because each entry has its own type. Its order is the order in which fields are read,
// written and listed.
template <class... F>
constexpr auto Fields(F... f) {
  return std::tuple<F...>(f...);
}

// Any type with a static Fields() callable without arguments counts as a model. This is what
// selects the Bind and NestedModel versions for structs.
template <class T>
concept ModelStruct = requires { T::Fields(); };

// What a model's field table binds, as names: one entry per Field in table order (a name bound
// twice shows twice), with the nested model's own entries where the field holds one (directly
// or in a vector, optional or map). A check can set it beside a schema without reading a value.
struct BoundField {
  std::string name;
  bool model = false;               // the field holds a nested model
  std::vector<BoundField> fields{};  // that model's table
};

namespace model_internal {
// Finds the model inside a field type. void is the answer for a field that holds none, such as a
// tf::String.
template <class T>
struct NestedModel {
  using type = void;
};
// Ends the search: the type is itself a model.
template <ModelStruct M>
struct NestedModel<M> {
  using type = M;
};
// Inherits the answer for the element, so wrappers are peeled off one after another:
// std::vector<std::optional<M>> leads to std::optional<M> and then to M.
template <class E>
struct NestedModel<std::vector<E>> : NestedModel<E> {};
template <class E>
struct NestedModel<std::optional<E>> : NestedModel<E> {};
// Matches maps with std::string keys, the same ones Bind supports.
template <class E>
struct NestedModel<std::map<std::string, E>> : NestedModel<E> {};
}  // namespace model_internal

// Works from the types alone and never creates an M; the declval sits inside decltype and is not
// evaluated.
template <ModelStruct M>
std::vector<BoundField> BoundFields() {
  std::vector<BoundField> out;
  std::apply(
      [&](const auto&... f) {
        (
            [&](const auto& field) {
              using T = std::remove_cvref_t<decltype(std::declval<M>().*(field.member))>;
              using Nested = typename model_internal::NestedModel<T>::type;
              // The branch has to be if constexpr, because BoundFields<void> in the other one
              // would not compile.
              if constexpr (std::is_void_v<Nested>) {
                out.push_back({field.name});
              } else {
                // Descends into the nested table. A model must therefore not contain itself, even
                // through a vector, or the recursion would have no end.
                out.push_back({field.name, true, BoundFields<Nested>()});
              }
            }(f),
            ...);
      },
      M::Fields());
  return out;
}

namespace model_internal {
void ConversionError(Diagnostics& d, const Path& p, const std::string& why);
void StateError(Diagnostics& d, const Path& p, const Value& v, const char* target);
bool KindIs(const Value& v, Kind k, Diagnostics& d, const Path& p);
}  // namespace model_internal

// Declared without a body on purpose of lookup: a field type with no specialization below fails to
// compile where it is first read or written.
template <class T>
struct Bind;  // FromValue(value, out, path, diags) / ToValue(in, type, path, diags)

// Picks the Bind from the type of out. Failures are added to d and nothing is returned, so the
// caller has to look at d before it relies on out.
template <class T>
void ReadValue(const Value& v, T& out, const Path& p, Diagnostics& d) {
  Bind<T>::FromValue(v, out, p, d);
}
// The counterpart for writing. It returns a Value even on failure, mostly a null one, so here too
// d tells whether the result counts.
template <class T>
Value WriteValue(const T& in, const Type& t, const Path& p, Diagnostics& d) {
  return Bind<T>::ToValue(in, t, p, d);
}

// Shared by the three primitive wrappers. P selects the accessor and k the kind that is checked,
// so each caller must pass a matching pair, such as bool with Kind::Bool.
template <class P>
struct BindPrimitive {
  static void FromValue(const Value& v, Primitive<P>& out, const Path& p, Diagnostics& d, Kind k) {
    // Null and unknown are handled before the kind check, so they are accepted whatever type the
    // value carries. On a wrong kind out keeps what it held.
    if (v.IsNull()) {
      out = Primitive<P>::Null();
    } else if (v.IsUnknown()) {
      out = Primitive<P>::Unknown();
    } else if (model_internal::KindIs(v, k, d, p)) {
      if constexpr (std::is_same_v<P, std::string>) out = Primitive<P>(v.AsString());
      else if constexpr (std::is_same_v<P, bool>) out = Primitive<P>(v.AsBool());
      else out = Primitive<P>(v.AsNumber());
    }
  }
  static Value ToValue(const Primitive<P>& in, const Type& t, const Path& p, Diagnostics& d, Kind k) {
    // A dynamic attribute can take any primitive; otherwise the attribute's kind must be the
    // field's own.
    if (t.kind() != k && t.kind() != Kind::Dynamic) {
      model_internal::ConversionError(d, p, "the model field cannot hold a " + t.FriendlyName());
      return Value::Null(t);
    }
    // Null and unknown carry the field's own type and not t. In a dynamic attribute a null String
    // is thus a null string, not a null without a concrete type.
    const Type own = k == Kind::String ? Type::String() : k == Kind::Bool ? Type::Bool() : Type::Number();
    if (in.IsNull()) return Value::Null(own);
    if (in.IsUnknown()) return Value::Unknown(own);
    if constexpr (std::is_same_v<P, std::string>) return Value::String(in.Get());
    else if constexpr (std::is_same_v<P, bool>) return Value::Bool(in.Get());
    else return Value::Number(in.Get());
  }
};

// This and the next two specializations just fix the kind that goes with the wrapper's C++ type.
template <>
struct Bind<String> {
  static void FromValue(const Value& v, String& o, const Path& p, Diagnostics& d) {
    BindPrimitive<std::string>::FromValue(v, o, p, d, Kind::String);
  }
  static Value ToValue(const String& i, const Type& t, const Path& p, Diagnostics& d) {
    return BindPrimitive<std::string>::ToValue(i, t, p, d, Kind::String);
  }
};
template <>
struct Bind<Int64> {
  static void FromValue(const Value& v, Int64& o, const Path& p, Diagnostics& d) {
    BindPrimitive<std::int64_t>::FromValue(v, o, p, d, Kind::Number);
  }
  static Value ToValue(const Int64& i, const Type& t, const Path& p, Diagnostics& d) {
    return BindPrimitive<std::int64_t>::ToValue(i, t, p, d, Kind::Number);
  }
};
template <>
struct Bind<Bool> {
  static void FromValue(const Value& v, Bool& o, const Path& p, Diagnostics& d) {
    BindPrimitive<bool>::FromValue(v, o, p, d, Kind::Bool);
  }
  static Value ToValue(const Bool& i, const Type& t, const Path& p, Diagnostics& d) {
    return BindPrimitive<bool>::ToValue(i, t, p, d, Kind::Bool);
  }
};

// Known-only primitives.
template <class P, Kind K>
struct BindPlain {
  // Reads through the wrapper first, which can represent null and unknown, and then refuses those
  // two because P has no way to hold them.
  static void FromValue(const Value& v, P& out, const Path& p, Diagnostics& d) {
    Primitive<P> tmp;
    BindPrimitive<P>::FromValue(v, tmp, p, d, K);
    if (!tmp.IsKnown()) return model_internal::StateError(d, p, v, "a plain value");
    // Reached just for a known value, so a null or unknown one leaves the field with its earlier
    // content.
    out = tmp.Get();
  }
  // A plain field is written as a known value in each case: an empty string stays an empty string
  // and 0 stays 0, neither becomes null.
  static Value ToValue(const P& in, const Type& t, const Path& p, Diagnostics& d) {
    return BindPrimitive<P>::ToValue(Primitive<P>(in), t, p, d, K);
  }
};
template <>
struct Bind<std::string> : BindPlain<std::string, Kind::String> {};
template <>
struct Bind<std::int64_t> : BindPlain<std::int64_t, Kind::Number> {};
template <>
struct Bind<bool> : BindPlain<bool, Kind::Bool> {};

template <>
struct Bind<Value> {
  // Takes the value as it is, null and unknown included, without a type check. The check against
  // the attribute's type happens in ToValue.
  static void FromValue(const Value& v, Value& out, const Path&, Diagnostics&) { out = v; }
  static Value ToValue(const Value& in, const Type& t, const Path& p, Diagnostics& d);
};

template <class E>
struct Bind<std::vector<E>> {
  static void FromValue(const Value& v, std::vector<E>& out, const Path& p, Diagnostics& d) {
    // Cleared before the checks, so a null, unknown or wrongly typed value leaves an empty vector
    // and no old elements.
    out.clear();
    if (v.IsNull()) return;
    if (v.IsUnknown()) return model_internal::StateError(d, p, v, "a std::vector");
    const Kind k = v.type().kind();
    if (k != Kind::List && k != Kind::Set)
      return model_internal::ConversionError(d, p, "a list or set is required, got " + v.type().FriendlyName());
    // Creates default elements that are then read in place, so E must be default constructible. An
    // element that fails does not stop the loop, and one pass can report several errors.
    out.resize(v.Length());
    for (std::size_t i = 0; i < v.Length(); ++i)
      ReadValue(v.Elements()[i], out[i], k == Kind::List ? p.AtListIndex(static_cast<std::int64_t>(i)) : p, d);
  }
  static Value ToValue(const std::vector<E>& in, const Type& t, const Path& p, Diagnostics& d) {
    // Dynamic is not accepted here, unlike for primitives, because the element type for the writes
    // below comes from t.
    if (t.kind() != Kind::List && t.kind() != Kind::Set) {
      model_internal::ConversionError(d, p, "a std::vector cannot hold a " + t.FriendlyName());
      return Value::Null(t);
    }
    std::vector<Value> elems;
    elems.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i)
      elems.push_back(WriteValue(in[i], t.Elem(), t.kind() == Kind::List ? p.AtListIndex(static_cast<std::int64_t>(i)) : p, d));
    // The element type is passed on its own, so an empty vector still gives a fully typed list or
    // set.
    return t.kind() == Kind::List ? Value::List(t.Elem(), std::move(elems)) : Value::Set(t.Elem(), std::move(elems));
  }
};

template <class E>
struct Bind<std::map<std::string, E>> {
  static void FromValue(const Value& v, std::map<std::string, E>& out, const Path& p, Diagnostics& d) {
    out.clear();
    if (v.IsNull()) return;
    if (v.IsUnknown()) return model_internal::StateError(d, p, v, "a std::map");
    if (!model_internal::KindIs(v, Kind::Map, d, p)) return;
    // out[key] inserts a default element that ReadValue then fills. A failed read leaves the key
    // present, so the map's size does not tell whether all went well.
    for (std::size_t i = 0; i < v.Length(); ++i) ReadValue(v.Elements()[i], out[v.Keys()[i]], p.AtMapKey(v.Keys()[i]), d);
  }
  static Value ToValue(const std::map<std::string, E>& in, const Type& t, const Path& p, Diagnostics& d) {
    if (t.kind() != Kind::Map) {
      model_internal::ConversionError(d, p, "a std::map cannot hold a " + t.FriendlyName());
      return Value::Null(t);
    }
    std::vector<std::pair<std::string, Value>> entries;
    // std::map iterates in key order, so equal maps give their entries in the same order.
    for (const auto& [k, e] : in) entries.emplace_back(k, WriteValue(e, t.Elem(), p.AtMapKey(k), d));
    return Value::Map(t.Elem(), std::move(entries));
  }
};

template <class E>
struct Bind<std::optional<E>> {
  static void FromValue(const Value& v, std::optional<E>& out, const Path& p, Diagnostics& d) {
    out.reset();
    if (v.IsNull()) return;
    // Refused here before E is asked, so a std::optional<tf::String> cannot receive an unknown
    // value although a bare tf::String can.
    if (v.IsUnknown()) return model_internal::StateError(d, p, v, "a std::optional");
    // emplace makes a default E and the read fills it. The optional stays engaged even when that
    // read reports an error.
    ReadValue(v, out.emplace(), p, d);
  }
  static Value ToValue(const std::optional<E>& in, const Type& t, const Path& p, Diagnostics& d) {
    // Null of the full attribute type, so nullopt works for lists, maps and objects as well as for
    // primitives.
    if (!in) return Value::Null(t);
    return WriteValue(*in, t, p, d);
  }
};

template <ModelStruct M>
struct Bind<M> {
  // Compares names in both directions and puts all differences in one error. With fields id and
  // nmae against attributes id and name, it lists nmae as a field without an attribute and name as
  // an attribute without a field. Types are left to each field's own Bind.
  static bool Matches(const Type& t, const Path& p, Diagnostics& d) {
    std::set<std::string> fields;
    std::apply([&](const auto&... f) { (fields.insert(f.name), ...); }, M::Fields());
    std::string missing_in_object, missing_in_struct;
    for (const std::string& f : fields)
      if (!t.AttributeIndex(f)) missing_in_object += (missing_in_object.empty() ? "" : ", ") + f;
    for (const auto& [name, at] : t.Attributes())
      if (!fields.count(name)) missing_in_struct += (missing_in_struct.empty() ? "" : ", ") + name;
    if (missing_in_object.empty() && missing_in_struct.empty()) return true;
    std::string why = "the model does not match the object's attributes";
    if (!missing_in_object.empty()) why += "; fields without an attribute: " + missing_in_object;
    if (!missing_in_struct.empty()) why += "; attributes without a field: " + missing_in_struct;
    model_internal::ConversionError(d, p, why);
    return false;
  }
  static void FromValue(const Value& v, M& out, const Path& p, Diagnostics& d) {
    if (!v.IsKnown()) return model_internal::StateError(d, p, v, "a model struct");
    // The order matters: the attribute names are compared once the value is known to be an object,
    // and the read below may dereference Attribute(f.name) because Matches found each field's name
    // in the type.
    if (!model_internal::KindIs(v, Kind::Object, d, p) || !Matches(v.type(), p, d)) return;
    // The fold reads the fields in table order and goes on after a failure, so errors in several
    // fields are reported together. The struct can then be partly filled.
    std::apply([&](const auto&... f) { (ReadValue(*v.Attribute(f.name), out.*(f.member), p.AtName(f.name), d), ...); },
               M::Fields());
  }
  static Value ToValue(const M& in, const Type& t, const Path& p, Diagnostics& d) {
    if (t.kind() != Kind::Object) {
      model_internal::ConversionError(d, p, "a model struct cannot hold a " + t.FriendlyName());
      return Value::Null(t);
    }
    // Without this check the index lookups below could dereference an empty result, and an
    // attribute with no field would keep a default Value.
    if (!Matches(t, p, d)) return Value::Null(t);
    // Sized by the attributes and filled by index, because the field table may have another order.
    // With attributes id, name and a table listing name first, name still goes to slot 1.
    std::vector<Value> values(t.Attributes().size());
    std::apply(
        [&](const auto&... f) {
          ((values[*t.AttributeIndex(f.name)] =
                WriteValue(in.*(f.member), t.Attributes()[*t.AttributeIndex(f.name)].second, p.AtName(f.name), d)),
           ...);
        },
        M::Fields());
    return Value::Object(t, std::move(values));
  }
};

}  // namespace tf
