// The default text form of values, used where an error text shows a value: the validation
// details of a 422 answer, path parameters read from a model, "%v" in reported errors.
#pragma once

#include <concepts>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "sdk/runtime/json.h"
#include "sdk/runtime/model.h"

namespace ze5api {

// Floats as "%v" writes them: shortest text, exponent form below 1e-4 and from 1e21 on.
inline std::string TextOf(double v) { return FormatFloatG(v, false, 21); }
inline std::string TextOf(float v) { return FormatFloatG(v, true, 21); }
inline std::string TextOf(bool v) { return v ? "true" : "false"; }
inline std::string TextOf(std::string_view v) { return std::string(v); }
inline std::string TextOf(const std::string& v) { return v; }
inline std::string TextOf(const char* v) { return v ? std::string(v) : "<nil>"; }
template <std::integral T>
  requires(!std::same_as<T, bool>)
std::string TextOf(T v) { return std::to_string(v); }
std::string TextOf(const Json& v);
inline std::string TextOf(const LocationInner& v) {
  if (v.Int32) return std::to_string(*v.Int32);
  if (v.String) return *v.String;
  return "{<nil> <nil>}";
}
template <class T>
  requires requires(const T& t) { t.TextForm(); }
std::string TextOf(const T& v) { return v.TextForm(); }
template <class T>
std::string TextOf(const std::vector<T>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ' ';
    out += TextOf(v[i]);
  }
  return out + "]";
}
template <class V>
std::string TextOf(const std::map<std::string, V>& v) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [k, e] : v) {
    if (!first) out += ' ';
    first = false;
    out += k + ":" + TextOf(e);
  }
  return out + "]";
}
template <class T>
std::string TextOf(const std::optional<T>& v) {
  if (v) return TextOf(*v);
  // An absent list or map prints as an empty one.
  if constexpr (requires { typename T::value_type; } && !std::is_same_v<T, std::string>) {
    return TextOf(T{});
  } else {
    return "<nil>";
  }
}
template <class T>
std::string TextOf(const Nullable<T>& v) {
  return v.Get() ? TextOf(*v.Get()) : "<nil>";
}

}  // namespace ze5api
