// The fake platform these operation tests run against (API with its OpenStack proxy, cluster
// factory, token issuer, all HTTPS on loopback) and the runner of their case tables: each case
// scripts one answer, runs one operation with its own checks of the result, and then the one
// request it sent is checked.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "client/client.h"
#include "client/error.h"
#include "fakes/pki.h"
#include "fakes/server.h"

namespace ze5::client::testing {

// An identifier with a "/" and a blank, and how it must appear in a path: one escaped segment.
inline constexpr const char* kOddID = "z/1 x";
inline constexpr const char* kOddSeg = "z%2F1%20x";

struct FakePlatform {
  fakes::Pki pki = fakes::Pki::Make("ze5 ops CA");
  fakes::Server api{&pki};
  fakes::Server factory{&pki};
  fakes::Server issuer{&pki};

  FakePlatform() {
    issuer.On("POST", "/oauth/v2/token",
              fakes::Answer(200, R"({"access_token":"tok-1","token_type":"Bearer","expires_in":3600})"));
  }

  Config ConfigFor(bool withFactory = true) const {
    Config c;
    c.Endpoint = api.URL();
    c.Issuer = issuer.URL();
    if (withFactory) c.FactoryEndpoint = factory.URL();
    c.APIKey = "client-id";
    c.APISecret = "secret";
    c.ProjectID = "proj-1";
    c.CABundle = pki.ca_pem;
    return c;
  }

  std::shared_ptr<Client> NewClient(bool withFactory = true) const {
    auto r = New(ConfigFor(withFactory));
    if (!r) throw std::runtime_error("New: " + r.error().text());
    return *r;
  }
};

enum class Service { API, Factory };

struct OpCase {
  const char* name;
  Service service;
  const char* method;
  std::string path;  // as sent, percent-escaped
  fakes::Answer answer;
  // Runs the operation and checks what it returned.
  std::function<void(const Client&, const Context&)> run;
  std::optional<std::string> body = std::nullopt;  // the JSON body expected; none: no body at all
  std::string query = "";
  bool exactBody = false;  // compare byte for byte: the key order matters
};

// The platform Error inside err (fails the test when there is none).
inline Error PlatformError(const Err& err) {
  const Error* e = AsError(err);
  EXPECT_NE(e, nullptr) << err.text();
  return e ? *e : Error{};
}

class OpsTest : public ::testing::Test {
 protected:
  FakePlatform p;
  std::shared_ptr<Client> client = p.NewClient();
  Context ctx;

  fakes::Server& ServerOf(Service s) { return s == Service::API ? p.api : p.factory; }

  void RunCases(const std::vector<OpCase>& cases) {
    for (const OpCase& c : cases) {
      SCOPED_TRACE(c.name);
      fakes::Server& srv = ServerOf(c.service);
      p.api.Reset();
      p.factory.Reset();
      srv.On(c.method, c.path, c.answer);
      c.run(*client, ctx);
      auto sent = srv.Requests();
      ASSERT_EQ(sent.size(), 1u) << "requests sent";
      const fakes::Recorded& r = sent[0];
      EXPECT_EQ(r.method, c.method);
      EXPECT_EQ(r.path, c.path);
      EXPECT_EQ(r.query, c.query);
      EXPECT_EQ(r.Header("Accept"), "application/json");
      EXPECT_EQ(r.Header("Authorization"), "Bearer tok-1");
      EXPECT_EQ(r.Header("X-Project-Id"), "proj-1");
      if (c.body) {
        EXPECT_EQ(r.Header("Content-Type"), "application/json");
        if (c.exactBody) {
          EXPECT_EQ(r.body, *c.body);
        } else {
          EXPECT_EQ(Json::parse(r.body), Json::parse(*c.body)) << r.body;
        }
      } else {
        EXPECT_FALSE(r.HasHeader("Content-Type"));
        EXPECT_EQ(r.body, "");
      }
    }
  }
};

}  // namespace ze5::client::testing
