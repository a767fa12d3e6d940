// An APIClient wired to a scripted HTTP server on loopback, as every test of these groups uses it.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "fakes/server.h"
#include "http/curl_transport.h"
#include "sdk/runtime/client.h"

namespace ze5::sdktest {

struct Sdk {
  fakes::Server api;
  std::shared_ptr<ze5api::Configuration> cfg = ze5api::NewConfiguration();
  std::shared_ptr<ze5api::APIClient> client;

  // `base_path` follows the server's address in the one server entry (the platform endpoint).
  explicit Sdk(const std::string& base_path = "") {
    cfg->Servers = {ze5api::ServerConfiguration{api.URL() + base_path, "", {}}};
    cfg->HTTPClient = std::make_shared<http::Client>(std::make_shared<http::CurlTransport>(),
                                                     std::chrono::seconds(10));
    client = ze5api::NewAPIClient(cfg);
  }
};

// The path and query of a recorded request, as sent.
inline std::string Target(const fakes::Recorded& r) { return r.query.empty() ? r.path : r.path + "?" + r.query; }

}  // namespace ze5::sdktest
