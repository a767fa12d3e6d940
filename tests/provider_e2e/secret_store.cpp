/*
 * Answers key-manager calls out of one map of secrets held in memory. The constructor registers
 * only the create call; each accepted create then registers the GET and DELETE of its own path.
 * Those handlers take the mutex before calling Create, Get or Delete, which therefore must not
 * lock it again, while Stored, Drop and Empty lock for themselves. The handlers capture this, so
 * the store has to outlive any request the server passes to them.
 */
#include "secret_store.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace ze5::e2e {
namespace {

using Json = nlohmann::json;

const std::string kSchema = "Provided object does not match schema 'Secret': ";

// The key manager's error body.
fakes::Answer Fault(int status, const std::string& title, const std::string& description) {
  return fakes::Answer(status, Json{{"code", status}, {"title", title}, {"description", description}}.dump());
}

const std::set<std::string>& SupportedTypes() {
  static const std::set<std::string> types = {"text/plain", "application/octet-stream", "application/pkcs8",
                                              "application/pkix-cert"};
  return types;
}

// What the service keeps of a content type: its media type in lower case, without parameters
// or blanks.
std::string MediaType(const std::string& content_type) {
  // Without a ';' find gives npos and substr keeps the whole text. "Text/Plain; charset=utf-8" is
  // cut to "Text/Plain" and ends as "text/plain".
  std::string t = content_type.substr(0, content_type.find(';'));
  t.erase(std::remove_if(t.begin(), t.end(), [](char c) { return c == ' ' || c == '\t'; }), t.end());
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return t;
}

// A missing key and a value that is not a string both read as empty, so a numeric payload is
// refused like an empty one.
std::string Text(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

SecretStore::SecretStore(fakes::Server& api) : api_(api) {
  api_.On("POST", kSecrets, [this](const fakes::Recorded& r) {
    std::lock_guard lock(mu_);
    return Create(r);
  });
}

fakes::Answer SecretStore::Create(const fakes::Recorded& r) {
  // With exceptions off, a body that does not parse becomes a discarded value, which is no object
  // and gets the 400 below.
  const Json in = Json::parse(r.body, nullptr, false);
  if (!in.is_object()) return Fault(400, "Bad Request", "Malformed JSON");
  if (Text(in, "payload").empty())
    return Fault(400, "Bad Request", kSchema + "If 'payload' specified, must be non empty.");
  const std::string given = Text(in, "payload_content_type"), type = MediaType(given);
  if (!SupportedTypes().count(type))
    return Fault(400, "Bad Request", kSchema + "payload_content_type " + given + " is not supported.");
  // Counted only after the checks, so a refused create uses up no id; deleting never lowers the
  // count, so no id comes back.
  const std::string id = "sec-" + std::to_string(++created_);
  const std::string ref = "https://kms.fake/v1/secrets/" + id;
  secrets_[id] = {{"secret_ref", ref},
                  {"name", in.value("name", Json())},
                  {"status", "ACTIVE"},
                  {"secret_type", in.value("secret_type", "opaque")},
                  {"created", "2026-12-16T10:00:0" + std::to_string(created_ % 10)},
                  {"expiration", nullptr},
                  {"content_types", {{"default", type}}},
                  {"payload", Text(in, "payload")}};
  const std::string path = kSecrets + "/" + id;
  // The id is captured by value because the handler outlives this call; once the secret is gone,
  // the lookup answers 404.
  api_.On("GET", path, [this, id](const fakes::Recorded&) {
    std::lock_guard lock(mu_);
    return Get(id);
  });
  api_.On("DELETE", path, [this, id](const fakes::Recorded&) {
    std::lock_guard lock(mu_);
    return Delete(id);
  });
  return fakes::Answer(201, Json{{"secret_ref", ref}}.dump());
}

fakes::Answer SecretStore::Get(const std::string& id) const {
  auto it = secrets_.find(id);
  if (it == secrets_.end()) return Fault(404, "Not Found", "Secret not found.");
  // A copy, so that erasing the payload leaves the stored one intact.
  Json shown = it->second;
  shown.erase("payload");
  return fakes::Answer(200, shown.dump());
}

fakes::Answer SecretStore::Delete(const std::string& id) {
  if (!secrets_.erase(id)) return Fault(404, "Not Found", "Secret not found.");
  return fakes::Answer(204);
}

nlohmann::json SecretStore::Stored(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = secrets_.find(id);
  return it == secrets_.end() ? Json() : it->second;
}

void SecretStore::Drop(const std::string& id) {
  std::lock_guard lock(mu_);
  secrets_.erase(id);
}

bool SecretStore::Empty() const {
  std::lock_guard lock(mu_);
  return secrets_.empty();
}

}  // namespace ze5::e2e
