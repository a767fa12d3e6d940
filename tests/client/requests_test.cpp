/*
 * Runs a real client against fake API, issuer and factory servers and checks both ends: what the
 * caller gets back and what the servers received. Do sends a request and decodes the answer
 * through Into; VolumeGet, ServerGet and Factory build their URLs and headers on top of the same
 * client. A token must be minted before an API request can go out, so the tests on time-outs and
 * mint failures control when that happens. Failures are told apart by Status, Code and text, with
 * Status 0 where no HTTP answer stands behind the error.
 */
#include <gtest/gtest.h>

#include "client/openstack.h"
#include "client/whoami.h"
#include "helpers.h"

namespace ze5::client {
namespace {

using namespace std::chrono_literals;
using testing::ConfigFor;
using testing::MustNew;

struct Thing {
  std::string id;
  int size = 0;
};
// Stands in Thing's own namespace because the JSON library finds it by argument-dependent lookup.
// An id that is not text makes it fail, which the /v1/wrongkind route relies on.
void from_json(const Json& j, Thing& t) {
  RequireObject(j, "Thing");
  Field(j, "id", t.id);
  Field(j, "size", t.size);
}

// The order of the members matters: cl is built from the addresses of p, and is destroyed before
// the servers it talks to.
class Requests : public ::testing::Test {
 protected:
  fakes::Platform p;
  std::shared_ptr<Client> cl = MustNew(ConfigFor(p));
  Context ctx = Context::Background();
};

TEST_F(Requests, DecodesSuccessAndLeavesBlankAnswersAlone) {
  // The extra key has no field in Thing and must be ignored, so that new keys in an answer do not
  // break older clients.
  p.api.On("GET", "/v1/things/a", fakes::Answer(200, R"({"id":"a","size":2,"extra":true})"));
  p.api.On("GET", "/v1/things/blank", fakes::Answer(200, " \n"));
  p.api.On("DELETE", "/v1/things/b", fakes::Answer(204));
  Thing t;
  ASSERT_TRUE(cl->Do(ctx, "GET", "/v1/things/a", nullptr, Into(t)));
  EXPECT_EQ(t.id, "a");
  EXPECT_EQ(t.size, 2);
  // Filled beforehand, so that a decode into it would show. Neither the blank 200 nor the 204 may
  // change it, and both count as success.
  Thing untouched{"keep", 7};
  ASSERT_TRUE(cl->Do(ctx, "GET", "/v1/things/blank", nullptr, Into(untouched)));
  ASSERT_TRUE(cl->Do(ctx, "DELETE", "/v1/things/b", nullptr, Into(untouched)));
  EXPECT_EQ(untouched.id, "keep");
}

TEST_F(Requests, MapsFailuresToTheirErrors) {
  p.api.On("GET", "/v1/missing", fakes::Answer(404));
  p.api.On("GET", "/v1/notjson", fakes::Answer(200, "<html>"));
  p.api.On("GET", "/v1/wrongkind", fakes::Answer(200, R"({"id":5})"));
  p.api.On("GET", "/v1/moved", fakes::Answer(302).Header("Location", "https://elsewhere.test/"));
  // The body is 7 + 1000 + 2 = 1009 bytes long and is cut short, so the reader meets the end of
  // the connection too early.
  p.api.On("GET", "/v1/cut", fakes::Answer(200, R"({"id":")" + std::string(1000, 'x') + "\"}").CutAfter(100));
  Thing t;

  auto st = cl->Do(ctx, "GET", "/v1/missing", nullptr, Into(t));
  ASSERT_FALSE(st);
  // Nothing but the reason phrase: the request is named, so a base URL that leads nowhere shows.
  EXPECT_EQ(st.error().text(), "Not Found at GET " + p.api.URL() + "/v1/missing (HTTP 404)");
  ASSERT_NE(AsError(st.error()), nullptr);
  EXPECT_EQ(AsError(st.error())->Code, "not_found");

  // A complete answer that cannot be decoded gives a plain Err without an Error inside, unlike the
  // cut answer further down, which carries one.
  for (const std::string path : {"/v1/notjson", "/v1/wrongkind"}) {
    st = cl->Do(ctx, "GET", path, nullptr, Into(t));
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().text().starts_with("decode GET " + p.api.URL() + path + " response: ")) << st.error().text();
    EXPECT_EQ(AsError(st.error()), nullptr);
  }

