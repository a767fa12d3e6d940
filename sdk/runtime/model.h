// The shape every SDK model shares: conversion to a key/value map, its own JSON encoding and a
// decoder, so that the request pipeline can treat any model alike (write it as a body, read an
// answer into it, spread it into query pairs).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sdk/runtime/json.h"

namespace ze5api {

class MappedNullable {
 public:
  virtual ~MappedNullable() = default;
  // The model's fields as JSON values under their keys (required ones always, optional ones when
  // present, nullable ones when set). Never fails for the models of this SDK.
  virtual ze5::Result<Json> ToMap() const = 0;
  // One compact JSON object, keys in byte order.
  virtual ze5::Result<std::string> MarshalJSON() const = 0;
  // Reads the model from JSON text: the strict decoder for models with required keys, plain
  // decoding otherwise. On failure the model keeps what it held.
  virtual ze5::Status DecodeJSON(std::string_view text) = 0;
  // Reads the model from an already parsed value (what DecodeJSON does after parsing).
  virtual ze5::Status DecodeValue(const Json& value) = 0;
  // The model's type name, for error texts.
  virtual std::string_view TypeName() const = 0;
};

// The nil test of the models: no value at all, or a null reference, map or list. An empty but
// present list or map is not nil; every other value is not nil.
inline bool IsNil(std::nullptr_t) { return true; }
template <class T>
bool IsNil(const T* p) { return p == nullptr; }
template <class T>
bool IsNil(const std::shared_ptr<T>& p) { return p == nullptr; }
template <class T>
bool IsNil(const std::optional<T>& v) { return !v.has_value(); }
inline bool IsNil(const Json& v) { return v.is_null(); }
template <class T>
bool IsNil(const T&) { return false; }

// A field with a third state besides absent and present: explicitly null. Unset (no value, not
// set), null (no value, set) or a value (set).
template <class T>
class Nullable {
 public:
  Nullable() = default;
  // The wrapped value, or nullptr when unset or null.
  const T* Get() const { return value_ ? &*value_ : nullptr; }
  // A nullptr gives state null.
  void Set(const T* v) {
    if (v) value_ = *v;
    else value_.reset();
    isSet_ = true;
  }
  void Set(T v) {
    value_ = std::move(v);
    isSet_ = true;
  }
  bool IsSet() const { return isSet_; }
  void Unset() {
    value_.reset();
    isSet_ = false;
  }
  // JSON of the value, or null when there is none; an unset wrapper is also null.
  ze5::Result<std::string> MarshalJSON() const;
  // Marks the wrapper set first, then reads the value; JSON null gives state null. A failed read
  // leaves the wrapper set (its value unchanged).
  ze5::Status UnmarshalJSON(std::string_view text);
  ze5::Status UnmarshalValue(const Json& v);

 private:
  std::optional<T> value_;
  bool isSet_ = false;
};

// One element of a validation error's location: a 32-bit integer or a text.
struct LocationInner {
  std::optional<int32_t> Int32;
  std::optional<std::string> String;

  // The integer when present, else the text; with neither, an empty result and no error.
  ze5::Result<std::string> MarshalJSON() const;
  // Tries a 32-bit integer first, then a string; anything else fails with
  // "data failed to match schemas in anyOf(LocationInner)". JSON null leaves both absent.
  ze5::Status UnmarshalJSON(std::string_view text);
  ze5::Status UnmarshalValue(const Json& v);
  // The element as a JSON value (null when neither member is present).
  Json ToValue() const;
};

// Field decoding rules shared by the generated models. Each reads one JSON value into a field
// of its class; `where` names the field for the error text ("DatabaseCreate.size_gb").
namespace decoding {
ze5::Status WrongType(const Json& v, std::string_view where, std::string_view want);
// JSON null read into a plain value leaves it as it is (the field rules below handle null).
ze5::Status Read(const Json& v, std::string& out, std::string_view where);
ze5::Status Read(const Json& v, int32_t& out, std::string_view where);
ze5::Status Read(const Json& v, float& out, std::string_view where);
ze5::Status Read(const Json& v, bool& out, std::string_view where);
ze5::Status Read(const Json& v, Json& out, std::string_view where);
ze5::Status Read(const Json& v, JsonMap& out, std::string_view where);
ze5::Status Read(const Json& v, LocationInner& out, std::string_view where);
ze5::Status Read(const Json& v, MappedNullable& out, std::string_view where);
template <class T>
ze5::Status Read(const Json& v, std::vector<T>& out, std::string_view where) {
  if (!v.is_array()) return WrongType(v, where, "array");
  std::vector<T> items(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (auto st = Read(v[i], items[i], where); !st) return st;
  }
  out = std::move(items);
  return {};
}

// A required field: JSON null leaves the zero value.
template <class T>
ze5::Status Required(const Json& v, T& out, std::string_view where) {
  if (v.is_null()) return {};
  return Read(v, out, where);
}
// An optional field: JSON null makes it absent.
template <class T>
ze5::Status Optional(const Json& v, std::optional<T>& out, std::string_view where) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T value{};
  if (auto st = Read(v, value, where); !st) return st;
  out = std::move(value);
  return {};
}
template <class T>
ze5::Status NullableField(const Json& v, Nullable<T>& out, std::string_view) {
  return out.UnmarshalValue(v);
}

// The strict decoder's first two steps: the text must be an object (or null, read as an empty
// object) that holds every required key; a key with the value null counts as present.
ze5::Result<Json> ParseStrict(std::string_view text, std::initializer_list<std::string_view> required);
ze5::Status CheckRequired(const Json& obj, std::initializer_list<std::string_view> required);
// Refuses every top-level key that is not one of `known`.
ze5::Status RefuseUnknown(const Json& obj, std::initializer_list<std::string_view> known, std::string_view model);
}  // namespace decoding

