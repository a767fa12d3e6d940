// Turning parameter values into text: path parameters (parameterValueToString) and header or
// query parameters (parameterAddToHeaderOrQuery), which spread maps, lists and models into
// several pairs. Values of any kind are accepted; the kind decides the text.
#pragma once

#include <chrono>
#include <concepts>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

#include "sdk/runtime/configuration.h"
#include "sdk/runtime/json.h"
#include "sdk/runtime/model.h"
#include "sdk/runtime/text.h"

namespace ze5api {

using HeaderMap = std::map<std::string, std::string>;
// Query or form values: each key with its values in the order they were added.
using QueryValues = std::map<std::string, std::vector<std::string>>;

std::string selectHeaderContentType(const std::vector<std::string>& contentTypes);
std::string selectHeaderAccept(const std::vector<std::string>& accepts);

// A point in time in RFC 3339 form with up to nine fraction digits, in UTC ("Z").
std::string FormatRFC3339Nano(std::chrono::system_clock::time_point t);
// A float as a query value: the shortest text of its 32-bit value, exponent form when the
// exponent is below -4 or above 5.
inline std::string QueryFloatText(double v) { return FormatFloatG(static_cast<float>(v), true, 6); }

namespace detail {

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_map : std::false_type {};
template <class K, class V, class C, class A>
struct is_map<std::map<K, V, C, A>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_shared : std::false_type {};
template <class T>
struct is_shared<std::shared_ptr<T>> : std::true_type {};

using Pairs = std::vector<std::pair<std::string, std::string>>;

void JsonPairs(Pairs& out, const std::string& key, const Json& v, std::string_view style);

template <class T>
void CollectPairs(Pairs& out, const std::string& key, const T& v, std::string_view style) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, std::nullptr_t> || std::is_same_v<U, std::nullopt_t> ||
                std::is_same_v<U, std::monostate>) {
    out.emplace_back(key, "null");
  } else if constexpr (std::is_same_v<U, bool>) {
    out.emplace_back(key, v ? "true" : "false");
  } else if constexpr (std::is_integral_v<U>) {
    out.emplace_back(key, std::to_string(v));
  } else if constexpr (std::is_floating_point_v<U>) {
    out.emplace_back(key, QueryFloatText(static_cast<double>(v)));
  } else if constexpr (std::is_same_v<U, Json>) {  // before the text test: a Json converts to text
    JsonPairs(out, key, v, style);
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    out.emplace_back(key, std::string(std::string_view(v)));
  } else if constexpr (std::is_base_of_v<MappedNullable, U>) {
    auto m = v.ToMap();
    if (m) JsonPairs(out, key, *m, style);  // a model whose map fails adds nothing
  } else if constexpr (std::is_pointer_v<U> || is_shared<U>::value || is_optional<U>::value) {
    if (!v) out.emplace_back(key, "null");
    else CollectPairs(out, key, *v, style);
  } else if constexpr (is_map<U>::value) {
    for (const auto& [k, e] : v) CollectPairs(out, key + "[" + TextOf(k) + "]", e, style);
  } else if constexpr (is_vector<U>::value) {
    for (std::size_t i = 0; i < v.size(); ++i) {
      CollectPairs(out, style == "deepObject" ? key + "[" + std::to_string(i) + "]" : key, v[i], style);
    }
  } else if constexpr (std::is_same_v<U, std::chrono::system_clock::time_point>) {
    out.emplace_back(key, FormatRFC3339Nano(v));
  } else {
    out.emplace_back(key, TypeNameOf(typeid(U)) + " value");
  }
}

void AddPairs(HeaderMap& headers, const Pairs& pairs, std::string_view collectionType);
void AddPairs(QueryValues& query, const Pairs& pairs, std::string_view collectionType);

}  // namespace detail

// Adds one parameter to a header map (the text replaces an earlier value) or a query
// collection (the text is appended; with collectionType "csv" it is joined to the key's first
// value with ","). Any other kind of collection is left unchanged.
template <class Collection, class T>
void parameterAddToHeaderOrQuery(Collection& collection, std::string_view key, const T& value,
                                 std::string_view style, std::string_view collectionType) {
  if constexpr (std::is_same_v<Collection, HeaderMap> || std::is_same_v<Collection, QueryValues>) {
    detail::Pairs pairs;
    detail::CollectPairs(pairs, std::string(key), value, style);
    detail::AddPairs(collection, pairs, collectionType);
  } else {
    (void)collection, (void)key, (void)value, (void)style, (void)collectionType;
  }
}

// The text of one path parameter: a plain value in its default text form; through a reference
// only a model is read, as the text of the entry `key` of its ToMap (any other reference, or a
// failing ToMap, gives the empty text).
template <class T>
std::string parameterValueToString(const T& value, std::string_view key) {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_pointer_v<U> || detail::is_shared<U>::value) {
    using P = std::remove_cvref_t<decltype(*value)>;
    if constexpr (std::is_base_of_v<MappedNullable, P>) {
      if (!value) return "";
      auto m = value->ToMap();
      if (!m || !m->is_object()) return "";
      auto it = m->find(std::string(key));
      return it == m->end() ? "<nil>" : TextOf(*it);
    } else {
      return "";
    }
  } else {
    return TextOf(value);
  }
}

}  // namespace ze5api
