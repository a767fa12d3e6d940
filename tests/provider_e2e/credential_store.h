// Machine credentials with memory, for the real-host tests. As on the platform, the client
// secret is in the create answer only, the list leaves revoked credentials out unless asked
// for them, a tier above the caller's own (1 here) is capped at it, and revoking marks the
// credential revoked (404 for an unknown one).
//
// Ids are "cred-N", client ids "client-N" and secrets "secret-N", in order of creation.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/server.h"

namespace ze5::e2e {

inline const std::string kCredentials = "/v1/credentials";

class CredentialStore {
 public:
  explicit CredentialStore(fakes::Server& api);
  CredentialStore(const CredentialStore&) = delete;
  CredentialStore& operator=(const CredentialStore&) = delete;

  // The credential as stored, secret included; null when there is none.
  nlohmann::json Stored(const std::string& id) const;
  // Whether any credential is still active.
  bool AnyActive() const;

 private:
  using Json = nlohmann::json;

  fakes::Answer Create(const fakes::Recorded& r);
  fakes::Answer List(const fakes::Recorded& r) const;
  fakes::Answer Revoke(const std::string& id);

  fakes::Server& api_;
  mutable std::mutex mu_;
  int created_ = 0;
  std::map<std::string, Json> creds_;
};

}  // namespace ze5::e2e
