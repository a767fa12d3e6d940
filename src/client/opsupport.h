// Small pieces the platform operations share: refusing an empty path identifier, decoding an
// answer's envelope key, optional fields, and telling a missing object from a failure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "client/client.h"
#include "client/error.h"
#include "client/json.h"

namespace ze5::client {

// An empty identifier would turn a request for one object into one for its whole collection
// (a DELETE of /v1/nat-gateways/ instead of one gateway), so it is refused before sending.
inline Status RequireID(std::string_view param, std::string_view value) {
  if (value.empty()) return Fail(std::string(param) + " must not be empty");
  return {};
}

// A create that succeeded without naming the new object leaves the caller nothing to manage it
// by; that is a failure, not an empty record. The platform did take the request, so it is marked
// as an answer that could not be read: the object may exist.
inline Err NoIDError(std::string_view what) {
  return Err::With(std::string(what) + " created but the platform returned no id", UndecodedAnswer{});
}

// A key holding none when absent or null.
template <class T>
void OptField(const Json& j, const char* key, std::optional<T>& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) {
    out.reset();
    return;
  }
  try {
    CheckInteger<T>(*it);
    out = it->template get<T>();
  } catch (const nlohmann::json::type_error& e) {
    ThrowAt(key, e, *it);
  }
}

template <class T>
struct IsVector : std::false_type {};
template <class E, class A>
struct IsVector<std::vector<E, A>> : std::true_type {};

// The value under an answer's envelope key; an answer without the key leaves it empty.
//
// A list ({"images": [...]}) is decoded element by element as the parser completes each one, and
// each element's JSON tree is dropped at once: a tree of the whole answer costs some ten times the
// answer's size (a 31 MiB list of 212,000 images: hundreds of MiB), the records alone a few times.
template <class T>
Decoder IntoKey(const char* key, T& out) {
  return [key, &out](std::string_view body) -> Status {
    if (BlankText(body)) return {};
    try {
      T v{};
      Json::parser_callback_t keep_all = nullptr;
      std::string top;  // the top-level key being parsed
      Json::parser_callback_t one_by_one = [&](int depth, Json::parse_event_t ev, Json& parsed) {
        if constexpr (IsVector<T>::value) {
          if (depth == 1 && ev == Json::parse_event_t::key) top = parsed.template get<std::string>();
          const bool element_done = ev == Json::parse_event_t::object_end || ev == Json::parse_event_t::array_end ||
                                    ev == Json::parse_event_t::value;
          if (depth == 2 && element_done && top == key) {
            CheckInteger<typename T::value_type>(parsed);
            v.push_back(parsed.template get<typename T::value_type>());
            return false;  // decoded: not kept in the tree
          }
        }
        return true;
      };
      Json j = Json::parse(body, IsVector<T>::value ? one_by_one : keep_all);
      RequireObject(j, key);
      if constexpr (IsVector<T>::value) {
        // An envelope key that is not a list (or null) fails as it would have.
        if (auto it = j.find(key); it != j.end() && !it->is_null() && !it->is_array()) Field(j, key, v);
        // The key may occur twice: the last occurrence wins, as for any key.
        if (auto it = j.find(key); it == j.end() || it->is_null()) v.clear();
      } else {
        Field(j, key, v);
      }
      out = std::move(v);
      return {};
    } catch (const nlohmann::json::exception& e) {
      return Fail(DecodeErrorText(e));
    }
  };
}

}  // namespace ze5::client
