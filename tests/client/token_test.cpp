#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "fakes/dropper.h"
#include "helpers.h"
#include "http/curl_transport.h"

namespace ze5::client {
namespace {

using namespace std::chrono_literals;
using testing::ConfigFor;
using testing::FakeTiming;
using testing::MustNew;

std::shared_ptr<tokenSource> SourceAt(const std::string& issuer, std::shared_ptr<const Timing> timing,
                                      const std::string& ca_pem = "") {
  http::TlsOptions tls;
  tls.ca_pem = ca_pem;
  http::Client hc(std::make_shared<http::CurlTransport>(tls), std::chrono::seconds(30));
  return std::make_shared<tokenSource>(hc, issuer, "client-id", "s3cret:pass", "openid x:aud", std::move(timing));
}

TEST(IsRetriableTransportErr, LooksForExactWords) {
  struct Case {
    std::string text;
    bool want;
  };
  for (const Case& tc : {Case{"Post \"u\": EOF", true}, Case{"read: connection reset by peer", true},
                         Case{"connect: connection refused", true}, Case{"write: broken pipe", true},
                         Case{"dial tcp: i/o timeout", true}, Case{"unexpected EOF", true},
                         Case{"context deadline exceeded (Client.Timeout exceeded while awaiting headers)", false},
                         Case{"Connection Refused", false}, Case{"tls: failed to verify certificate", false}}) {
    EXPECT_EQ(isRetriableTransportErr(Err(tc.text)), tc.want) << tc.text;
  }
}

TEST(TokenSource, SendsTheGrantWithBasicAuthAndReusesUntil30sBeforeExpiry) {
  fakes::Platform p;
  auto timing = std::make_shared<FakeTiming>();
  auto ts = SourceAt(p.issuer.URL() + "", timing, p.pki.ca_pem);
  auto t1 = ts->Token(Context::Background());
  ASSERT_TRUE(t1) << t1.error().text();
  EXPECT_EQ(*t1, "tok-1");
  auto req = p.issuer.Requests().at(0);
  EXPECT_EQ(req.body, "grant_type=client_credentials&scope=openid+x%3Aaud");
  EXPECT_EQ(req.Header("Authorization"), "Basic Y2xpZW50LWlkOnMzY3JldDpwYXNz");  // client-id:s3cret:pass
  EXPECT_EQ(req.Header("Content-Type"), "application/x-www-form-urlencoded");

  timing->Advance(3569s);
  EXPECT_EQ(*ts->Token(Context::Background()), "tok-1");
  timing->Advance(1s);  // 3570 s after the mint: within 30 s of expiry
  EXPECT_EQ(*ts->Token(Context::Background()), "tok-2");
  EXPECT_EQ(p.Mints(), 2u);

  ts->Invalidate("tok-1");  // no longer the cached token: kept
  EXPECT_EQ(*ts->Token(Context::Background()), "tok-2");
  ts->Invalidate("tok-2");
  EXPECT_EQ(*ts->Token(Context::Background()), "tok-3");
}

TEST(TokenSource, MissingZeroOrNegativeLifetimeMeans300Seconds) {
  for (std::optional<std::int64_t> life : {std::optional<std::int64_t>{}, std::optional<std::int64_t>{0},
                                           std::optional<std::int64_t>{-5}}) {
    fakes::Platform p;
    p.SetTokenLifetime(life);
    auto timing = std::make_shared<FakeTiming>();
    auto ts = SourceAt(p.issuer.URL(), timing, p.pki.ca_pem);
    ASSERT_TRUE(ts->Token(Context::Background()));
    timing->Advance(269s);
    EXPECT_EQ(*ts->Token(Context::Background()), "tok-1");
    timing->Advance(1s);
    EXPECT_EQ(*ts->Token(Context::Background()), "tok-2");
  }
}

TEST(TokenSource, RefusedAnswersGiveExactTexts) {
  fakes::Platform p;
  const std::string iss = p.issuer.URL();
  const std::string long_body = std::string(250, 'x');
  // 199 ASCII bytes then two-byte characters: byte 200 falls inside one.
  std::string accents = std::string(199, 'a');
  for (int i = 0; i < 30; ++i) accents += "\xC3\xA9";
  struct Case {
    std::string name;
    fakes::Answer answer;
    std::string want;
  };
  const std::vector<Case> cases = {
      // A 2xx body is a token answer of some kind: never quoted.
      {"201 with a token", fakes::Answer(201, R"({"access_token":"t","expires_in":60})"),
       "token mint against " + iss + " \u2192 HTTP 201: an answer other than 200 is not a token answer"},
      {"401: the credential refused", fakes::Answer(401, R"({"error":"invalid_client"})"),
       "token mint against " + iss +
           " \u2192 HTTP 401: the issuer refused the credential (check api_key and api_secret): {\"error\":\"invalid_client\"}"},
      {"400 invalid_client: the credential refused", fakes::Answer(400, R"({"error":"invalid_client"})"),
       "token mint against " + iss +
           " \u2192 HTTP 400: the issuer refused the credential (check api_key and api_secret): {\"error\":\"invalid_client\"}"},
      {"400 of another kind", fakes::Answer(400, R"({"error":"invalid_scope"})"),
       "token mint against " + iss + " \u2192 HTTP 400: {\"error\":\"invalid_scope\"}"},
      {"secret fields of an error body", fakes::Answer(500, R"({"error":"x","access_token":"leak"})"),
       "token mint against " + iss + " \u2192 HTTP 500: {\"error\":\"x\",\"access_token\":\"[redacted]\"}"},
      {"500 long body", fakes::Answer(500, "  " + long_body + "\n"),
       "token mint against " + iss + " \u2192 HTTP 500: " + long_body.substr(0, 200) + "\u2026"},
      {"500 short body", fakes::Answer(500, std::string(150, 'y')),
       "token mint against " + iss + " \u2192 HTTP 500: " + std::string(150, 'y')},
      {"cut on a character boundary", fakes::Answer(502, accents),
       "token mint against " + iss + " \u2192 HTTP 502: " + std::string(199, 'a') + "\u2026"},
      {"200 not JSON", fakes::Answer(200, "<html>garbage</html>"), "token mint against " + iss + ": unusable response"},
      {"200 empty token", fakes::Answer(200, R"({"access_token":""})"), "token mint against " + iss + ": unusable response"},
      {"200 token of the wrong kind", fakes::Answer(200, R"({"access_token":5})"),
       "token mint against " + iss + ": unusable response"},
      {"200 fractional lifetime", fakes::Answer(200, R"({"access_token":"t","expires_in":1.5})"),
       "token mint against " + iss + ": unusable response"},
  };
  auto ts = SourceAt(iss, std::make_shared<FakeTiming>(), p.pki.ca_pem);
  for (const auto& tc : cases) {
    p.issuer.Queue("POST", fakes::kTokenPath, tc.answer);
    auto t = ts->Token(Context::Background());
    ASSERT_FALSE(t) << tc.name;
    EXPECT_EQ(t.error().text(), tc.want) << tc.name;
  }
  EXPECT_EQ(p.Mints(), cases.size());  // one send each: answers are not retried
}

TEST(TokenSource, RetriesDroppedConnectionsWithGrowingPauses) {
  const int port = fakes::ClosedPort();
  const std::string iss = "http://127.0.0.1:" + std::to_string(port);
  auto timing = std::make_shared<FakeTiming>();
  auto ts = SourceAt(iss, timing);
  auto t = ts->Token(Context::Background());
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().text(), "token mint against " + iss + ": Post \"" + iss +
                                  "/oauth/v2/token\": dial tcp 127.0.0.1:" + std::to_string(port) +
                                  ": connect: connection refused");
  EXPECT_EQ(timing->Pauses(), (std::vector<Timing::Clock::duration>{500ms, 1000ms, 1500ms, 2000ms}));

