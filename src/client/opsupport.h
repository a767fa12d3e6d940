// Small pieces the platform operations share: refusing an empty path identifier, decoding an
// answer's envelope key, optional fields, and telling a missing object from a failure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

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
  CheckInteger<T>(*it);
  out = it->template get<T>();
}

// The value under an answer's envelope key; an answer without the key leaves it empty.
template <class T>
Decoder IntoKey(const char* key, T& out) {
  return [key, &out](std::string_view body) -> Status {
    try {
      Json j = Json::parse(body);
      RequireObject(j, key);
      T v{};
      Field(j, key, v);
      out = std::move(v);
      return {};
    } catch (const nlohmann::json::exception& e) {
      return Fail(DecodeErrorText(e));
    }
  };
}

}  // namespace ze5::client
