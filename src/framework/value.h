// A value of the host's type system: null, unknown (known only after apply) or known. Collections
// and objects hold their elements as values. Sets are kept in one canonical order with
// duplicates collapsed, so that set equality does not depend on the order the host sent.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "framework/type.h"

namespace tf {

class Value {
 public:
  enum class State : unsigned char { Null, Unknown, Known };

  // An untyped null: "nothing given". It converts to the null of whatever type it meets.
  Value() = default;

  static Value Null(Type t) { return Value(std::move(t), State::Null); }
  static Value Unknown(Type t) { return Value(std::move(t), State::Unknown); }
  static Value String(std::string s);
  static Value Number(std::int64_t n);
  static Value Bool(bool b);
  static Value List(Type elem, std::vector<Value> elems);
  static Value Set(Type elem, std::vector<Value> elems);
  // Entries in any order; keys are kept sorted and unique (the last entry of a key wins).
  static Value Map(Type elem, std::vector<std::pair<std::string, Value>> entries);
  // The same for a given list, set or map type (no new type is built: decoding many values of
  // one type shares it).
  static Value Collection(const Type& t, std::vector<Value> elems);
  static Value MapOf(const Type& t, std::vector<std::pair<std::string, Value>> entries);
  // Keys already sorted and unique (as the host sends them); otherwise as MapOf.
  static Value MapOfSorted(const Type& t, std::vector<std::string> keys, std::vector<Value> vals);
  // Values in the order of the type's (sorted) attributes; exactly one per attribute.
  static Value Object(Type type, std::vector<Value> attrs);
  // An object from named values; attributes not named are null, names not in the type ignored.
  static Value ObjectFrom(const Type& type, std::vector<std::pair<std::string, Value>> attrs);

  const Type& type() const { return type_; }
  State state() const { return state_; }
  bool IsNull() const { return state_ == State::Null; }
  bool IsUnknown() const { return state_ == State::Unknown; }
  bool IsKnown() const { return state_ == State::Known; }
  // Known, and so is everything inside.
  bool IsWhollyKnown() const;

  // Accessors of known values (a default for any other state).
  const std::string& AsString() const;
  std::int64_t AsNumber() const {
    const auto* n = std::get_if<std::int64_t>(&data_);
    return n ? *n : 0;
  }
  bool AsBool() const { return AsNumber() != 0; }
  // List and set elements; map values (parallel to Keys()); object attribute values in type order.
  const std::vector<Value>& Elements() const;
  const std::vector<std::string>& Keys() const { return keys_; }
  std::size_t Length() const { return Elements().size(); }

  // The attribute of a known object (nullptr when absent or not a known object).
  const Value* Attribute(std::string_view name) const;
  // The entry of a known map.
  const Value* MapEntry(std::string_view key) const;

  // Equality in which null, unknown and known differ (two unknowns of one type are equal).
  bool operator==(const Value& o) const;

  // A total order used to keep sets canonical: by state (unknown, null, known), then content.
  static int Compare(const Value& a, const Value& b);

  // Moves the elements out (the value keeps its type and keys, for WithElements).
  std::vector<Value> TakeElements();
  // The same known collection or object with other elements (sets are made canonical again).
  Value WithElements(std::vector<Value> elems) const;

  // A copy in which every unknown value, nested ones included, is null.
  Value UnknownsToNull() const;

  // Rebuilds the value bottom-up through `fn` (called on each element after its children).
  Value Transform(const std::function<Value(Value)>& fn) const;

  // A readable rendering for diagnostics and test failures.
  std::string String() const;

 private:
  Value(Type t, State s) : type_(std::move(t)), state_(s) {}
  static Value Known(Type t) { return Value(std::move(t), State::Known); }
  // Sorts and collapses; `maybe_sorted` first looks whether the order already holds.
  void CanonicalizeSet(bool maybe_sorted = false);
  void TypeNulls(const Type& elem);  // untyped null elements take the element type

  Type type_;
  State state_ = State::Null;
  std::vector<Value>& Elems();

  // A number (or bool as 0/1), a string, or the elements of a collection or object (list/set
  // elements, map values, object attribute values in type order); one at a time keeps values
  // small, which matters for states of many thousand values.
  std::variant<std::int64_t, std::string, std::vector<Value>> data_;
  std::vector<std::string> keys_;   // map keys, sorted, parallel to the map's values
};

// Prints a value in test failures.
inline void PrintTo(const Value& v, std::ostream* os) { *os << v.String(); }

}  // namespace tf
