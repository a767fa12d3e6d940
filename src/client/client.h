// The platform client: one per provider configuration, shared by every resource and lookup,
// safe for concurrent use. Construction (New), the senders every operation goes through, and
// the declarations of the operations (defined in the files of their area).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/error.h"
#include "client/json.h"
#include "client/timing.h"
#include "client/token.h"
#include "common/context.h"
#include "common/error.h"
#include "http/http.h"

namespace ze5api {
class APIClient;
}

namespace ze5::client {

struct Config {
  std::string Endpoint;
  std::string APIKey;
  std::string APISecret;
  std::string ProjectID;
  std::string Issuer;
  std::string FactoryEndpoint;
  std::string ZitadelProjectID;
  std::string CABundle;  // PEM text, or the path of a PEM file
  bool Insecure = false;
  std::chrono::nanoseconds Timeout{0};  // zero or negative: 60 seconds
  std::string UserAgent;
};

// The identity-provider project placed in the token scope when Config::ZitadelProjectID is empty.
inline constexpr std::string_view kDefaultZitadelProjectID = "ze5-platform";

struct Whoami;
struct Server;
struct Flavor;
struct Volume;
struct Snapshot;
struct LoadBalancer;

// Decodes a JSON answer into a caller's value; absent (empty function) when no answer is wanted.
using Decoder = std::function<Status(std::string_view body)>;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

template <class T>
Decoder Into(T& out) {
  return [&out](std::string_view body) { return DecodeJSON(body, out); };
}

class Client;
Result<std::shared_ptr<Client>> New(Config config);
// The same with the clock and pause the token back-off and the waits use (tests pass a fake).
Result<std::shared_ptr<Client>> New(Config config, std::shared_ptr<const Timing> timing);

// The base URL of a sibling service: scheme://<prefix><host without "api.">[:port], or "".
std::string derivePeer(std::string_view endpoint, std::string_view prefix);

class Client {
 public:
  const std::string& ProjectID() const { return projectID_; }

  // Platform API paths ("/v1/..."), the OpenStack proxy (paths below "/v1/openstack/") and the
  // cluster factory. `in` is sent as the JSON body; `out` decodes a non-blank 2xx answer.
  Status Do(const Context& ctx, std::string_view method, std::string_view path, const Json* in = nullptr,
            const Decoder& out = {}) const;
  Status OpenStack(const Context& ctx, std::string_view method, std::string_view path, const Json* in = nullptr,
                   const Decoder& out = {}) const;
  Status Factory(const Context& ctx, std::string_view method, std::string_view path, const Json* in = nullptr,
                 const Decoder& out = {}) const;

  Result<client::Whoami> Whoami(const Context& ctx) const;

  // Getters the waits poll (compute, block storage, load balancing).
  Result<Server> ServerGet(const Context& ctx, std::string_view id) const;
  Result<std::vector<Flavor>> FlavorList(const Context& ctx) const;
  Result<Volume> VolumeGet(const Context& ctx, std::string_view id) const;
  Result<Snapshot> SnapshotGet(const Context& ctx, std::string_view id) const;
  Result<LoadBalancer> LoadBalancerGet(const Context& ctx, std::string_view id) const;

  // Status waits: check at once, then every 2 seconds, for at most 10 minutes.
  Status WaitServerStatus(const Context& ctx, std::string_view id, const std::vector<std::string>& targets) const;
  Status WaitServerDeleted(const Context& ctx, std::string_view id) const;
  Status WaitVolumeStatus(const Context& ctx, std::string_view id, const std::vector<std::string>& targets) const;
  Status WaitVolumeDeleted(const Context& ctx, std::string_view id) const;
  Status WaitSnapshotStatus(const Context& ctx, std::string_view id, const std::vector<std::string>& targets) const;
  Status WaitSnapshotDeleted(const Context& ctx, std::string_view id) const;
  Status WaitLoadBalancerStatus(const Context& ctx, std::string_view id,
                                const std::vector<std::string>& targets) const;
  Status WaitLoadBalancerDeleted(const Context& ctx, std::string_view id) const;

  // The generated platform API client, on the same authenticated HTTP client.
  const std::shared_ptr<ze5api::APIClient>& sdk() const { return sdk_; }
  const Config& config() const { return cfg_; }
  const std::string& base() const { return base_; }
  const std::string& factory() const { return factory_; }

 private:
  friend Result<std::shared_ptr<Client>> New(Config config, std::shared_ptr<const Timing> timing);
  friend struct ClientTestPeer;
  Client() = default;

  Status doURL(const Context& ctx, std::string_view method, const std::string& url, const Json* in,
               const Decoder& out, const HeaderList& headers) const;
  Status openstackMV(const Context& ctx, std::string_view method, std::string_view path, const Json* in,
                     const Decoder& out, bool microversion) const;

  Config cfg_;
  http::Client http_;
  std::string base_;
  std::string factory_;
  std::string projectID_;
  std::shared_ptr<tokenSource> tokens_;
  std::shared_ptr<ze5api::APIClient> sdk_;
  std::shared_ptr<const Timing> timing_;
};

}  // namespace ze5::client
