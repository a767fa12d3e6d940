// A platform client on the fake platform, and the one runner of the operation tables (proxied
// services and platform API alike): each case scripts one answer on the API or the factory,
// runs one operation with its own checks of the result, and then the single request it sent is
// checked: method, escaped path, query, headers and body. For the targets linking ze5_client.
#pragma once

#include <gtest/gtest.h>

#include <concepts>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "client/client.h"
#include "client/error.h"
#include "client/timing.h"
#include "fakes/platform.h"

namespace ze5::client::testing {

// An identifier with a "/" and a blank, and how it must appear in a path: one escaped segment.
inline constexpr const char* kOddID = "a/b c";
inline constexpr const char* kOddSeg = "a%2Fb%20c";

// `answer` as the platform gives it for the object asked for: its identity (`key`, of the object
// under `envelope`, or of the whole answer when that is null) set to `id`.
inline std::string AnsweredFor(const std::string& answer, const char* envelope, const std::string& id,
                               const char* key = "id") {
  nlohmann::json j = nlohmann::json::parse(answer);
  (envelope ? j[envelope] : j)[key] = id;
  return j.dump();
}
inline const std::string kProxy = "/v1/openstack/";
inline constexpr const char* kMicroversionHeader = "X-OpenStack-Nova-API-Version";

// The client's configuration for the fake platform: its API, factory and issuer, its CA, and a
// credential whose secret holds a ":".
inline Config ConfigFor(const fakes::Platform& p) {
  Config c;
  c.Endpoint = p.api.URL();
  c.Issuer = p.issuer.URL();
  c.FactoryEndpoint = p.factory.URL();
  c.APIKey = "client-id";
  c.APISecret = "s3cret:pass";
  c.CABundle = p.pki.ca_pem;
  return c;
}

inline std::shared_ptr<Client> MustNew(Config c, std::shared_ptr<const Timing> timing = Timing::Real()) {
  auto r = New(std::move(c), std::move(timing));
  if (!r) throw std::runtime_error("New: " + r.error().text());
  return *r;
}

enum class Service { API, Factory };

// The fake platform and a client configured for it.
class Platform {
 public:
  // endpoint_override: send API requests there instead (a closed port, for connection
  // failures); project: the project the client names in every request ("" for none).
  explicit Platform(std::optional<std::string> endpoint_override = std::nullopt, std::string project = "")
      : api(fake.api), factory(fake.factory), project(std::move(project)), endpoint_(std::move(endpoint_override)) {
    client = NewClient();
  }

  Config ConfigFor(bool withFactory = true) const {
    Config c = testing::ConfigFor(fake);
    if (endpoint_) c.Endpoint = *endpoint_;
    if (!withFactory) c.FactoryEndpoint.clear();
    c.ProjectID = project;
    return c;
  }
  std::shared_ptr<Client> NewClient(bool withFactory = true) const { return MustNew(ConfigFor(withFactory)); }

  // Forgets the routes and what the API and the factory recorded.
  void Reset() {
    api.Reset();
    factory.Reset();
  }
  fakes::Server& ServerOf(Service s) { return s == Service::API ? api : factory; }
  // The API requests, in the order they arrived.
  std::vector<fakes::Recorded> Calls() const { return api.Requests(); }
  std::string URL(const std::string& proxyPath) const { return api.URL() + kProxy + proxyPath; }

  fakes::Platform fake;
  fakes::Server& api;
  fakes::Server& factory;
  const std::string project;
  std::shared_ptr<Client> client;

