/*
 * Creates, reads and deletes key-manager secrets through the client's OpenStack call and decodes
 * the answers into Secret. The service knows a secret by a reference, so both the create and the
 * read cut the id out of it with secretIDFromRef. A create is therefore two requests: a POST that
 * yields the reference, then a SecretGet for the full record.
 */
#include "client/keymanager.h"

#include <map>

#include "client/answer_shape.h"
#include "client/client.h"
#include "client/error.h"
#include "client/opsupport.h"
#include "client/url.h"

namespace ze5::client {

namespace {

constexpr const char* kSecrets = "key-manager/v1/secrets";

// The service names a secret by its reference, not by an id key: the name and status are what
// the resource reads back.
constexpr Need kSecretNeeds[] = {{"name", Kind::Text}, {"status", Kind::Text}};
constexpr Shape kSecretShape{"secret", "", kSecretNeeds};

}  // namespace

void from_json(const Json& j, Secret& v) {
  RequireObject(j, "Secret");
  Field(j, "secret_ref", v.SecretRef);
  Field(j, "name", v.Name);
  Field(j, "status", v.Status);
  Field(j, "secret_type", v.SecretType);
  Field(j, "created", v.Created);
  Field(j, "expiration", v.Expiration);
  // Only the "default" entry of the map is kept; without one, ContentType stays as it was.
  std::map<std::string, std::string> types;
  Field(j, "content_types", types);
  if (auto it = types.find("default"); it != types.end()) v.ContentType = it->second;
}

// For "v1/secrets/ab12/" the trailing slash goes first, then the text after the last one gives
// "ab12". Without that trimming the result would be empty. A bare "ab12" comes back unchanged, and
// "//" gives "", which both callers check for.
std::string secretIDFromRef(std::string_view ref) {
  std::string s = TrimSpace(ref);
  while (!s.empty() && s.back() == '/') s.pop_back();
  auto slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

Result<Secret> Client::SecretCreate(const Context& ctx, std::string_view name, std::string_view payload,
                                    std::string_view contentType) const {
  const Json body = {{"name", name},
                     {"payload", payload},
                     {"payload_content_type", contentType.empty() ? std::string_view("text/plain") : contentType},
                     {"secret_type", "opaque"}};
  std::string ref;
  if (auto s = OpenStack(ctx, "POST", kSecrets, &body, IntoKey("secret_ref", ref)); !s) return Fail(s.error());
  const std::string id = secretIDFromRef(ref);
  // Without an id the new secret could be neither read nor deleted, so this is an error although
  // the POST went through.
  if (id.empty()) return Fail(NoIDError("secret"));
  if (auto got = SecretGet(ctx, id)) return std::move(*got);
  // The secret exists once the POST succeeded; a failed read must not make the caller lose
  // track of it, so what is known already is returned.
  Secret partial;
  partial.ID = id;
  partial.SecretRef = ref;
  partial.Name = std::string(name);
  return partial;
}

Result<Secret> Client::SecretGet(const Context& ctx, std::string_view id) const {
  if (auto s = RequireID("secret id", id); !s) return Fail(s.error());
  Secret v;
  if (auto s = OpenStack(ctx, "GET", std::string(kSecrets) + "/" + PathEscape(id), nullptr,
                         IntoShaped(nullptr, v, kSecretShape, std::string(id)));
      !s) {
    return Fail(s.error());
  }
  v.ID = secretIDFromRef(v.SecretRef);
  // An answer without a usable reference still gets an ID: the one it was asked for by.
  if (v.ID.empty()) v.ID = std::string(id);
  return v;
}

Status Client::SecretDelete(const Context& ctx, std::string_view id) const {
  if (auto s = RequireID("secret id", id); !s) return s;
  return OpenStack(ctx, "DELETE", std::string(kSecrets) + "/" + PathEscape(id));
}

}  // namespace ze5::client
