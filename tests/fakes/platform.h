// The whole fake platform over HTTPS on loopback, with a CA of its own: the REST API and its
// OpenStack proxy (one server, paths "/v1/..." and "/v1/openstack/..."), the cluster factory,
// and the identity issuer, whose token endpoint mints "tok-1", "tok-2", ... unless a test
// queues other answers on it (issuer.Queue("POST", kTokenPath, ...)).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "fakes/pki.h"
#include "fakes/server.h"

namespace ze5::fakes {

inline constexpr const char* kTokenPath = "/oauth/v2/token";

class Platform {
 public:
  Platform();

  Pki pki;
  Server api;
  Server factory;
  Server issuer;

  // "expires_in" of the minted tokens; none leaves the key out.
  void SetTokenLifetime(std::optional<std::int64_t> seconds);
  void SetTokenDelay(std::chrono::milliseconds d);
  // Token requests that reached the issuer (answered or not).
  std::size_t Mints() const { return issuer.Requests("POST", kTokenPath).size(); }

 private:
  std::atomic<std::int64_t> lifetime_{3600};
  std::atomic<bool> has_lifetime_{true};
  std::atomic<long> delay_ms_{0};
  std::atomic<int> minted_{0};
};

}  // namespace ze5::fakes
