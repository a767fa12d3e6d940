// What the OpenStack proxy operations share (internal to the client) beyond opsupport.h: strict
// number fields, escaped path segments and queries, and the create / get / delete shapes.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "client/answer_shape.h"
#include "client/client.h"
#include "client/json.h"
#include "client/opsupport.h"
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
  if (auto st = OpenStack(ctx, "POST", collection, &body, IntoKey(envelope, out)); !st) {
    return Fail(st.error());
  }
  if (out.ID.empty()) return Fail(NoIDError(what));
  return out;
}

template <class T>
Result<T> Client::openstackGet(const Context& ctx, std::string_view collection, std::string_view id,
                               const char* envelope, const Shape& shape) const {
  if (auto st = RequireID(std::string(shape.what) + " id", id); !st) return Fail(st.error());
  T out;
  if (auto st = OpenStack(ctx, "GET", openstack::Seg(collection, id), nullptr,
                          IntoShaped(envelope, out, shape, std::string(id)));
      !st) {
    return Fail(st.error());
  }
  return out;
}

// The objects a filtered list answers, under its plural key.
template <class T>
Result<std::vector<T>> ListOf(const Client& c, const Context& ctx, std::string_view collection,
                              const QueryValues& query, const char* envelope) {
  std::vector<T> out;
  if (auto st = c.OpenStack(ctx, "GET", openstack::WithQuery(std::string(collection), query), nullptr,
                            IntoKey(envelope, out));
      !st) {
    return Fail(st.error());
  }
  return out;
}

}  // namespace ze5::client
