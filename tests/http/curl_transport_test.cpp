#include "http/curl_transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "fakes/dropper.h"
#include "fakes/pki.h"
#include "fakes/raw_server.h"
#include "fakes/server.h"

namespace ze5::http {
namespace {

using fakes::Answer;
using fakes::Recorded;

Request Req(std::string url, std::string method = "GET", std::string body = "", std::size_t limit = 0) {
  Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.body = std::move(body);
  r.body_limit = limit;
  return r;
}

TlsOptions Tls(std::string pem, bool insecure = false) {
  TlsOptions t;
  t.ca_pem = std::move(pem);
  t.insecure = insecure;
  return t;
}

Result<Response> Send(Transport& t, Request req, const Context& ctx = Context::Background()) {
  return t.RoundTrip(ctx, req);
}

TEST(CurlTransport, SendsExactlyWhatTheRequestHolds) {
  fakes::Server srv;
  struct Case {
    std::string method;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"GET", ""}, {"POST", R"({"a":1})"}, {"POST", ""}, {"PUT", "x"}, {"PATCH", "{}"}, {"DELETE", ""}, {"DELETE", "{}"},
  };
  for (const auto& tc : cases) {
    srv.On(tc.method, "/v1/things/a%2Fb", Answer(201, "ok").Header("X-Answer", "yes"));
  }
  CurlTransport t;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.method + " body=" + tc.body);
    Request req = Req(srv.URL() + "/v1/things/a%2Fb?b=2&a=1", tc.method, tc.body);
    req.headers.Set("X-Project-Id", "p1");
    if (!tc.body.empty()) req.headers.Set("Content-Type", "application/json");
    auto res = Send(t, req);
    ASSERT_TRUE(res) << res.error().text();
    EXPECT_EQ(res->status, 201);
    EXPECT_EQ(res->reason, "Created");
    EXPECT_EQ(res->headers.Get("x-answer"), "yes");
    EXPECT_EQ(res->body, "ok");
    EXPECT_FALSE(res->truncated);

    auto got = srv.Requests().back();
    EXPECT_EQ(got.method, tc.method);
    EXPECT_EQ(got.path, "/v1/things/a%2Fb");
    EXPECT_EQ(got.query, "b=2&a=1");
    EXPECT_EQ(got.body, tc.body);
    EXPECT_EQ(got.Header("X-Project-Id"), "p1");
    EXPECT_EQ(got.Header("Content-Type"), tc.body.empty() ? "" : "application/json");
    // libcurl's own additions are switched off: no Accept, no Expect, no form content type.
    EXPECT_FALSE(got.HasHeader("Accept"));
    EXPECT_FALSE(got.HasHeader("Expect"));
    EXPECT_EQ(got.Header("Accept-Encoding"), "gzip");
  }
}

// A field with a line break would add header lines of the value's own (a token with CR LF from
// an issuer, say); with a NUL it would go out cut short. Neither is sent at all.
TEST(CurlTransport, RefusesAHeaderFieldWithALineBreakOrANul) {
  fakes::Server srv;
  srv.On("GET", "/v1/x", Answer(200, "ok"));
  CurlTransport t;
  const std::pair<std::string, std::string> fields[] = {
      {"Authorization", "Bearer tok\r\nX-Injected: 1"},
      {"X-Project-Id", "p1\nX-Injected: 1"},
      {"X-Project-Id", std::string("p1\0p2", 5)},
      {"X-Bad\r\nX-Injected", "1"},
  };
  for (const auto& [name, value] : fields) {
    SCOPED_TRACE(name + ": " + value);
    Request req = Req(srv.URL() + "/v1/x");
    req.headers.Set(name, value);
    auto res = Send(t, req);
    ASSERT_FALSE(res);
    EXPECT_NE(res.error().text().find("holds a line break or a NUL byte; the request was not sent"), std::string::npos)
        << res.error().text();
  }
  EXPECT_TRUE(srv.Requests().empty());
  Request plain = Req(srv.URL() + "/v1/x");
  plain.headers.Set("X-Project-Id", "p1");
  ASSERT_TRUE(Send(t, plain));
  EXPECT_EQ(srv.Requests().size(), 1u);
}

TEST(CurlTransport, ReturnsRedirectsWithoutFollowing) {
  fakes::Server srv;
  srv.On("GET", "/old", Answer(302).Header("Location", "/new"));
  srv.On("GET", "/new", Answer(200, "moved"));
  CurlTransport t;
  auto res = Send(t, Req(srv.URL() + "/old"));
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->status, 302);
  EXPECT_EQ(res->headers.Get("Location"), "/new");
  EXPECT_TRUE(srv.Requests("GET", "/new").empty());
}

