// Answers that break off: the platform's header block arrived (it took the request) but its body
// never came whole. Every sender must report that as an unread answer with the status, naming
// the call — never as "no answer" — so a create answered 2xx stays tracked.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "client/openstack.h"
#include "client/typed.h"
#include "helpers.h"

namespace ze5::client {
namespace {

using namespace std::chrono_literals;
using fakes::RawConn;
using fakes::RawHead;
using fakes::RawRequest;

struct Thing {
  std::string id;
};
void from_json(const Json& j, Thing& t) {
  RequireObject(j, "Thing");
  Field(j, "id", t.id);
}

// How one answer breaks off after its header block; false closes the connection.
using Fault = std::function<bool(RawConn&)>;

const std::string kPart = R"({"id":"made-1","name":)";

Fault AnnouncedLonger() {
  return [](RawConn& c) { return c.Send(RawHead(201, {{"Content-Length", "100"}}) + kPart) && false; };
}
Fault ChunkedCut() {
  return [](RawConn& c) {
    c.Send(RawHead(201, {{"Transfer-Encoding", "chunked"}}) + "16\r\n" + kPart + "\r\n");
    return false;
  };
}
Fault ResetMidBody() {
  return [](RawConn& c) {
    c.Send(RawHead(201, {{"Content-Length", "100"}}) + kPart);
    std::this_thread::sleep_for(50ms);
    c.Reset();
    return false;
  };
}
// Sets `sent` once the header block and part of the body are out, then stalls.
Fault Stalled(std::atomic<bool>* sent = nullptr) {
  return [sent](RawConn& c) {
    c.Send(RawHead(201, {{"Content-Length", "100"}}) + kPart);
    if (sent) *sent = true;
    c.Stall(20s);
    return false;
  };
}
// 40 MiB announced and sent until the client stops reading: beyond the 32 MiB limit.
Fault Oversize() {
  return [](RawConn& c) {
    if (!c.Send(RawHead(201, {{"Content-Length", std::to_string(40u << 20)}}) + "[")) return false;
    const std::string spaces(1 << 20, ' ');
    for (int i = 0; i < 40 && c.Send(spaces); ++i) {
    }
    return false;
  };
}

// One server for issuer, API and factory; each create gets the fault under test.
class BrokenAnswers : public ::testing::Test {
 protected:
  testing::RawPlatform raw;
  Fault& fault = raw.answer;
  fakes::RawServer& srv = raw.srv;
  std::shared_ptr<Client> Make(std::chrono::milliseconds timeout = 0ms) { return raw.Make(timeout); }
};

Status SdkCreate(const Client& cl, const Context& ctx = Context::Background()) {
  auto r = cl.CredentialCreate(ctx, "api", 1, "ci", std::nullopt);
  if (!r) return Fail(r.error());
  return {};
}

struct Sender {
  const char* name;
  const char* path;  // as the error names it
  std::function<Status(const Client&, const Context&)> send;
};

std::vector<Sender> Senders() {
  static const Json in = {{"name", "n1"}};
  auto into = [](Thing& t) { return Into(t); };
  return {
      {"REST", "/v1/things",
       [into](const Client& cl, const Context& ctx) {
         Thing t;
         return cl.Do(ctx, "POST", "/v1/things", &in, into(t));
       }},
      {"OpenStack proxy", "/v1/openstack/network/v2.0/networks",
       [into](const Client& cl, const Context& ctx) {
         Thing t;
         return cl.OpenStack(ctx, "POST", "network/v2.0/networks", &in, into(t));
       }},
      {"factory", "/v1/clusters",
       [into](const Client& cl, const Context& ctx) {
         Thing t;
         return cl.Factory(ctx, "POST", "/v1/clusters", &in, into(t));
       }},
      {"SDK", "/v1/credentials", [](const Client& cl, const Context& ctx) { return SdkCreate(cl, ctx); }},
  };
}

TEST_F(BrokenAnswers, A2xxWhoseBodyBreaksOffIsAnUnreadAnswerOnEveryPath) {
  struct Case {
    const char* name;
    Fault fault;
    std::chrono::milliseconds client_timeout;
    std::chrono::milliseconds cancel_after;  // after the head was sent, the caller's context ends (0: never)
    const char* cause;                       // in the error text
  };
  std::atomic<bool> head_sent{false};
  // Time-outs long enough that the header block arrives first even on a loaded machine.
  const std::vector<Case> cases = {
      {"announced longer than sent", AnnouncedLonger(), 0ms, 0ms, "unexpected EOF"},
      {"chunked body cut off", ChunkedCut(), 0ms, 0ms, "EOF"},
      {"reset mid-body", ResetMidBody(), 0ms, 0ms, "connection reset"},
      {"stalled past the time-out", Stalled(), 3s, 0ms, "the time-out ended the read"},
      // The host's cancellation does not cut a create whose answer is coming: only its
      // time-out ends the read.
      {"cancelled during the body", Stalled(&head_sent), 2s, 300ms, "the time-out ended the read"},
      {"beyond the read limit", Oversize(), 0ms, 0ms, "larger than the 32 MiB read limit"},
  };
  for (const auto& tc : cases) {
    fault = tc.fault;
    auto cl = Make(tc.client_timeout);
    for (const auto& s : Senders()) {
      SCOPED_TRACE(std::string(tc.name) + " / " + s.name);
      const std::size_t before = srv.Requests("POST", s.path).size();
      auto [ctx, cancel] = Context::Background().WithCancel();
      std::jthread canceller;
      head_sent = false;
      if (tc.cancel_after.count() > 0) {
        canceller = std::jthread([&, d = tc.cancel_after] {
          while (!head_sent) std::this_thread::sleep_for(10ms);
          std::this_thread::sleep_for(d);
          cancel();
        });
      }
      const auto start = std::chrono::steady_clock::now();
      Status st = s.send(*cl, ctx);
      EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
      if (tc.cancel_after.count() > 0) {
        EXPECT_GE(std::chrono::steady_clock::now() - start, tc.client_timeout - 100ms);
      }
      ASSERT_FALSE(st);
      const Err& err = st.error();
      EXPECT_TRUE(IsUndecodedAnswer(err)) << err.text();
      ASSERT_NE(AsError(err), nullptr) << err.text();
      EXPECT_EQ(AsError(err)->Status, 201);
      const std::string& text = err.text();
      EXPECT_NE(text.find(std::string("POST ") + s.path + ": the platform answered 201 Created, so the request took effect,"),
                std::string::npos)
          << text;
      EXPECT_NE(text.find("could not be read"), std::string::npos) << text;
      EXPECT_NE(text.find(tc.cause), std::string::npos) << text;
      EXPECT_EQ(srv.Requests("POST", s.path).size(), before + 1);  // sent once
    }
  }
}

TEST_F(BrokenAnswers, AnErrorAnswerWhoseBodyBreaksOffKeepsItsStatus) {
  fault = [](RawConn& c) { return c.Send(RawHead(500, {{"Content-Length", "100"}}) + R"({"detail":"bo)") && false; };
  auto cl = Make();
  Thing t;
  auto st = cl->Do(Context::Background(), "GET", "/v1/things/a", nullptr, Into(t));
  ASSERT_FALSE(st);
  ASSERT_NE(AsError(st.error()), nullptr);
  EXPECT_EQ(AsError(st.error())->Status, 500);
  EXPECT_FALSE(IsUndecodedAnswer(st.error()));
  EXPECT_NE(st.error().text().find("GET /v1/things/a: the platform answered 500"), std::string::npos)
      << st.error().text();
}

// A platform message of megabytes shows a bounded prefix and says that more was left out.
TEST_F(BrokenAnswers, PlatformMessagesAreShownBounded) {
  const std::string detail = R"({"detail":")" + std::string(20'000'000, 'd') + "\"}";
  const std::string os_fault = R"({"badRequest":{"message":")" + std::string(1'000'000, 'm') + R"(","code":400}})";
  const std::string html = "<html>" + std::string(20'000'000, 'h');
  auto answer = [](int status, const std::string& body, const char* type = "application/json") {
    return [status, &body, type](RawConn& c) { return c.Send(fakes::RawAnswer(status, body, type)); };
  };
  struct Case {
    const char* name;
    Fault fault;
    std::function<Status(const Client&)> send;
    int want_status;
    std::string want_in_text;
    std::string want_upstream;
  };
  const Json in = {{"name", "n1"}};
  const std::vector<Case> cases = {
      {"REST, 20 MB detail", answer(422, detail),
       [&](const Client& cl) { return cl.Do(Context::Background(), "POST", "/v1/things", &in); }, 422, "ddddd", ""},
      {"SDK, 20 MB detail", answer(422, detail), [](const Client& cl) { return SdkCreate(cl); }, 422, "ddddd", ""},
      {"OpenStack proxy, 1 MB fault message", answer(400, os_fault),
       [&](const Client& cl) { return cl.OpenStack(Context::Background(), "POST", "compute/v2.1/servers", &in); }, 400,
       "mmmmm", "badRequest"},
      {"REST, 20 MB of HTML", answer(500, html, "text/html"),
       [&](const Client& cl) { return cl.Do(Context::Background(), "GET", "/v1/things"); }, 500, "<html>hhh", ""},
  };
  auto cl = Make();
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    fault = tc.fault;
    Status st = tc.send(*cl);
    ASSERT_FALSE(st);
    const Error* e = AsError(st.error());
    ASSERT_NE(e, nullptr) << st.error().text().substr(0, 500);
    EXPECT_EQ(e->Status, tc.want_status);
    EXPECT_EQ(e->Upstream, tc.want_upstream);
    const std::string& text = st.error().text();
    EXPECT_LT(text.size(), 16u << 10);
    EXPECT_NE(text.find(tc.want_in_text), std::string::npos) << text.substr(0, 500);
    EXPECT_NE(text.find("not read"), std::string::npos) << text.substr(0, 500);  // says that it is cut
  }
}

// A 2xx that the client refuses may carry what the platform shows once (a new credential's
// secret). No diagnostic quotes it: not the body, not the decoder's echo of it.
TEST_F(BrokenAnswers, ARefused2xxNeverShowsTheSecretsItCarried) {
  const std::string good = R"({"id":"c1","kind":"api","client_id":"cid-7Q","client_secret":"cs-SECRET-9","label":"ci"})";
  const std::string bad_label = R"({"id":"c1","client_id":"cid-7Q","client_secret":"cs-SECRET-9","label":"c)" "\xff" R"("})";
  const std::string bad_secret = R"({"id":"c1","client_id":"cid-7Q","client_secret":"cs-SECRET-9)" "\xff" R"("})";
  auto created = [](std::string body, std::string type) {
    return [body, type](RawConn& c) { return c.Send(fakes::RawAnswer(201, body, type)); };
  };
  auto sdk = [](const Client& cl) { return SdkCreate(cl); };
  const Json in = {{"name", "n1"}};
  auto rest = [&in](const Client& cl) {
    Thing t;
    return cl.Do(Context::Background(), "POST", "/v1/credentials", &in, Into(t));
  };
  struct Case {
    const char* name;
    Fault fault;
    std::function<Status(const Client&)> send;
  };
  const std::vector<Case> cases = {
      {"SDK, valid JSON as text/html", created(good, "text/html"), sdk},
      {"SDK, invalid UTF-8 in label", created(bad_label, "application/json"), sdk},
      {"SDK, invalid UTF-8 inside the secret", created(bad_secret, "application/json"), sdk},
      {"REST, invalid UTF-8 inside the secret", created(bad_secret, "application/json"), rest},
      {"REST, JSON cut inside the secret", created(R"({"id":"c1","client_secret":"cs-SECRET-9)", "application/json"), rest},
  };
  auto cl = Make();
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    fault = tc.fault;
    Status st = tc.send(*cl);
    ASSERT_FALSE(st);
    EXPECT_TRUE(IsUndecodedAnswer(st.error())) << st.error().text();
    for (Err e = st.error(); e; e = e.Cause()) {
      EXPECT_EQ(e.text().find("cs-SECRET"), std::string::npos) << e.text();
      EXPECT_EQ(e.text().find("cid-7Q"), std::string::npos) << e.text();
    }
  }
}

// The token mint is part of every request: when the issuer hangs, trickles or refuses, the
// request's error says that it was the mint, with the status when there was one.
TEST(TokenMintFailures, TheRequestsErrorNamesTheMint) {
  struct Case {
    const char* name;
    std::function<bool(RawConn&)> issuer;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"hangs",
       [](RawConn& c) {
         c.Stall(10s);
         return false;
       },
       {"token mint against", "Client.Timeout exceeded"}},
      {"trickles",
       [](RawConn& c) {
         c.Send(RawHead(200, {{"Content-Length", "1000"}}));
         while (c.Send("{") && c.Stall(100ms)) {
         }
         return false;
       },
       {"token mint against", "Client.Timeout exceeded"}},
      {"refuses the credential",
       [](RawConn& c) {
         return c.Send(fakes::RawAnswer(401, R"({"error":"invalid_client","error_description":"no such client"})"));
       },
       {"token mint against", "\u2192 HTTP 401: the issuer refused the credential", "invalid_client"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    fakes::RawServer srv([&](const RawRequest& r, RawConn& c) {
      if (r.target == "/oauth/v2/token") return tc.issuer(c);
      return c.Send(fakes::RawAnswer(200, "{}"));
    });
    Config c;
    c.Endpoint = c.Issuer = srv.URL();
    c.APIKey = "id";
    c.APISecret = "secret";
    c.Timeout = 600ms;
    auto cl = testing::MustNew(c);
    const auto start = std::chrono::steady_clock::now();
    Status st = cl->Do(Context::Background(), "GET", "/v1/openstack/image/v2/images");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    ASSERT_FALSE(st);
    const std::string& text = st.error().text();
    for (const auto& w : tc.want) EXPECT_NE(text.find(w), std::string::npos) << text;
    EXPECT_EQ(text.find("HTTP 0"), std::string::npos) << text;
    EXPECT_EQ(srv.Requests("GET", "/v1/").size(), 0u);
  }
}

}  // namespace
}  // namespace ze5::client