// Value encoding shared by the generated models.
namespace encoding {
inline ze5::Status Write(std::string& out, const std::string& v) {
  AppendJSONString(out, v);
  return {};
}
inline ze5::Status Write(std::string& out, int32_t v) {
  out += std::to_string(v);
  return {};
}
inline ze5::Status Write(std::string& out, bool v) {
  out += v ? "true" : "false";
  return {};
}
inline ze5::Status Write(std::string& out, float v) { return AppendJSONFloat32(out, v); }
inline ze5::Status Write(std::string& out, const Json& v) { return AppendJSONValue(out, v); }
ze5::Status Write(std::string& out, const JsonMap& v);
ze5::Status Write(std::string& out, const LocationInner& v);
ze5::Status Write(std::string& out, const MappedNullable& v);
template <class T>
ze5::Status Write(std::string& out, const std::vector<T>& v) {
  out += '[';
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ',';
    if (auto st = Write(out, v[i]); !st) return st;
  }
  out += ']';
  return {};
}
template <class T>
ze5::Status Write(std::string& out, const std::optional<T>& v) {
  if (!v) {
    out += "null";
    return {};
  }
  return Write(out, *v);
}
template <class T>
ze5::Status Write(std::string& out, const Nullable<T>& v) {
  if (!v.Get()) {
    out += "null";
    return {};
  }
  return Write(out, *v.Get());
}

// Conversion of a field's value into the JSON value ToMap holds.
inline Json ToValue(const std::string& v) { return v; }
inline Json ToValue(int32_t v) { return v; }
inline Json ToValue(bool v) { return v; }
// A 32-bit float as the double of its shortest text, so 0.1f reads back as 0.1.
Json ToValue(float v);
inline Json ToValue(const Json& v) { return v; }
Json ToValue(const JsonMap& v);
inline Json ToValue(const LocationInner& v) { return v.ToValue(); }
Json ToValue(const MappedNullable& v);
template <class T>
Json ToValue(const std::vector<T>& v) {
  Json a = Json::array();
  for (const auto& e : v) a.push_back(ToValue(e));
  return a;
}
template <class T>
Json ToValue(const std::optional<T>& v) {
  return v ? ToValue(*v) : Json();
}
template <class T>
Json ToValue(const Nullable<T>& v) {
  return v.Get() ? ToValue(*v.Get()) : Json();
}
}  // namespace encoding

template <class T>
ze5::Result<std::string> Nullable<T>::MarshalJSON() const {
  std::string out;
  if (auto st = encoding::Write(out, *this); !st) return ze5::Fail(st.error());
  return out;
}

template <class T>
ze5::Status Nullable<T>::UnmarshalValue(const Json& v) {
  isSet_ = true;
  if (v.is_null()) {
    value_.reset();
    return {};
  }
  T value{};
  if (auto st = decoding::Read(v, value, "value"); !st) return st;
  value_ = std::move(value);
  return {};
}

template <class T>
ze5::Status Nullable<T>::UnmarshalJSON(std::string_view text) {
  isSet_ = true;
  auto parsed = ParseJSON(text, false);
  if (!parsed) return ze5::Fail(parsed.error());
  return UnmarshalValue(*parsed);
}

using NullableString = Nullable<std::string>;
using NullableInt32 = Nullable<int32_t>;

}  // namespace ze5api
