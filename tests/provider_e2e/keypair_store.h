// A keypair service with memory for the real-host tests: POST stores, GET answers what is
// stored (404 otherwise), DELETE removes. Routes are exact paths, so each name a test uses is
// served by name, with its escaped path segment.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/server.h"

namespace ze5::e2e {

inline const std::string kKeypairs = "/v1/openstack/compute/v2.1/os-keypairs";

class KeypairStore {
 public:
  explicit KeypairStore(fakes::Server& api) : api_(api) {
    api_.On("POST", kKeypairs, [this](const fakes::Recorded& r) {
      auto body = nlohmann::json::parse(r.body, nullptr, false);
      if (!body.is_object() || !body.contains("keypair")) return fakes::Answer(400, R"({"message":"bad body"})");
      nlohmann::json kp = body["keypair"];
      // Nova takes an OpenSSH key only: a key type, a blank or a tab, the key.
      const std::string key = kp.value("public_key", std::string());
      const std::size_t gap = key.find_first_of(" \t");
      const std::string type = key.substr(0, gap);
      if (gap == std::string::npos || !(type.starts_with("ssh-") || type.starts_with("ecdsa-")))
        return fakes::Answer(400, R"({"badRequest":{"code":400,"message":"Keypair data is invalid: failed to generate fingerprint"}})");
      kp["fingerprint"] = "fp:" + std::to_string(kp.value("public_key", std::string()).size());
      kp["type"] = "ssh";
      std::lock_guard lock(mu_);
      keys_[kp.value("name", std::string())] = kp;
      return fakes::Answer(200, nlohmann::json{{"keypair", kp}}.dump());
    });
  }

  // Serves GET and DELETE of `name`, whose path segment is `segment`.
  void Serve(const std::string& name, const std::string& segment) {
    const std::string path = kKeypairs + "/" + segment;
    api_.On("GET", path, [this, name](const fakes::Recorded&) {
      std::lock_guard lock(mu_);
      auto it = keys_.find(name);
      if (it == keys_.end()) return fakes::Answer(404, R"({"itemNotFound":{"message":"Keypair not found"}})");
      return fakes::Answer(200, nlohmann::json{{"keypair", it->second}}.dump());
    });
    api_.On("DELETE", path, [this, name](const fakes::Recorded&) {
      std::lock_guard lock(mu_);
      if (keys_.erase(name) == 0) return fakes::Answer(404, R"({"itemNotFound":{"message":"Keypair not found"}})");
      return fakes::Answer(202);
    });
  }

  // The keypair goes away behind the host's back.
  void Drop(const std::string& name) {
    std::lock_guard lock(mu_);
    keys_.erase(name);
  }
  bool Has(const std::string& name) const {
    std::lock_guard lock(mu_);
    return keys_.count(name) > 0;
  }
  std::size_t Size() const {
    std::lock_guard lock(mu_);
    return keys_.size();
  }

 private:
  fakes::Server& api_;
  mutable std::mutex mu_;
  std::map<std::string, nlohmann::json> keys_;
};

}  // namespace ze5::e2e