TEST(CurlTransport, BodyLimitCutsTheInflatedBody) {
  fakes::Server srv;
  const std::string big = "[\"" + std::string(200000, 'a') + "\"]";  // JSON: the fake gzips it
  srv.On("GET", "/big", Answer(200, big));
  CurlTransport t;
  struct Case {
    std::size_t limit;
    std::size_t want_size;
    bool truncated;
  };
  for (const Case& tc : {Case{0, big.size(), false}, Case{1000, 1000, true}, Case{big.size(), big.size(), false},
                         Case{big.size() - 1, big.size() - 1, true}}) {
    SCOPED_TRACE(tc.limit);
    auto res = Send(t, Req(srv.URL() + "/big", "GET", "", tc.limit));
    ASSERT_TRUE(res) << res.error().text();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body.size(), tc.want_size);
    EXPECT_EQ(res->truncated, tc.truncated);
    EXPECT_EQ(res->body, big.substr(0, tc.want_size));
    EXPECT_EQ(res->headers.Get("Content-Encoding"), "gzip");  // inflated by the transport
  }
}

TEST(CurlTransport, FailureTextsNameTheCondition) {
  fakes::Server srv;
  srv.On("GET", "/cut", Answer(200, std::string(5000, 'x')).CutAfter(100));
  fakes::Dropper closer(fakes::Dropper::Mode::Close);
  fakes::Dropper resetter(fakes::Dropper::Mode::Reset);
  const int closed = fakes::ClosedPort();
  struct Case {
    std::string name, url, want;
  };
  const std::vector<Case> cases = {
      {"refused", "http://127.0.0.1:" + std::to_string(closed) + "/", "connection refused"},
      {"closed before answering", closer.URL("http") + "/", "EOF"},
      {"closed during the TLS handshake", closer.URL("https") + "/", "EOF"},
      {"reset", resetter.URL("http") + "/", "connection reset"},
      {"closed mid-body", srv.URL() + "/cut", "unexpected EOF"},
      {"bad scheme", "ftp://127.0.0.1/", "unsupported protocol scheme"},
  };
  CurlTransport t;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto res = Send(t, Req(tc.url));
    ASSERT_FALSE(res);
    EXPECT_NE(res.error().text().find(tc.want), std::string::npos) << res.error().text();
  }
}

// A kept-alive connection dies after the server has read a request, before any answer byte.
// libcurl would send that request again on a new connection by itself: harmless for a GET, a
// duplicate object for a POST. A request that may create or change something goes on the
// reused connection (it was in use a moment ago), reaches the server once and fails with an
// error that says it was not sent again; a GET is sent again and succeeds.
TEST(CurlTransport, SendsARequestThatMayChangeSomethingOnce) {
  struct Case {
    const char* method;
    bool body;
    bool reset;  // end the connection with a reset, else an orderly close
  };
  const std::vector<Case> cases = {
      {"GET", false, true},   {"GET", false, false},   {"POST", true, true},    {"POST", true, false},
      {"PUT", true, true},    {"PATCH", true, false},  {"DELETE", false, true}, {"DELETE", false, false},
      {"POST", false, false},
  };
  for (const auto& tc : cases) {
    const bool write = tc.method != std::string("GET");
    SCOPED_TRACE(std::string(tc.method) + (tc.body ? " with a body" : "") + (tc.reset ? " / reset" : " / close"));
    std::atomic<bool> dropped{false};
    fakes::RawServer srv([&](const fakes::RawRequest& r, fakes::RawConn& c) {
      if (r.target == "/x" && !dropped.exchange(true)) {
        if (tc.reset) c.Reset();
        return false;  // read, never answered
      }
      return c.Send(fakes::RawAnswer(200, "{}"));
    });
    CurlTransport t;
    ASSERT_TRUE(Send(t, Req(srv.URL() + "/warm")));  // leaves a kept-alive connection behind
    auto res = Send(t, Req(srv.URL() + "/x", tc.method, tc.body ? R"({"name":"n1"})" : ""));
    const auto sent = srv.Requests(tc.method, "/x");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent[0].connection, 1) << "the request did not go on the kept-alive connection";
    if (!write) {
      EXPECT_TRUE(res) << res.error().text();
      EXPECT_EQ(sent.size(), 2u);
      continue;
    }
    EXPECT_EQ(sent.size(), 1u);
    if (tc.body) {
      EXPECT_EQ(sent[0].body, R"({"name":"n1"})");
    }
    ASSERT_FALSE(res);
    EXPECT_NE(res.error().As<ReplayRefused>(), nullptr) << res.error().text();
    EXPECT_NE(res.error().text().find("the request was not sent again"), std::string::npos) << res.error().text();
    // The connection is gone; the next request of any kind opens a new one and succeeds.
    auto next = Send(t, Req(srv.URL() + "/after", tc.method, tc.body ? "{}" : ""));
    EXPECT_TRUE(next) << next.error().text();
  }
}