  st = cl->Do(ctx, "GET", "/v1/moved");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "Found (HTTP 302)");
  // Four requests so far: missing, notjson, wrongkind and moved. A fifth would mean that the
  // redirect had been followed.
  EXPECT_EQ(p.api.Requests().size(), 4u);  // not followed

  st = cl->Do(ctx, "GET", "/v1/cut", nullptr, Into(t));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(),
            "GET /v1/cut: the platform answered 200 OK but its answer could not be read: unexpected EOF (HTTP 200)");
  ASSERT_NE(AsError(st.error()), nullptr);
  // The platform had already answered 200, so the request may have taken effect. This test lets a
  // caller tell that case from a refusal.
  EXPECT_TRUE(IsUndecodedAnswer(st.error()));

  // The byte 0xff cannot occur in UTF-8, so the body cannot be written as JSON. The failure has to
  // come back as an Err before anything is sent, hence no POST at the server.
  Json bad = std::string("\xff");
  st = cl->Do(ctx, "POST", "/v1/things", &bad);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find("UTF-8"), std::string::npos) << st.error().text();
  EXPECT_EQ(p.api.Requests("POST", "/v1/things").size(), 0u);
}

// An endpoint that ends in /v1 doubles the version in every path; the API's bare route miss
// (a reason phrase and nothing else) then names the URL asked for, without userinfo or query. A
// 404 of the platform's own words is left as it is.
TEST_F(Requests, BareNotFoundNamesTheURL) {
  // This detail merely repeats the reason phrase, so it counts as a bare miss; the second route's
  // detail says more and is passed on unchanged.
  p.api.On("GET", "/v1/v1/networks", fakes::Answer(404, R"({"detail":"Not Found"})"));
  p.api.On("GET", "/v1/things/x", fakes::Answer(404, R"({"detail":"thing x not found"})"));
  Config doubled = ConfigFor(p);
  // The endpoint's /v1 plus the path /v1/networks gives /v1/v1/networks. The query ?name=web is
  // sent but left out of the error text.
  doubled.Endpoint += "/v1";
  auto st = MustNew(doubled)->Do(ctx, "GET", "/v1/networks?name=web", nullptr, nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "Not Found at GET " + p.api.URL() + "/v1/v1/networks (HTTP 404)");
  EXPECT_TRUE(IsNotFound(st.error()));
  st = cl->Do(ctx, "GET", "/v1/things/x", nullptr, nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "thing x not found (HTTP 404)");
}

TEST_F(Requests, CapsAnswersAt32MiB) {
  // 32 MiB of white space, then a record: cut at the cap, the prefix is blank, and a blank
  // answer would pass for success. A success answer beyond the cap is an unread answer.
  std::string huge(32u << 20, ' ');
  // The blanks fill the cap of 32 << 20 = 33,554,432 bytes exactly, so the record starts at the
  // first byte beyond it.
  huge += R"({"id":"beyond the cap"})";
  p.api.On("GET", "/v1/huge", fakes::Answer(200, huge).Type("application/octet-stream"));
  Thing t{"untouched", 0};
  auto st = cl->Do(ctx, "GET", "/v1/huge", nullptr, Into(t));
  ASSERT_FALSE(st);
  EXPECT_TRUE(IsUndecodedAnswer(st.error()));
  EXPECT_NE(st.error().text().find("larger than the 32 MiB read limit"), std::string::npos) << st.error().text();
  EXPECT_EQ(t.id, "untouched");
}

TEST_F(Requests, ConnectionFailuresAndTimeOutsAreConnectionErrors) {
  // The delay is far longer than the 200 ms time-out below, and the 2 s bound lies between them:
  // staying under it shows that the client gave up and did not wait for the answer.
  p.api.On("GET", "/v1/slow", fakes::Answer(200, "{}").Delay(3s));
  Config c = ConfigFor(p);
  c.Timeout = 200ms;
  auto quick = MustNew(c);
  // The token first: a mint that the time-out ends names the mint instead (a loaded machine).
  p.api.On("GET", "/v1/fast", fakes::Answer(200, "{}"));
  // Stops at the first success, after which the client holds a token. The 20 tries allow for mints
  // that run into the short time-out.
  for (int i = 0; i < 20 && !quick->Do(ctx, "GET", "/v1/fast"); ++i) {
  }
  const auto start = std::chrono::steady_clock::now();
  auto st = quick->Do(ctx, "GET", "/v1/slow");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  ASSERT_FALSE(st);
  const Error* e = AsError(st.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Status, 0);
  EXPECT_EQ(e->Code, "connection_error");
  EXPECT_EQ(e->Message, "Get \"" + p.api.URL() +
                            "/v1/slow\": context deadline exceeded (Client.Timeout exceeded while awaiting headers)");

  // An issuer that answers garbage: the mint's text inside a connection error.
  p.issuer.Queue("POST", fakes::kTokenPath, fakes::Answer(200, "\x01garbage"));
  // A new client holds no token, so its first request has to mint one and meets the garbage. The
  // message names the issuer but does not quote what it sent.
  auto fresh = MustNew(ConfigFor(p));
  st = fresh->Do(ctx, "GET", "/v1/anything");
  ASSERT_FALSE(st);
  e = AsError(st.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Code, "connection_error");
  EXPECT_EQ(e->Message, "Get \"" + p.api.URL() + "/v1/anything\": token mint against " + p.issuer.URL() +
                            ": unusable response");
}