  // Dropped answers are retried too, and every send carries the whole form.
  fakes::Platform p;
  p.issuer.Queue("POST", fakes::kTokenPath, fakes::Answer(200, R"({"access_token":"x"})").CutAfter(0));
  p.issuer.Queue("POST", fakes::kTokenPath, fakes::Answer(200, R"({"access_token":"x"})").CutAfter(5));
  auto timing2 = std::make_shared<FakeTiming>();
  auto ts2 = SourceAt(p.issuer.URL(), timing2, p.pki.ca_pem);
  auto t2 = ts2->Token(Context::Background());
  ASSERT_TRUE(t2) << t2.error().text();
  EXPECT_EQ(*t2, "tok-1");
  auto sent = p.issuer.Requests();
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& r : sent) EXPECT_EQ(r.body, "grant_type=client_credentials&scope=openid+x%3Aaud");
  EXPECT_EQ(timing2->Pauses(), (std::vector<Timing::Clock::duration>{500ms, 1000ms}));
}

TEST(TokenSource, CancellationDuringAPauseEndsTheMintAtOnce) {
  fakes::Dropper reset(fakes::Dropper::Mode::Reset);
  auto timing = std::make_shared<FakeTiming>();
  auto [ctx, cancel] = Context::Background().WithCancel();
  timing->OnSleep([c = cancel](int n) {
    if (n == 2) c();
  });
  auto ts = SourceAt(reset.URL("http"), timing);
  auto t = ts->Token(ctx);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().text(), "context canceled");
  EXPECT_TRUE(t.error().Is(Canceled()));
  EXPECT_EQ(reset.Accepted(), 2);
  EXPECT_EQ(timing->Pauses().size(), 2u);
}