// A write goes on a kept-alive connection only if that connection finished an exchange a
// moment ago; one idle for longer may be closed by the server just as the write arrives.
TEST(CurlTransport, AWriteReusesOnlyAConnectionUsedJustBefore) {
  fakes::RawServer srv([](const fakes::RawRequest&, fakes::RawConn& c) { return c.Send(fakes::RawAnswer(200, "{}")); });
  CurlTransport t;
  ASSERT_TRUE(Send(t, Req(srv.URL() + "/read")));
  ASSERT_TRUE(Send(t, Req(srv.URL() + "/write", "POST", "{}")));
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  ASSERT_TRUE(Send(t, Req(srv.URL() + "/late", "POST", "{}")));
  ASSERT_TRUE(Send(t, Req(srv.URL() + "/read")));
  const auto all = srv.Requests();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[1].connection, all[0].connection) << "a write right after a read opened a new connection";
  EXPECT_NE(all[2].connection, all[1].connection) << "a write reused a connection idle for over a second";
  EXPECT_EQ(all[3].connection, all[2].connection);
}

// The host's cancellation ends a read at once, and a write that has not gone out yet; a write
// already on the wire runs to its answer (the server may be making the object), bounded only by
// its deadline.
TEST(CurlTransport, CancellationDoesNotCutAWriteOnTheWire) {
  fakes::Server srv;
  srv.On("POST", "/held", Answer(201, R"({"id":"w1"})").Delay(std::chrono::milliseconds(800)));
  srv.On("POST", "/stalled", Answer(202, R"({"volume":{"id":"v1","status":"creating"}})").StallAfter(5, std::chrono::milliseconds(800)));
  srv.On("GET", "/held", Answer(200).Delay(std::chrono::seconds(3)));
  CurlTransport t;
  auto cancelled_after = [](std::chrono::milliseconds d) {
    auto [ctx, cancel] = Context::Background().WithCancel();
    std::thread([c = cancel, d] {
      std::this_thread::sleep_for(d);
      c();
    }).detach();
    return ctx;
  };
  for (const char* path : {"/held", "/stalled"}) {
    SCOPED_TRACE(path);
    const Context ctx = cancelled_after(std::chrono::milliseconds(200));
    const auto start = std::chrono::steady_clock::now();
    auto res = Send(t, Req(srv.URL() + path, "POST", R"({"name":"a"})"), ctx);
    ASSERT_TRUE(res) << res.error().text();
    EXPECT_TRUE(ctx.Done());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700));
    EXPECT_NE(res->body.find("\"id\""), std::string::npos) << res->body;
  }
  EXPECT_EQ(srv.Requests("POST", "/held").size(), 1u);

  const Context ctx = cancelled_after(std::chrono::milliseconds(100));
  auto start = std::chrono::steady_clock::now();
  auto read = Send(t, Req(srv.URL() + "/held"), ctx);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().Is(Canceled())) << read.error().text();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

  // Its own deadline still ends a write that the host cancelled.
  srv.On("POST", "/long", Answer(201, "{}").Delay(std::chrono::seconds(3)));
  auto [base, cancel] = Context::Background().WithCancel();
  auto [dctx, dcancel] = base.WithTimeout(std::chrono::milliseconds(400));
  std::thread later([c = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c();
  });
  start = std::chrono::steady_clock::now();
  auto late = Send(t, Req(srv.URL() + "/long", "POST", "{}"), dctx);
  later.join();
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Is(DeadlineExceeded())) << late.error().text();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(350));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  dcancel();

  // A write whose context ended before it went out is not sent at all.
  auto before = Send(t, Req(srv.URL() + "/held", "POST", "{}"), base);
  ASSERT_FALSE(before);
  EXPECT_TRUE(before.error().Is(Canceled()));
  EXPECT_EQ(srv.Requests("POST", "/held").size(), 1u);
}

TEST(CurlTransport, ContextEndsTheTransferPromptly) {
  fakes::Server srv;
  srv.On("GET", "/slow", Answer(200).Delay(std::chrono::seconds(3)));
  CurlTransport t;

  auto [ctx, cancel] = Context::Background().WithCancel();
  std::thread later([c = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    c();
  });
  auto start = std::chrono::steady_clock::now();
  auto res = Send(t, Req(srv.URL() + "/slow"), ctx);
  later.join();
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().Is(Canceled())) << res.error().text();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

  auto [dctx, dcancel] = Context::Background().WithTimeout(std::chrono::milliseconds(100));
  start = std::chrono::steady_clock::now();
  res = Send(t, Req(srv.URL() + "/slow"), dctx);
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().Is(DeadlineExceeded())) << res.error().text();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  dcancel();

  auto [done, dc] = Context::Background().WithCancel();
  dc();
  res = Send(t, Req(srv.URL() + "/slow"), done);
  ASSERT_FALSE(res);
  EXPECT_TRUE(res.error().Is(Canceled()));
}

