// An APIClient wired to a scripted HTTP server on loopback (its one server entry), as every
// test of the operation groups uses it.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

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
    cfg->HTTPClient =
        std::make_shared<http::Client>(std::make_shared<http::CurlTransport>(), std::chrono::seconds(10));
    client = ze5api::NewAPIClient(cfg);
  }

  // The one request the server saw; fails the test when there was not exactly one.
  fakes::Recorded Only() const;
};

inline fakes::Recorded Sdk::Only() const {
  const auto seen = api.Requests();
  if (seen.size() != 1) {
    ADD_FAILURE() << "expected one request, saw " << seen.size();
    return {};
  }
  return seen.front();
}

// The path and query of a recorded request, as sent.
inline std::string Target(const fakes::Recorded& r) { return r.query.empty() ? r.path : r.path + "?" + r.query; }

}  // namespace ze5::sdktest