TEST(AuthTransport, PutsTokenProjectAndAgentOnEveryRequest) {
  fakes::Platform p;
  p.api.On("POST", "/v1/things", fakes::Answer(200, "{}"));
  Config c = ConfigFor(p);
  c.ProjectID = "proj-9";
  c.UserAgent = "terraform-provider-ze5/0.2.2";
  auto cl = MustNew(c);
  Json in = {{"name", "a<b"}};
  ASSERT_TRUE(cl->Do(Context::Background(), "POST", "/v1/things", &in));
  auto r = p.api.Requests().at(0);
  EXPECT_EQ(r.Header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(r.Header("X-Project-Id"), "proj-9");
  EXPECT_EQ(r.Header("X-ZE5-Project"), "proj-9");
  EXPECT_EQ(r.Header("User-Agent"), "terraform-provider-ze5/0.2.2");
  EXPECT_EQ(r.Header("Accept"), "application/json");
  EXPECT_EQ(r.Header("Content-Type"), "application/json");
  EXPECT_EQ(r.body, R"({"name":"a\u003cb"})");

  auto plain = MustNew(ConfigFor(p));
  ASSERT_TRUE(plain->Do(Context::Background(), "POST", "/v1/things"));
  auto r2 = p.api.Requests().at(1);
  EXPECT_FALSE(r2.HasHeader("X-Project-Id"));
  EXPECT_FALSE(r2.HasHeader("X-ZE5-Project"));
  EXPECT_FALSE(r2.HasHeader("Content-Type"));
  EXPECT_EQ(r2.body, "");
}

TEST(AuthTransport, Replays401OnceWithTheSameBody) {
  fakes::Platform p;
  p.api.Queue("POST", "/v1/things", fakes::Answer(401, R"({"detail":"expired"})"));
  p.api.On("POST", "/v1/things", fakes::Answer(200, R"({"id":"t1"})"));
  auto cl = MustNew(ConfigFor(p));
  Json in = {{"name", "x"}, {"size", 3}};
  Json out;
  ASSERT_TRUE(cl->Do(Context::Background(), "POST", "/v1/things", &in, Into(out)));
  EXPECT_EQ(out["id"], "t1");
  auto sent = p.api.Requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, R"({"name":"x","size":3})");
  EXPECT_EQ(sent[1].body, sent[0].body);
  EXPECT_EQ(sent[0].Header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(sent[1].Header("Authorization"), "Bearer tok-2");

  // A second 401 reaches the caller; there is no third send.
  p.api.Queue("POST", "/v1/again", fakes::Answer(401, R"({"detail":"no"})"));
  p.api.Queue("POST", "/v1/again", fakes::Answer(401, R"({"detail":"still no"})"));
  auto st = cl->Do(Context::Background(), "POST", "/v1/again", &in);
  ASSERT_FALSE(st);
  const Error* e = AsError(st.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Status, 401);
  EXPECT_EQ(e->Message, "still no");
  EXPECT_EQ(p.api.Requests("POST", "/v1/again").size(), 2u);
  EXPECT_EQ(p.Mints(), 3u);
}

// Sends `n` GET /v1/ping at once; how many answered {"ok":true}.
template <class C>
int ConcurrentPings(const C& cl, int n) {
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&] {
      Json out;
      if (cl.Do(Context::Background(), "GET", "/v1/ping", nullptr, Into(out)) && out["ok"] == true) ++ok;
    });
  }
  for (auto& t : threads) t.join();
  return ok.load();
}

TEST(AuthTransport, ConcurrentRequestsShareOneMint) {
  fakes::Platform p;
  p.SetTokenDelay(50ms);  // keep the mint in flight while the others arrive
  p.api.On("GET", "/v1/ping", fakes::Answer(200, R"({"ok":true})"));
  auto cl = MustNew(ConfigFor(p));
  constexpr int kThreads = 200;
  EXPECT_EQ(ConcurrentPings(*cl, kThreads), kThreads);
  EXPECT_EQ(p.Mints(), 1u);
  for (const auto& r : p.api.Requests()) EXPECT_EQ(r.Header("Authorization"), "Bearer tok-1");
}