TEST(CurlTransport, TrustsTheExtraCAOrNothingWhenInsecure) {
  auto pki = fakes::Pki::Make();
  auto other = fakes::Pki::Make("another CA");
  fakes::Server srv(&pki);
  srv.On("GET", "/", Answer(200, "hi"));
  struct Case {
    std::string name;
    TlsOptions tls;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"system pool only", {}, false},
      {"bundle of the server's CA", Tls(pki.ca_pem), true},
      {"bundle of another CA", Tls(other.ca_pem), false},
      {"insecure", Tls("", true), true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    CurlTransport t(tc.tls);
    auto res = Send(t, Req(srv.URL() + "/"));
    EXPECT_EQ(res.has_value(), tc.ok) << (res ? "" : res.error().text());
    if (!tc.ok && !res) {
      EXPECT_NE(res.error().text().find("certificate"), std::string::npos) << res.error().text();
    }
  }
  // Host names are checked too, and skipped only when insecure.
  auto misnamed = fakes::Pki::Make("ze5 test CA", "DNS:elsewhere.test");
  fakes::Server wrong(&misnamed);
  wrong.On("GET", "/", Answer(200, "hi"));
  CurlTransport strict(Tls(misnamed.ca_pem));
  auto res = Send(strict, Req(wrong.URL() + "/"));
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().text().find("certificate"), std::string::npos) << res.error().text();
  CurlTransport insecure(Tls(misnamed.ca_pem, true));
  res = Send(insecure, Req(wrong.URL() + "/"));
  EXPECT_TRUE(res) << res.error().text();
}

// Every TLS connection verifies against one store, built from the CA bundle once: the bundle
// is not parsed again per connection, however many there are and from however many threads.
// The trust it gives is that of the bundle plus the system's roots (the case above).
TEST(CurlTransport, ParsesTheCABundleOnceForManyConnections) {
  auto pki = fakes::Pki::Make();
  fakes::Server srv(&pki);
  // Each answer closes its connection, so every request needs a new one and a handshake.
  srv.On("GET", "/", Answer(200, "hi").Header("Connection", "close"));
  CurlTransport t(Tls(pki.ca_pem));
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 10; ++j) {
        auto res = Send(t, Req(srv.URL() + "/"));
        if (res && res->body == "hi") ++ok;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), 40);
  EXPECT_EQ(srv.Connections(), 40u);
  const auto tls = t.Tls();
  ASSERT_TRUE(tls.shared_store) << "libcurl's OpenSSL was not found in the process";
  EXPECT_EQ(tls.handshakes, 40u);
  EXPECT_EQ(tls.store_builds, 1u);

  // A bundle that holds no certificate fails every handshake with a certificate error.
  CurlTransport broken(Tls("-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n"));
  auto res = Send(broken, Req(srv.URL() + "/"));
  ASSERT_FALSE(res);
  EXPECT_EQ(broken.Tls().store_builds, 1u);
}

TEST(CurlTransport, ReusesConnectionsAndIgnoresProxyVariables) {
  auto pki = fakes::Pki::Make();
  fakes::Server srv(&pki);
  fakes::Server proxy;
  srv.On("GET", "/ping", Answer(200, "pong"));
  proxy.On("GET", "/ping", Answer(502));
  ::setenv("https_proxy", proxy.URL().c_str(), 1);
  ::setenv("http_proxy", proxy.URL().c_str(), 1);
  ::setenv("HTTPS_PROXY", proxy.URL().c_str(), 1);
  CurlTransport t(Tls(pki.ca_pem));
  for (int i = 0; i < 50; ++i) {
    auto res = Send(t, Req(srv.URL() + "/ping"));
    ASSERT_TRUE(res) << res.error().text();
    ASSERT_EQ(res->body, "pong");
  }
  ::unsetenv("https_proxy");
  ::unsetenv("http_proxy");
  ::unsetenv("HTTPS_PROXY");
  EXPECT_EQ(srv.Connections(), 1u);
  EXPECT_TRUE(proxy.Requests().empty());

  // Threads each get a handle of their own; all answers arrive.
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 20; ++j) {
        auto res = Send(t, Req(srv.URL() + "/ping"));
        if (res && res->body == "pong") ++ok;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), 160);
  EXPECT_LE(srv.Connections(), 9u);
}

}  // namespace
}  // namespace ze5::http
