/*
 * Moves model fields between JSON and C++ values. The decoding functions check a value's kind
 * before storing it and name the field in the error; ParseStrict and RefuseUnknown check the
 * object as a whole. The encoding functions append text or build JSON values for ToMap.
 * LocationInner holds an integer or a string, and its integer takes precedence whenever it is
 * written out.
 */
#include "sdk/runtime/model.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace ze5api {

namespace decoding {

// Only numbers have their value quoted in the message, as in "number 1.5"; for other kinds just
// the kind is named.
ze5::Status WrongType(const Json& v, std::string_view where, std::string_view want) {
  std::string what = JSONKind(v);
  if (v.is_number()) what += " " + v.dump();
  return ze5::Fail("json: cannot unmarshal " + what + " into field " + std::string(where) + " of type " +
                   std::string(want));
}

ze5::Status Read(const Json& v, std::string& out, std::string_view where) {
  if (v.is_null()) return {};
  if (!v.is_string()) return WrongType(v, where, "string");
  out = v.get<std::string>();
  return {};
}

// Only values parsed as integers are accepted: 3.0 is a float to the parser and fails, although it
// is a whole number.
ze5::Status Read(const Json& v, int32_t& out, std::string_view where) {
  if (v.is_null()) return {};
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max()) {
      out = static_cast<int32_t>(n);
      return {};
    }
  } else if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<int32_t>::max())) {
      out = static_cast<int32_t>(n);
      return {};
    }
  }
  return WrongType(v, where, "int32");
}

ze5::Status Read(const Json& v, float& out, std::string_view where) {
  if (v.is_null()) return {};
  if (!v.is_number()) return WrongType(v, where, "float32");
  const double d = v.get<double>();
  // The range is checked before the cast, because converting a double beyond the float range is
  // undefined behaviour. 1e39 fails here.
  if (!std::isfinite(d) || std::fabs(d) > static_cast<double>(FLT_MAX)) return WrongType(v, where, "float32");
  out = static_cast<float>(d);
  return {};
}

ze5::Status Read(const Json& v, bool& out, std::string_view where) {
  if (v.is_null()) return {};
  if (!v.is_boolean()) return WrongType(v, where, "bool");
  out = v.get<bool>();
  return {};
}

// Unlike the typed overloads, null is stored here, since an untyped field can hold it. No kind is
// refused, so `where` is not needed.
ze5::Status Read(const Json& v, Json& out, std::string_view) {
  out = v;
  NumbersToDoubles(out);
  return {};
}

ze5::Status Read(const Json& v, JsonMap& out, std::string_view where) {
  if (v.is_null()) return {};
  if (!v.is_object()) return WrongType(v, where, "map[string]interface {}");
  JsonMap m;
  for (const auto& [k, e] : v.items()) {
    Json value = e;
    NumbersToDoubles(value);
    m.emplace(k, std::move(value));
  }
  // The map is built apart and then moved in, so entries that `out` held before are replaced
  // rather than merged.
  out = std::move(m);
  return {};
}

ze5::Status Read(const Json& v, LocationInner& out, std::string_view) { return out.UnmarshalValue(v); }

ze5::Status Read(const Json& v, MappedNullable& out, std::string_view) { return out.DecodeValue(v); }

// Stops at the first missing key in the order of `required`, so that order decides which one the
// error names.
ze5::Status CheckRequired(const Json& obj, std::initializer_list<std::string_view> required) {
  for (std::string_view key : required) {
    if (!obj.contains(key)) return ze5::Fail("no value given for required property " + std::string(key));
  }
  return {};
}

ze5::Result<Json> ParseStrict(std::string_view text, std::initializer_list<std::string_view> required) {
  auto parsed = ParseJSON(text, false);
  if (!parsed) return ze5::Fail(parsed.error());
  Json obj = std::move(*parsed);
  // Null becomes an empty object before the kind check, so it fails only if some key is required.
  if (obj.is_null()) obj = Json::object();
  if (!obj.is_object()) {
    return ze5::Fail("json: cannot unmarshal " + JSONKind(obj) + " into a value of type map[string]interface {}");
  }
  if (auto st = CheckRequired(obj, required); !st) return ze5::Fail(st.error());
  return obj;
}

