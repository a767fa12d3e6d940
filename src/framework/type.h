// The value types of the host's type system that this framework carries: string, number (held
// as a 64-bit integer), bool, list, set, map, object, and "dynamic" for a value whose type travels
// with it. Types are immutable and cheap to copy (the element and attribute tables are shared).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace tf {

enum class Kind : unsigned char { Invalid, String, Number, Bool, List, Set, Map, Object, Dynamic };

class Type {
 public:
  Type() = default;  // the invalid type: "no type given", used by untyped nulls

  static Type String() { return Type(Kind::String); }
  static Type Number() { return Type(Kind::Number); }
  static Type Bool() { return Type(Kind::Bool); }
  static Type Dynamic() { return Type(Kind::Dynamic); }
  static Type List(Type elem);
  static Type Set(Type elem);
  static Type Map(Type elem);
  // Attribute names are kept sorted, the order the host's encoding uses.
  static Type Object(std::vector<std::pair<std::string, Type>> attrs);

  Kind kind() const { return kind_; }
  bool valid() const { return kind_ != Kind::Invalid; }
  bool IsCollection() const { return kind_ == Kind::List || kind_ == Kind::Set || kind_ == Kind::Map; }
  bool IsPrimitive() const {
    return kind_ == Kind::String || kind_ == Kind::Number || kind_ == Kind::Bool;
  }

  // The element type of a list, set or map.
  const Type& Elem() const;
  // The attributes of an object, sorted by name.
  const std::vector<std::pair<std::string, Type>>& Attributes() const;
  // The position of an attribute in Attributes(), or nullopt.
  std::optional<std::size_t> AttributeIndex(std::string_view name) const;

  bool operator==(const Type& o) const;

  // The compact JSON form the host uses in schemas and dynamic values: "string",
  // ["list","number"], ["object",{"a":"bool"}], "dynamic".
  std::string JSON() const;
  // The reverse; tuples and unknown names are refused.
  static ze5::Result<Type> FromJSON(std::string_view json);

  // A readable name for diagnostics ("list of string").
  std::string FriendlyName() const;

 private:
  struct Impl;
  explicit Type(Kind k) : kind_(k) {}
  Kind kind_ = Kind::Invalid;
  std::shared_ptr<const Impl> impl_;
};

struct Type::Impl {
  Type elem;
  std::vector<std::pair<std::string, Type>> attrs;
};

}  // namespace tf
