/*
 * Turns JSON text into typed values and back. Decoding parses the whole text first, then FromJSON
 * walks the JSON tree and the expected type together, extending the path as it descends, and the
 * first mismatch ends the walk with an error at that path. Encoding builds a JSON tree with
 * ToJSON, again led by the type, and prints it. A dynamic place is wrapped in an object with
 * "type" and "value" in both directions, so the two walks have to change together.
 */
#include "framework/json_state.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "common/text.h"

namespace tf {

namespace {

using json = nlohmann::json;
using Decoded = std::expected<Value, DecodeError>;

// The result converts to any std::expected with this error type, so both the recursive decoder and
// the public function can return it directly.
std::unexpected<DecodeError> Fail(const Path& path, std::string message) {
  return std::unexpected(DecodeError{path, std::move(message)});
}

// The root counts as depth 0, so a value at depth 64 is still accepted and one at depth 65 is
// refused.
constexpr int kMaxDepth = 64;

// Whether `j` nests deeper than `limit`, found without recursion: a dynamic value's type text is
// the sender's, and printing it back (which recurses) must not meet a hundred thousand levels.
bool NestsDeeperThan(const json& j, int limit) {
  // The pending nodes sit on the heap with their depths, so deep input costs memory and not call
  // stack.
  std::vector<std::pair<const json*, int>> todo{{&j, 0}};
  while (!todo.empty()) {
    const auto [node, depth] = todo.back();
    todo.pop_back();
    // With limit 1, [[7]] has the outer array at 0, the inner one at 1 and the number at 2, so the
    // answer is true.
    if (depth > limit) return true;
    // The check is needed: iterating over a JSON primitive yields the primitive itself, so a plain
    // number would push itself again and again until it passed the limit.
    if (node->is_structured())
      for (const json& child : *node) todo.emplace_back(&child, depth + 1);
  }
  return false;
}

// The type decides which JSON forms are acceptable. The path is used just for error messages,
// while depth bounds the recursion.
Decoded FromJSON(const json& j, const Type& t, const Path& path, int depth) {
  if (depth > kMaxDepth) return Fail(path, "value is nested too deeply");
  // Comes before the switch because null is valid for each type, including a dynamic one, where it
  // needs no "type" and "value" wrapper.
  if (j.is_null()) return Value::Null(t);
  switch (t.kind()) {
    case Kind::String:
      if (j.is_string()) return Value::String(j.get<std::string>());
      // Older state may hold a primitive in another kind; the host converts these the same way.
      if (j.is_boolean()) return Value::String(j.get<bool>() ? "true" : "false");
      // 42 becomes "42". A float is refused, since its original spelling is lost in parsing: 1.50
      // would come back as 1.5.
      if (j.is_number_integer()) return Value::String(j.dump());
      return Fail(path, "a string is required");
    case Kind::Number:
      // Must come before the is_number_integer test, which is true for unsigned numbers too. There
      // 9223372036854775808 would wrap to a negative number instead of being reported.
      if (j.is_number_unsigned()) {
        const auto u = j.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          return Fail(path, "the number " + j.dump() + " is out of the range of a 64-bit integer");
        return Value::Number(static_cast<std::int64_t>(u));
      }
      if (j.is_number_integer()) return Value::Number(j.get<std::int64_t>());
      if (j.is_number_float()) {
        const double d = j.get<double>();
        // 3.0 and 1e3 are parsed as floats but are whole, so they pass as 3 and 1000; 2.5 is
        // refused.
        if (std::trunc(d) != d) return Fail(path, "the number " + j.dump() + " has a fractional part; a whole number is required");
        // The bounds are 2^63 and -2^63, both exact as doubles. The upper one is excluded because
        // the largest 64-bit integer is 2^63 - 1, the lower one is allowed because it fits.
        // Casting a double outside this range would be undefined behaviour.
        if (d >= 9223372036854775808.0 || d < -9223372036854775808.0)
          return Fail(path, "the number " + j.dump() + " is out of the range of a 64-bit integer");
        return Value::Number(static_cast<std::int64_t>(d));
      }
      if (j.is_string()) {
        // A decimal text, as the msgpack form allows.
        const std::string s = j.get<std::string>();
        std::size_t used = 0;
        long long n = 0;
        try {
          // Throws when there are no leading digits, as in "abc", and when the number overflows;
          // both end in the same error.
          n = std::stoll(s, &used, 10);
        } catch (...) {
          return Fail(path, ze5::QuoteBounded(s) + " is not a whole 64-bit number");
        }
        // stoll stops at the first character it cannot use: "12abc" gives 12 with used at 2, and
        // the length of 5 shows the rest was not a number.
        if (used != s.size()) return Fail(path, ze5::QuoteBounded(s) + " is not a whole 64-bit number");
        return Value::Number(n);
      }
      return Fail(path, "a number is required");
    case Kind::Bool:
      if (j.is_boolean()) return Value::Bool(j.get<bool>());
      if (j.is_string() && (j.get_ref<const std::string&>() == "true" || j.get_ref<const std::string&>() == "false"))
        return Value::Bool(j.get_ref<const std::string&>() == "true");
      return Fail(path, "a bool is required");
    case Kind::List:
    case Kind::Set: {
      if (!j.is_array()) return Fail(path, std::string("a ") + (t.kind() == Kind::List ? "list" : "set") + " is required");
      std::vector<Value> elems;
      elems.reserve(j.size());
      std::int64_t i = 0;
      for (const json& e : j) {
        // Set elements have no index to name, so their errors carry the path of the set itself.
        auto v = FromJSON(e, t.Elem(), t.kind() == Kind::List ? path.AtListIndex(i++) : path, depth + 1);
        if (!v) return v;
        elems.push_back(std::move(*v));
      }
      return t.kind() == Kind::List ? Value::List(t.Elem(), std::move(elems)) : Value::Set(t.Elem(), std::move(elems));
    }
    case Kind::Map: {
      if (!j.is_object()) return Fail(path, "a map is required");
      std::vector<std::pair<std::string, Value>> entries;
      // The JSON object has already reduced repeated keys to one entry, so the keys collected here
      // are unique.
      for (const auto& [k, e] : j.items()) {
        auto v = FromJSON(e, t.Elem(), path.AtMapKey(k), depth + 1);
        if (!v) return v;
        entries.emplace_back(k, std::move(*v));
      }
      return Value::Map(t.Elem(), std::move(entries));
    }
    case Kind::Object: {
      if (!j.is_object()) return Fail(path, "an object is required");
      const auto& attrs = t.Attributes();
      std::vector<Value> values;
      values.reserve(attrs.size());
      for (const auto& [name, at] : attrs) {
        // The lookup goes from type to JSON, which puts the values in attribute order as the
        // object needs. With attributes a and b, {"b":1,"c":2} gives null for a, 1 for b, and c is
        // never looked at.
        auto it = j.find(name);
        if (it == j.end()) {
          values.push_back(Value::Null(at));
          continue;
        }
        auto v = FromJSON(*it, at, path.AtName(name), depth + 1);
        if (!v) return v;
        values.push_back(std::move(*v));
      }
      return Value::Object(t, std::move(values));
    }
    case Kind::Dynamic: {
      // Both keys are checked first because operator[] on a const JSON object requires the key to
      // exist.
      if (!j.is_object() || !j.contains("type") || !j.contains("value"))
        return Fail(path, "a dynamic value needs \"type\" and \"value\"");
      if (NestsDeeperThan(j["type"], kMaxDepth)) return Fail(path, "invalid dynamic type: type is nested too deeply");
      auto type = Type::FromJSON(j["type"].dump());
      if (!type) return Fail(path, "invalid dynamic type: " + type.error().text());
      // The result has the type named in the data, not the dynamic type. Passing depth + 1 makes a
      // chain of dynamic values within dynamic values count towards the limit.
      return FromJSON(j["value"], *type, path, depth + 1);
    }
    case Kind::Invalid: break;
  }
  return Fail(path, "no type to decode into");
}

// The type t is passed beside the value because they can differ: in a dynamic place the value has
// a concrete type, and just t tells that the wrapper is needed.
json ToJSON(const Value& v, const Type& t) {
  // Null and unknown values both become JSON null. This has to precede the switch, whose accessors
  // read an actual value.
  if (!v.IsKnown()) return nullptr;
  switch (t.kind()) {
    case Kind::String: return v.AsString();
    case Kind::Number: return v.AsNumber();
    case Kind::Bool: return v.AsBool();
    case Kind::List:
    case Kind::Set: {
      json a = json::array();
      for (const Value& e : v.Elements()) a.push_back(ToJSON(e, t.Elem()));
      return a;
    }
    case Kind::Map: {
      json o = json::object();
      for (std::size_t i = 0; i < v.Length(); ++i) o[v.Keys()[i]] = ToJSON(v.Elements()[i], t.Elem());
      return o;
    }
    case Kind::Object: {
      json o = json::object();
      const auto& attrs = t.Attributes();
      // The double bound keeps the index valid in both lists; attributes beyond the value's length
      // are left out of the output.
      for (std::size_t i = 0; i < attrs.size() && i < v.Length(); ++i)
        o[attrs[i].first] = ToJSON(v.Elements()[i], attrs[i].second);
      return o;
    }
    // The type's text is parsed again so that it is embedded as JSON and not as a quoted string.
    // The inner call uses the value's own type, which leads to its ordinary form.
    case Kind::Dynamic: return json{{"type", json::parse(v.type().JSON())}, {"value", ToJSON(v, v.type())}};
    case Kind::Invalid: break;
  }
  return nullptr;
}

}  // namespace

// Empty or malformed text gives an error at the root path instead of an exception. The text null
// is valid and gives a null value of type t.
std::expected<Value, DecodeError> DecodeJSONState(std::string_view text, const Type& t) {
  json j = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return Fail(Path(), "the state is not valid JSON");
  return FromJSON(j, t, Path(), 0);
}

std::string EncodeJSONState(const Value& v, const Type& t) {
  // -1 prints everything on one line. The replace handler puts U+FFFD in place of invalid UTF-8,
  // where the default handler would throw.
  return ToJSON(v, t).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace tf