// Only the first unknown key is reported; keys inside nested objects are not looked at.
ze5::Status RefuseUnknown(const Json& obj, std::initializer_list<std::string_view> known, std::string_view model) {
  for (const auto& [k, e] : obj.items()) {
    bool found = false;
    for (std::string_view name : known) found = found || name == k;
    if (!found) return ze5::Fail("json: unknown field \"" + k + "\" in " + std::string(model));
  }
  return {};
}

}  // namespace decoding

namespace encoding {

ze5::Status Write(std::string& out, const JsonMap& v) {
  out += '{';
  bool first = true;
  // JsonMap is an ordered map, which is what puts the keys in byte order.
  for (const auto& [k, e] : v) {
    if (!first) out += ',';
    first = false;
    AppendJSONString(out, k);
    out += ':';
    if (auto st = AppendJSONValue(out, e); !st) return st;
  }
  out += '}';
  return {};
}

ze5::Status Write(std::string& out, const LocationInner& v) {
  auto text = v.MarshalJSON();
  if (!text) return ze5::Fail(text.error());
  // An element with neither member has no JSON form; an empty text would break the document.
  if (text->empty()) {
    return ze5::Fail("json: error calling MarshalJSON for type *ze5api.LocationInner: unexpected end of JSON input");
  }
  out += *text;
  return {};
}

ze5::Status Write(std::string& out, const MappedNullable& v) {
  auto text = v.MarshalJSON();
  if (!text) return ze5::Fail(text.error());
  out += *text;
  return {};
}

Json ToValue(float v) {
  // Non-finite values skip the text round trip and are stored as they are; AppendJSONFloat64
  // refuses them if the value is later encoded.
  if (!std::isfinite(v)) return static_cast<double>(v);
  // 0.1f becomes the text "0.1" and then the double 0.1, where a plain cast would give
  // 0.10000000149011612. The limit of 100 lies above a float's largest exponent, 38, so large
  // values are spelled out plainly.
  return std::stod(FormatFloatG(v, true, 100));
}

Json ToValue(const JsonMap& v) {
  Json o = Json::object();
  for (const auto& [k, e] : v) o[k] = e;
  return o;
}

Json ToValue(const MappedNullable& v) {
  // A failed ToMap turns into JSON null here, and its error is not passed on.
  auto m = v.ToMap();
  return m ? *m : Json();
}

}  // namespace encoding

ze5::Result<std::string> LocationInner::MarshalJSON() const {
  if (Int32) return std::to_string(*Int32);
  if (String) {
    std::string out;
    AppendJSONString(out, *String);
    return out;
  }
  // Write for LocationInner tests for this empty text and turns it into an error.
  return std::string();
}

ze5::Status LocationInner::UnmarshalValue(const Json& v) {
  // An integer first: JSON null also ends here, with both members absent.
  if (v.is_null()) {
    Int32.reset();
    return {};
  }
  int32_t n = 0;
  // The error from Read is dropped, as a failed integer attempt only means that the next form is
  // tried.
  if ((v.is_number_integer() || v.is_number_unsigned()) && decoding::Read(v, n, "LocationInner")) {
    Int32 = n;
    return {};
  }
  // Integers outside 32 bits also get here: 3000000000 is not a string either, so both members are
  // cleared and the anyOf error is returned.
  Int32.reset();
  if (v.is_string()) {
    String = v.get<std::string>();
    return {};
  }
  String.reset();
  return ze5::Fail("data failed to match schemas in anyOf(LocationInner)");
}

ze5::Status LocationInner::UnmarshalJSON(std::string_view text) {
  auto parsed = ParseJSON(text, false);
  // Malformed text clears both members and gives the same anyOf error as a wrong kind, without the
  // parser's message.
  if (!parsed) {
    Int32.reset();
    String.reset();
    return ze5::Fail("data failed to match schemas in anyOf(LocationInner)");
  }
  return UnmarshalValue(*parsed);
}

// Uses the same precedence as MarshalJSON, so a model's map and its JSON text agree on which
// member counts.
Json LocationInner::ToValue() const {
  if (Int32) return *Int32;
  if (String) return *String;
  return Json();
}

}  // namespace ze5api