// The platform revokes the token while many requests carry it: every one of them gets a 401,
// but only the first invalidation drops the token; the others find it already replaced by one
// minted after their refusal and replay with it, so the burst costs a mint or two, not one per
// request. (A 401 that comes back while that mint runs is answered by one more: the token being
// minted may predate the revocation that refused it. So the count grows with how long the 401s
// take to come back, measured in mints: a mint far slower than that spread, even on a busy
// two-core machine, keeps it to a few.)
TEST(AuthTransport, RequestsFailingWithOneOldTokenCauseFewMints) {
  fakes::Platform p;
  p.SetTokenDelay(200ms);  // a slow mint, so that late 401s arrive while it runs
  p.api.On("GET", "/v1/ping", [](const fakes::Recorded& r) {
    if (r.Header("Authorization") == "Bearer tok-1") return fakes::Answer(401, R"({"detail":"revoked"})").Delay(50ms);
    return fakes::Answer(200, R"({"ok":true})");
  });
  auto cl = MustNew(ConfigFor(p));
  Json warm;
  ASSERT_TRUE(cl->Do(Context::Background(), "GET", "/v1/ping", nullptr, Into(warm)));
  EXPECT_EQ(warm["ok"], true);
  ASSERT_EQ(p.Mints(), 2u);  // tok-1 was refused, tok-2 minted and used
  p.api.Reset();
  // Now tok-2 is revoked too, under 64 requests that all carry it; they are all refused at once.
  constexpr int kThreads = 64;
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  p.api.On("GET", "/v1/ping", [&](const fakes::Recorded& r) {
    if (r.Header("Authorization") == "Bearer tok-2") {
      std::unique_lock lock(mu);
      ++arrived;
      cv.notify_all();
      cv.wait_for(lock, 5s, [&] { return arrived >= kThreads; });
      return fakes::Answer(401, R"({"detail":"revoked"})");
    }
    return fakes::Answer(200, R"({"ok":true})");
  });
  EXPECT_EQ(ConcurrentPings(*cl, kThreads), kThreads);
  EXPECT_LE(p.Mints(), 5u) << "a mint per refused request";
  EXPECT_EQ(p.api.Requests().size(), 2u * kThreads);  // each sent twice, never a third time
}

// Two revocations within one request's flight: the request went out with tok-1 and is held;
// tok-1 is revoked, another request meets that, mints tok-2 and replays; tok-2 is revoked too;
// only then does the first request's 401 come back. Its one replay must not use tok-2, which was
// cached before its refusal: it mints tok-3.
TEST(AuthTransport, TheReplayAfterA401UsesATokenMintedAfterIt) {
  fakes::Platform p;
  std::mutex mu;
  std::set<std::string> revoked;
  auto refused = [&](const fakes::Recorded& r) {
    std::lock_guard lock(mu);
    return revoked.count(r.Header("Authorization")) > 0;
  };
  auto revoke = [&](const std::string& token) {
    std::lock_guard lock(mu);
    revoked.insert("Bearer " + token);
  };
  p.api.On("GET", "/v1/ping", [&](const fakes::Recorded& r) {
    return refused(r) ? fakes::Answer(401, R"({"detail":"revoked"})") : fakes::Answer(200, R"({"ok":true})");
  });
  p.api.On("POST", "/v1/keypairs", [&](const fakes::Recorded& r) {
    if (refused(r)) return fakes::Answer(401, R"({"detail":"revoked"})").Delay(600ms);
    return fakes::Answer(201, R"({"name":"k1"})");
  });
  auto cl = MustNew(ConfigFor(p));
  ASSERT_TRUE(cl->Do(Context::Background(), "GET", "/v1/ping"));  // tok-1 cached
  revoke("tok-1");
  Status created = Fail("not run");
  std::thread slow([&] {
    Json in = {{"name", "k1"}};
    created = cl->Do(Context::Background(), "POST", "/v1/keypairs", &in);
  });
  std::this_thread::sleep_for(150ms);
  ASSERT_TRUE(cl->Do(Context::Background(), "GET", "/v1/ping"));  // refused with tok-1, replayed with tok-2
  revoke("tok-2");
  slow.join();
  EXPECT_TRUE(created) << created.error().text();
  const auto sent = p.api.Requests("POST", "/v1/keypairs");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].Header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(sent[1].Header("Authorization"), "Bearer tok-3");
  EXPECT_EQ(p.Mints(), 3u);
}

}  // namespace
}  // namespace ze5::client
