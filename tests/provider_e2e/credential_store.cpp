/*
 * Answers credential requests to a fake API server from a map held in memory. The constructor
 * registers create and list, and each accepted create then registers a DELETE route for its own
 * id. Those route handlers take the mutex before they call Create, List or Revoke, so these three
 * must not lock it themselves, while Stored and AnyActive are called by tests and do.
 */
#include "credential_store.h"

#include <algorithm>

namespace ze5::e2e {
namespace {

using Json = nlohmann::json;

constexpr int kCallerTier = 1;

fakes::Answer Refused(int status, const std::string& detail) {
  return fakes::Answer(status, Json{{"detail", detail}}.dump());
}

}  // namespace

CredentialStore::CredentialStore(fakes::Server& api) : api_(api) {
  api_.On("POST", kCredentials, [this](const fakes::Recorded& r) {
    std::lock_guard lock(mu_);
    return Create(r);
  });
  api_.On("GET", kCredentials, [this](const fakes::Recorded& r) {
    std::lock_guard lock(mu_);
    return List(r);
  });
}

fakes::Answer CredentialStore::Create(const fakes::Recorded& r) {
  // With exceptions off, a malformed body parses to a discarded value, which is no object and so
  // gets the 400.
  const Json in = Json::parse(r.body, nullptr, false);
  if (!in.is_object()) return Refused(400, "body must be a JSON object");
  const std::string kind = in.value("kind", "");
  if (kind != "api-key" && kind != "mcp") return Refused(422, "kind must be one of api-key, mcp");
  const int tier = in.value("tier", -1);
  if (tier < 0 || tier > 2) return Refused(422, "tier must be 0, 1 or 2");
  if (in.value("label", "").empty()) return Refused(422, "label must not be empty");
  // Counted after the checks, so a refused request uses up no number.
  const int n = ++created_;
  const std::string id = "cred-" + std::to_string(n);
  // An asked tier of 2 is stored as min(2, 1) = 1, and 0 stays 0. The seconds use n % 10 to stay
  // one digit: n = 12 gives "02Z".
  Json c = {{"id", id},
            {"kind", kind},
            {"tier", std::min(tier, kCallerTier)},
            {"label", in["label"]},
            {"zitadel_user_id", "mu-" + std::to_string(n)},
            {"project_id", "p1"},
            {"project_name", "Team"},
            {"owner_user_id", "u1"},
            {"created_at", "2026-12-16T10:00:0" + std::to_string(n % 10) + "Z"},
            {"expires_at", in.contains("expires_in_days") ? Json("2027-01-15T10:00:00Z") : Json(nullptr)},
            {"revoked", false},
            {"client_id", "client-" + std::to_string(n)},
            {"client_secret", "secret-" + std::to_string(n)}};
  creds_[id] = c;
  api_.On("DELETE", kCredentials + "/" + id, [this, id](const fakes::Recorded&) {
    std::lock_guard lock(mu_);
    return Revoke(id);
  });
  return fakes::Answer(201, c.dump());
}

fakes::Answer CredentialStore::List(const fakes::Recorded& r) const {
  const bool all = r.query.find("include_revoked=true") != std::string::npos;
  Json list = Json::array();
  for (const auto& [id, c] : creds_) {
    if (c["revoked"].get<bool>() && !all) continue;
    // Works on a copy, so the stored record keeps its secret for Stored.
    Json shown = c;
    shown.erase("client_secret");
    list.push_back(shown);
  }
  return fakes::Answer(200, Json{{"credentials", list}}.dump());
}

fakes::Answer CredentialStore::Revoke(const std::string& id) {
  auto it = creds_.find(id);
  if (it == creds_.end()) return Refused(404, "credential not found");
  // The record stays in the map, so a repeated revoke also answers 200.
  it->second["revoked"] = true;
  return fakes::Answer(200, Json{{"revoked", true}}.dump());
}

nlohmann::json CredentialStore::Stored(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = creds_.find(id);
  return it == creds_.end() ? Json() : it->second;
}

bool CredentialStore::AnyActive() const {
  std::lock_guard lock(mu_);
  for (const auto& [id, c] : creds_)
    if (!c["revoked"].get<bool>()) return true;
  return false;
}

}  // namespace ze5::e2e