 private:
  std::optional<std::string> endpoint_;
};

// An operation with its checks of the result. It may return the operation's Status, which
// must then be a success, or nothing when it checks the result itself.
struct Operation {
  template <class F>
    requires std::invocable<const F&, const Client&, const Context&>
  Operation(F f) {  // NOLINT: tables spell the lambda alone
    if constexpr (std::is_void_v<std::invoke_result_t<const F&, const Client&, const Context&>>) {
      run = [f](const Client& c, const Context& ctx) {
        f(c, ctx);
        return Status{};
      };
    } else {
      run = std::move(f);
    }
  }
  std::function<Status(const Client&, const Context&)> run;
};

// One operation call and the exact request it must send. The tables spell it one of two ways.
struct OpCase {
  // A proxied-service call: the path is below /v1/openstack/ and the compute microversion
  // header is expected exactly when `microversion` is set.
  OpCase(const char* name, Operation call, const char* method, std::string proxyPath, std::string query,
         bool microversion, std::optional<nlohmann::json> body, fakes::Answer answer)
      : name(name), method(method), path(kProxy + proxyPath), answer(std::move(answer)), call(std::move(call)),
        query(std::move(query)), microversion(microversion) {
    if (body) this->body = body->dump();
  }
  // A platform API or factory call: the whole path; the JSON body expected (none: no body at
  // all), compared byte for byte when the key order matters.
  OpCase(const char* name, Service service, const char* method, std::string path, fakes::Answer answer,
         Operation call, std::optional<std::string> body = std::nullopt, std::string query = "",
         bool exactBody = false)
      : name(name), service(service), method(method), path(std::move(path)), answer(std::move(answer)),
        call(std::move(call)), body(std::move(body)), query(std::move(query)), exactBody(exactBody) {}

  const char* name;
  Service service = Service::API;
  const char* method;
  std::string path;  // as sent, percent-escaped
  fakes::Answer answer;
  Operation call;
  std::optional<std::string> body;
  std::string query;  // raw query text, "" when none
  bool exactBody = false;
  bool microversion = false;
};

// Serves the case's answer on its route and checks the single request the call made.
inline void RunOpCase(Platform& p, const OpCase& c) {
  SCOPED_TRACE(c.name);
  p.Reset();
  fakes::Server& srv = p.ServerOf(c.service);
  srv.On(c.method, c.path, c.answer);
  Status st = c.call.run(*p.client, Context::Background());
  EXPECT_TRUE(st.has_value()) << (st ? std::string() : st.error().text());
  auto sent = srv.Requests();
  ASSERT_EQ(sent.size(), 1u) << "requests sent";
  const fakes::Recorded& r = sent[0];
  EXPECT_EQ(r.method, c.method);
  EXPECT_EQ(r.path, c.path);
  EXPECT_EQ(r.query, c.query);
  EXPECT_EQ(r.Header("Accept"), "application/json");
  EXPECT_TRUE(r.Header("Authorization").starts_with("Bearer tok-")) << r.Header("Authorization");
  if (p.project.empty()) {
    EXPECT_FALSE(r.HasHeader("X-Project-Id"));
  } else {
    EXPECT_EQ(r.Header("X-Project-Id"), p.project);
  }
  if (c.microversion) {
    EXPECT_EQ(r.Header(kMicroversionHeader), "2.52");
  } else {
    EXPECT_FALSE(r.HasHeader(kMicroversionHeader));
  }
  if (c.body) {
    EXPECT_EQ(r.Header("Content-Type"), "application/json");
    if (c.exactBody) {
      EXPECT_EQ(r.body, *c.body);
    } else {
      EXPECT_EQ(nlohmann::json::parse(r.body, nullptr, false), nlohmann::json::parse(*c.body)) << "sent: " << r.body;
    }
  } else {
    EXPECT_EQ(r.body, "");
    EXPECT_FALSE(r.HasHeader("Content-Type"));
  }
}

// The tables of one test, on a client that names a project.
class OpsTest : public ::testing::Test {
 protected:
  Platform p{std::nullopt, "proj-1"};
  std::shared_ptr<Client> client = p.client;
  Context ctx;

  fakes::Server& ServerOf(Service s) { return p.ServerOf(s); }
  void RunCases(const std::vector<OpCase>& cases) {
    for (const OpCase& c : cases) RunOpCase(p, c);
  }
};

// The platform Error inside err (fails the test when there is none).
inline Error PlatformError(const Err& err) {
  const Error* e = AsError(err);
  EXPECT_NE(e, nullptr) << err.text();
  return e ? *e : Error{};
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
