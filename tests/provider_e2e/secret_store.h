// Key-manager secrets with memory, for the real-host tests. As in the service, a secret is
// stored whole at its creation and never changes; a create needs a payload and a supported
// payload content type (400 otherwise), which it keeps as its media type only (in lower case,
// without parameters), and the metadata read never carries the payload. A test may delete a
// secret behind the host's back.
//
// Ids are "sec-N" in order of creation; references are "https://kms.fake/v1/secrets/sec-N".
#pragma once

#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/server.h"

namespace ze5::e2e {

inline const std::string kSecrets = "/v1/openstack/key-manager/v1/secrets";

class SecretStore {
 public:
  explicit SecretStore(fakes::Server& api);
  SecretStore(const SecretStore&) = delete;
  SecretStore& operator=(const SecretStore&) = delete;

  // The stored secret, payload included (which no answer shows); null when there is none.
  nlohmann::json Stored(const std::string& id) const;
  // Outside the host: the secret is deleted.
  void Drop(const std::string& id);
  bool Empty() const;

 private:
  using Json = nlohmann::json;

  fakes::Answer Create(const fakes::Recorded& r);
  fakes::Answer Get(const std::string& id) const;
  fakes::Answer Delete(const std::string& id);

  fakes::Server& api_;
  mutable std::mutex mu_;
  int created_ = 0;
  std::map<std::string, Json> secrets_;
};

}  // namespace ze5::e2e