TEST_F(Requests, SendersBuildTheirURLs) {
  // The slash in the id a/b must travel as %2F; unescaped it would split the id into two path
  // segments.
  p.api.On("GET", "/v1/openstack/volume/v3/volumes/a%2Fb", fakes::Answer(200, R"({"volume":{"id":"a/b","size":1,"status":"available"}})"));
  p.api.On("GET", "/v1/openstack/compute/v2.1/servers/s1",
           fakes::Answer(200, R"({"server":{"id":"s1","name":"web","status":"ACTIVE","flavor":{"original_name":"m1.small"}}})"));
  // The server record names its flavor but gives no id, so ServerGet looks the name up in this
  // list. M1.small differs in case and is passed over; b and c both match, and the first one, b,
  // is taken.
  p.api.On("GET", "/v1/openstack/compute/v2.1/flavors/detail",
           fakes::Answer(200, R"({"flavors":[{"id":"a","name":"M1.small"},{"id":"b","name":"m1.small"},{"id":"c","name":"m1.small"}]})"));
  p.factory.On("GET", "/v1/clusters", fakes::Answer(200, "{}"));

  auto v = cl->VolumeGet(ctx, "a/b");
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(v->ID, "a/b");
  // The version header belongs to compute requests only; the volume request must go out without
  // it.
  EXPECT_FALSE(p.api.Requests().back().HasHeader("X-OpenStack-Nova-API-Version"));

  auto s = cl->ServerGet(ctx, "s1");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->FlavorID, "b");
  auto sent = p.api.Requests("GET", "/v1/openstack/compute/v2.1/servers/s1");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Header("X-OpenStack-Nova-API-Version"), "2.52");

  ASSERT_TRUE(cl->Factory(ctx, "GET", "/v1/clusters"));
  EXPECT_EQ(p.factory.Requests().size(), 1u);

  Config nofactory = ConfigFor(p);
  nofactory.FactoryEndpoint.clear();  // and the loopback endpoint has no "api." host
  auto st = MustNew(nofactory)->Factory(ctx, "GET", "/v1/clusters");
  ASSERT_FALSE(st);
  const Error* e = AsError(st.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Status, 0);
  // Status is 0 here as for a connection failure, so the code is what tells a missing setting from
  // an unreachable host.
  EXPECT_EQ(e->Code, "configuration_error");
  EXPECT_EQ(st.error().text(),
            "no factory endpoint: set the provider's factory_endpoint attribute (or ZE5_FACTORY_ENDPOINT) \u2014 it can "
            "only be derived from an endpoint whose host starts with \"api.\"");
  // Still the one request from before: the refusal comes before anything is sent.
  EXPECT_EQ(p.factory.Requests().size(), 1u);
}

TEST(Remarshal, ConvertsUntypedAnswersIntoRecords) {
  // Covers the loose spots of an untyped answer: 2.0 has to fit the integer Tier, a null projects
  // leaves the optional unset, and the unknown key is skipped.
  Json untyped = Json::parse(R"({"user_id":"u1","roles":["admin"],"tier":2.0,"projects":null,"unknown":1})");
  Whoami w;
  ASSERT_TRUE(remarshal(untyped, w));
  EXPECT_EQ(w.UserID, "u1");
  EXPECT_EQ(w.Roles, std::vector<std::string>{"admin"});
  EXPECT_EQ(w.Tier, 2);
  EXPECT_FALSE(w.Projects.has_value());

  Json with_projects = Json::parse(R"({"projects":{"current":"p1","available":[{"project_id":"p1","tier":1}]}})");
  ASSERT_TRUE(remarshal(with_projects, w));
  ASSERT_TRUE(w.Projects.has_value());
  EXPECT_EQ(w.Projects->Current, "p1");
  ASSERT_EQ(w.Projects->Available.size(), 1u);
  EXPECT_EQ(w.Projects->Available[0].Tier, 1);

  Whoami keep;
  keep.UserID = "old";
  // A number is no valid user_id, so the conversion fails, and the target must keep its old
  // content instead of a half-filled record.
  EXPECT_FALSE(remarshal(Json::parse(R"({"user_id":5})"), keep));
  EXPECT_EQ(keep.UserID, "old");
}

}  // namespace
}  // namespace ze5::client
