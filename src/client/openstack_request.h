// What the OpenStack proxy operations share (internal to the client): strict number fields,
// envelope decoders, path segments that must not be empty, and the check that a create's
// answer names the new object.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "client/client.h"
#include "client/json.h"
#include "client/url.h"

namespace ze5::client::openstack {

// The platform's numbers decode as Go's would into an int64: an integer in range only (a
// fraction, a boolean or an out-of-range value is an error, never a silent conversion).
inline std::int64_t StrictInt64(const Json& v, const char* key) {
  if (v.is_number_integer() &&
      !(v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
    return v.get<std::int64_t>();
  }
  throw nlohmann::json::type_error::create(
      302, std::string("cannot decode ") + (v.is_number() ? "number " + v.dump() : std::string(v.type_name())) +
               " into the 64-bit integer field \"" + key + "\"",
      &v);
}

inline void IntField(const Json& j, const char* key, std::int64_t& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  out = StrictInt64(*it, key);
}

inline void IntField(const Json& j, const char* key, std::optional<std::int64_t>& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  out = StrictInt64(*it, key);
}

// Decodes the record under an answer's envelope key; an answer without the key (or JSON null)
// gives an empty record, an answer that is no object fails.
template <class T>
Decoder IntoEnvelope(const char* key, T& out) {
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

// An empty identifier would turn a request for one object into one for its whole collection
// (a DELETE of ".../servers/" for instance), so it is refused before anything is sent.
inline Status RequireID(std::string_view value, std::string_view parameter) {
  if (value.empty()) return Fail(std::string(parameter) + " must not be empty");
  return {};
}

// A create that reports success without an id leaves the caller nothing to track or delete.
inline Status RequireCreatedID(std::string_view id, std::string_view what) {
  if (id.empty()) return Fail(std::string(what) + " created but the platform returned no id");
  return {};
}

// "<prefix>/<escaped segment>".
inline std::string Seg(std::string_view prefix, std::string_view id) {
  return std::string(prefix) + "/" + PathEscape(id);
}

// The path with "?" and the encoded query when the query holds a key.
std::string WithQuery(std::string path, const QueryValues& query);

}  // namespace ze5::client::openstack

namespace ze5::client {

template <class T>
Result<T> Client::openstackCreate(const Context& ctx, std::string_view collection, const Json& body,
                                  const char* envelope, std::string_view what) const {
  T out;
  if (auto st = OpenStack(ctx, "POST", collection, &body, openstack::IntoEnvelope(envelope, out)); !st) {
    return Fail(st.error());
  }
  if (auto st = openstack::RequireCreatedID(out.ID, what); !st) return Fail(st.error());
  return out;
}

template <class T>
Result<T> Client::openstackGet(const Context& ctx, std::string_view collection, std::string_view id,
                               const char* envelope, std::string_view what) const {
  if (auto st = openstack::RequireID(id, std::string(what) + " id"); !st) return Fail(st.error());
  T out;
  if (auto st = OpenStack(ctx, "GET", openstack::Seg(collection, id), nullptr, openstack::IntoEnvelope(envelope, out));
      !st) {
    return Fail(st.error());
  }
  return out;
}

}  // namespace ze5::client
