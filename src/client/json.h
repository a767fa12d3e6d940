// JSON helpers for the platform records: a listed key that is absent or null leaves its field
// empty, unknown keys are ignored, a value of the wrong kind fails the decoding.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace ze5::client {

using Json = nlohmann::json;
// For request records whose keys must go out in the order of their fields (json sorts them).
using OrderedJson = nlohmann::ordered_json;

// The JSON library would turn 1.5 into 1 and true into 1 for an integer field; the platform's
// own decoder refuses both, and so do we. A whole number written as a float (2.0) is taken:
// answers that went through the SDK's untyped values hold every number as a double.
template <class T>
void CheckInteger(const Json& v) {
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    bool fits = false;
    if (v.is_number_unsigned()) {
      fits = std::in_range<T>(v.template get<std::uint64_t>());
    } else if (v.is_number_integer()) {
      fits = std::in_range<T>(v.template get<std::int64_t>());
    } else if (v.is_number_float()) {
      // Both bounds are powers of two, which a double holds exactly.
      const double d = v.template get<double>();
      fits = std::trunc(d) == d && d >= static_cast<double>(std::numeric_limits<T>::min()) &&
             d < std::ldexp(1.0, std::numeric_limits<T>::digits);
    }
    if (!fits) {
      throw nlohmann::json::type_error::create(
          302, "cannot decode " + (v.is_number() ? v.dump() : std::string(v.type_name())) + " into an integer field",
          &v);
    }
  }
}

// A decoding error of the value under `key`, with the key in front ("\"size\": type must be
// number, but is string"), so that a value of the wrong kind names its field; nested records add
// their own keys in front.
[[noreturn]] inline void ThrowAt(const char* key, const nlohmann::json::type_error& e, const Json& v) {
  std::string_view what = e.what();
  if (what.starts_with("[json.exception.")) {
    if (const auto end = what.find("] "); end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  throw nlohmann::json::type_error::create(302, "\"" + std::string(key) + "\": " + std::string(what), &v);
}

template <class T>
void Field(const Json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  try {
    CheckInteger<T>(*it);
    out = it->template get<T>();
  } catch (const nlohmann::json::type_error& e) {
    ThrowAt(key, e, *it);
  }
}

// Records decode only from an object (or null, which leaves them empty).
inline void RequireObject(const Json& j, const char* type) {
  if (!j.is_object() && !j.is_null()) {
    throw nlohmann::json::type_error::create(302, std::string("cannot decode ") + j.type_name() + " into " + type, &j);
  }
}

// Whether an answer's body holds nothing but white space: a success without an answer.
inline bool BlankText(std::string_view s) { return s.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos; }

// Compact JSON text with "<", ">", "&", U+2028 and U+2029 escaped, as the platform's own
// encoder writes it. Fails on text that is not valid UTF-8.
Result<std::string> EncodeJSON(const Json& v);
Result<std::string> EncodeJSON(const OrderedJson& v);

// The decoder's message, bounded: nlohmann quotes the offending token, which may be the whole body.
std::string DecodeErrorText(const nlohmann::json::exception& e);

// Parses and decodes into T; the error carries the decoder's text. `out` changes only on success.
template <class T>
Status DecodeJSON(std::string_view body, T& out) {
  try {
    Json j = Json::parse(body);
    T v{};
    j.get_to(v);
    out = std::move(v);
    return {};
  } catch (const nlohmann::json::exception& e) {
    return Fail(DecodeErrorText(e));
  }
}

// Encodes `from` as JSON and decodes those bytes into `to` (keys `to` does not declare are
// ignored); either step's error is returned as it is. An untyped JSON value (what the SDK's
// answers are) is decoded from as it is: its text would parse back into the same value, and
// going through the text would hold the answer twice more.
template <class From, class To>
Status remarshal(const From& from, To& to) {
  if constexpr (std::is_same_v<From, Json>) {
    try {
      To v{};
      from.get_to(v);
      to = std::move(v);
      return {};
    } catch (const nlohmann::json::exception& e) {
      return Fail(DecodeErrorText(e));
    }
  } else {
    std::string text;
    try {
      text = Json(from).dump();
    } catch (const nlohmann::json::exception& e) {
      return Fail(DecodeErrorText(e));
    }
    return DecodeJSON(text, to);
  }
}

}  // namespace ze5::client
