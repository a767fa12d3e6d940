// What the operation tests share: a client on the fake platform, and a table runner that
// checks the one request an operation sends.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/error.h"
#include "client/openstack.h"
#include "fakes/platform.h"
#include "fakes/server.h"

namespace ze5::client::testing {

// An id with a "/" and a blank, and how it must appear in a path: one escaped segment.
inline constexpr const char* kOddID = "a/b c";
inline constexpr const char* kOddIDPath = "a%2Fb%20c";
inline const std::string kProxy = "/v1/openstack/";
inline constexpr const char* kMicroversionHeader = "X-OpenStack-Nova-API-Version";

// The fake platform (issuer, API with its proxy) and a client configured for it.
class Platform {
 public:
  // endpoint_override: send API requests there instead (a closed port, for connection failures).
  explicit Platform(std::optional<std::string> endpoint_override = std::nullopt) : api(fake.api) {
    Config cfg;
    cfg.Endpoint = endpoint_override.value_or(fake.api.URL());
    cfg.Issuer = fake.issuer.URL();
    cfg.APIKey = "key";
    cfg.APISecret = "secret";
    cfg.CABundle = fake.pki.ca_pem;
    auto made = New(cfg);
    if (!made) ADD_FAILURE() << made.error().text();
    if (made) client = *made;
  }

  // Forgets the API routes and what the API recorded.
  void Reset() { api.Reset(); }

  // The API requests, in the order they arrived.
  std::vector<fakes::Recorded> Calls() const { return api.Requests(); }

  std::string URL(const std::string& proxyPath) const { return api.URL() + kProxy + proxyPath; }

  fakes::Platform fake;
  fakes::Server& api;
  std::shared_ptr<Client> client;
};

// One operation call and the exact request it must send. `call` runs the operation and checks
// the record it returns against `answer`.
struct OpCase {
  const char* name;
  std::function<Status(const Client&, const Context&)> call;
  const char* method;
  std::string path;  // below /v1/openstack/, as sent (escaped)
  std::string query;  // raw query text, "" when none
  bool microversion;
  std::optional<nlohmann::json> body;  // none: the request carries no body
  fakes::Answer answer;
};

// Serves `c.answer` on the case's route and checks the single request the call made.
inline void RunOpCase(Platform& p, const OpCase& c) {
  SCOPED_TRACE(c.name);
  p.Reset();
  p.api.On(c.method, kProxy + c.path, c.answer);
  Status st = c.call(*p.client, Context::Background());
  EXPECT_TRUE(st.has_value()) << (st ? std::string() : st.error().text());
  auto calls = p.Calls();
  ASSERT_EQ(calls.size(), 1u);
  const auto& r = calls[0];
  EXPECT_EQ(r.method, c.method);
  EXPECT_EQ(r.path, kProxy + c.path);
  EXPECT_EQ(r.query, c.query);
  EXPECT_EQ(r.Header("Accept"), "application/json");
  EXPECT_TRUE(r.Header("Authorization").starts_with("Bearer tok-"));
  if (c.microversion) {
    EXPECT_EQ(r.Header(kMicroversionHeader), "2.52");
  } else {
    EXPECT_FALSE(r.HasHeader(kMicroversionHeader));
  }
  if (c.body) {
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    auto sent = nlohmann::json::parse(r.body, nullptr, false);
    EXPECT_EQ(sent, *c.body) << "sent: " << r.body;
  } else {
    EXPECT_EQ(r.body, "");
    EXPECT_FALSE(r.HasHeader("Content-Type"));
  }
}

// The platform Error inside a failed status, or a failure.
inline ::testing::AssertionResult HasPlatformError(const Status& st, int status, const std::string& code) {
  if (st) return ::testing::AssertionFailure() << "succeeded";
  const Error* e = AsError(st.error());
  if (!e) return ::testing::AssertionFailure() << "no platform Error in: " << st.error().text();
  if (e->Status != status || e->Code != code) {
    return ::testing::AssertionFailure() << "got " << e->Status << " " << e->Code << ": " << e->Message;
  }
  return ::testing::AssertionSuccess();
}

// A Result<T> reduced to its status, for the tables.
template <class T>
Status StatusOf(const Result<T>& r) {
  if (!r) return Fail(r.error());
  return {};
}

}  // namespace ze5::client::testing
