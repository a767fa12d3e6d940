// What goes wrong: empty identifiers, each sender's failures, and answers that do not decode.
#include "client/dns.h"
#include "client/elasticity.h"
#include "client/irsa.h"
#include "client/keymanager.h"
#include "client/nat.h"
#include "client/w7.h"

#include "fakes/client_fixture.h"

namespace ze5::client::testing {
namespace {

// Reduces results of different types to one error type, so a table can hold calls that return
// zones, groups or nothing. The two types read in opposite ways: a true Result means success, a
// true Err means failure.
template <class T>
Err ErrOf(const Result<T>& r) {
  return r ? Err() : r.error();
}

// Each call has one empty identifier, and the error must name it. An empty segment would otherwise
// change the path, so that deleting one zone, for example, would be addressed to the collection.
TEST_F(OpsTest, EmptyIdentifierIsRefusedBeforeSending) {
  struct Case {
    const char* want;
    std::function<Err(const Client&, const Context&)> run;
  };
  // Calls that take two identifiers appear with each kind of gap: an empty zone id with record "r"
  // is reported as the zone id, and zone "z" with an empty record id as the record id.
  const Case cases[] = {
      {"zone id", [](const Client& c, const Context& x) { return ErrOf(c.DNSZoneGet(x, "")); }},
      {"zone id", [](const Client& c, const Context& x) { return ErrOf(c.DNSZoneDelegation(x, "")); }},
      {"zone id", [](const Client& c, const Context& x) { return ErrOf(c.DNSZoneDelete(x, "")); }},
      {"zone id", [](const Client& c, const Context& x) { return ErrOf(c.DNSRecordCreate(x, "", "n", "A", {}, 0, "")); }},
      {"zone id", [](const Client& c, const Context& x) { return ErrOf(c.DNSRecordGet(x, "", "r")); }},
      {"record id", [](const Client& c, const Context& x) { return ErrOf(c.DNSRecordUpdate(x, "z", "", {}, 0, "")); }},
      {"record id", [](const Client& c, const Context& x) { return ErrOf(c.DNSRecordDelete(x, "z", "")); }},
      {"NAT gateway id", [](const Client& c, const Context& x) { return ErrOf(c.NatGatewayGet(x, "")); }},
      {"NAT gateway id", [](const Client& c, const Context& x) { return ErrOf(c.NatGatewayDelete(x, "")); }},
      {"workload identity id", [](const Client& c, const Context& x) { return ErrOf(c.WorkloadIdentityGet(x, "")); }},
      {"workload identity id", [](const Client& c, const Context& x) { return ErrOf(c.WorkloadIdentityDelete(x, "")); }},
      {"exposure id", [](const Client& c, const Context& x) { return ErrOf(c.EdgeExposureGet(x, "")); }},
      {"exposure id", [](const Client& c, const Context& x) { return ErrOf(c.EdgeExposureDelete(x, "")); }},
      {"exposure id", [](const Client& c, const Context& x) { return ErrOf(c.EdgeDomainClaim(x, "", "d.test")); }},
      {"exposure id", [](const Client& c, const Context& x) { return ErrOf(c.EdgeDomainVerify(x, "")); }},
      {"exposure id", [](const Client& c, const Context& x) { return ErrOf(c.EdgeDomainRelease(x, "")); }},
      {"group name", [](const Client& c, const Context& x) { return ErrOf(c.AsgGet(x, "")); }},
      {"group name", [](const Client& c, const Context& x) { return ErrOf(c.AsgUpdate(x, "", 1, 2, 1)); }},
      {"group name", [](const Client& c, const Context& x) { return ErrOf(c.AsgDelete(x, "")); }},
      {"cluster name", [](const Client& c, const Context& x) { return ErrOf(c.ClusterGet(x, "")); }},
      {"cluster name", [](const Client& c, const Context& x) { return ErrOf(c.ClusterScale(x, "", 2)); }},
      {"cluster name", [](const Client& c, const Context& x) { return ErrOf(c.ClusterSetAutoscaling(x, "", true, 1, 2)); }},
      {"cluster name", [](const Client& c, const Context& x) { return ErrOf(c.ClusterDelete(x, "")); }},
      {"webhook id", [](const Client& c, const Context& x) { return ErrOf(c.WebhookDelete(x, "")); }},
      {"budget id", [](const Client& c, const Context& x) { return ErrOf(c.BudgetDelete(x, "")); }},
      {"secret id", [](const Client& c, const Context& x) { return ErrOf(c.SecretGet(x, "")); }},
      {"secret id", [](const Client& c, const Context& x) { return ErrOf(c.SecretDelete(x, "")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Err e = c.run(*client, ctx);
    ASSERT_TRUE(e);
    EXPECT_EQ(e.text(), std::string(c.want) + " must not be empty");
    // AsError finds a platform error inside an Err. Null here lets callers tell a refusal made by
    // the client from an answer that came over the network.
    EXPECT_EQ(AsError(e), nullptr) << "not a platform answer";
  }
  // Checked once after the loop, so it covers all the rows: neither server may have seen a single
  // request.
  EXPECT_TRUE(p.api.Requests().empty());
  EXPECT_TRUE(p.factory.Requests().empty());
}

// The same failures through each sender: the platform API (Do), the OpenStack proxy and the
// factory.
struct SenderCase {
  // The method and path are registered on the fake, so they must match what run really sends;
  // otherwise the scripted answer is not the one returned.
  const char* name;
  Service service;
  const char* method;
  const char* path;
  std::function<Err(const Client&, const Context&)> run;
};

// The first two senders share the API server and differ in path, while the third talks to the
// factory server. ServerOf picks the right one from the service field.
const SenderCase kSenders[] = {
    {"platform API", Service::API, "GET", "/v1/edge/exposures/ex-1",
     [](const Client& c, const Context& x) { return ErrOf(c.EdgeExposureGet(x, "ex-1")); }},
    {"OpenStack proxy", Service::API, "GET", "/v1/openstack/key-manager/v1/secrets/sec-1",
     [](const Client& c, const Context& x) { return ErrOf(c.SecretGet(x, "sec-1")); }},
    {"factory", Service::Factory, "GET", "/v1/clusters/k1",
     [](const Client& c, const Context& x) { return ErrOf(c.ClusterGet(x, "k1")); }},
};

TEST_F(OpsTest, SenderFailuresBecomePlatformErrors) {
  // Pairs an HTTP answer with the code and text expected from it. A 404 whose detail is "not here"
  // gives code not_found and text "not here (HTTP 404)".
  struct Want {
    int status;
    std::string body;
    std::string code;
    std::string text;
  };
  const Want wants[] = {
      {404, R"({"detail":"not here"})", "not_found", "not here (HTTP 404)"},
      {409, R"({"detail":"still in use"})", "conflict", "still in use (HTTP 409)"},
  };
  // Three senders times two answers makes six runs, which shows that errors look the same
  // whichever way a request was sent.
  for (const SenderCase& s : kSenders) {
    for (const Want& w : wants) {
      SCOPED_TRACE(std::string(s.name) + " " + std::to_string(w.status));
      // Both servers start afresh in each round. Requests left from the previous round would spoil
      // the count of one checked at the end.
      p.api.Reset();
      p.factory.Reset();
      ServerOf(s.service).On(s.method, s.path, fakes::Answer(w.status, w.body));
      Err e = s.run(*client, ctx);
      ASSERT_TRUE(e);
      Error pe = PlatformError(e);
      EXPECT_EQ(pe.Status, w.status);
      EXPECT_EQ(pe.Code, w.code);
      EXPECT_EQ(e.text(), w.text);
      // Exactly one request means that neither a 404 nor a 409 is retried.
      EXPECT_EQ(ServerOf(s.service).Requests().size(), 1u);
    }
  }
}

TEST_F(OpsTest, ConnectionFailureIsStatusZero) {
  Config cfg = p.ConfigFor();
  // Nothing listens on this port, so connecting fails before any HTTP status exists.
  const std::string closed = "https://127.0.0.1:" + std::to_string(fakes::ClosedPort());
  cfg.Endpoint = closed;
  // Both endpoints have to move; with only the first changed, the factory sender would still reach
  // the running fake.
  cfg.FactoryEndpoint = closed;
  // Building the client succeeds although neither endpoint can be reached, so the failure shows up
  // at the first call.
  auto down = New(cfg);
  ASSERT_TRUE(down) << down.error().text();
  for (const SenderCase& s : kSenders) {
    SCOPED_TRACE(s.name);
    // The first star unwraps the Result and the second the pointer to the client inside it.
    Err e = s.run(**down, ctx);
    ASSERT_TRUE(e);
    Error pe = PlatformError(e);
    // Status 0 stands for no HTTP answer, and the code tells the cause: connection_error here,
    // configuration_error when the factory endpoint is not set.
    EXPECT_EQ(pe.Status, 0);
    EXPECT_EQ(pe.Code, "connection_error");
  }
}

TEST_F(OpsTest, FactoryOperationsWithoutFactoryEndpointSendNothing) {
  auto noFactory = p.NewClient(false);
  // The two create calls pass blank requests and the others valid names. All of them must end in
  // the same configuration error, so the missing endpoint is what gets reported even for a request
  // without a name.
  const std::function<Err(const Client&)> ops[] = {
      [&](const Client& c) { return ErrOf(c.AsgCreate(ctx, AsgCreateRequest{})); },
      [&](const Client& c) { return ErrOf(c.AsgGet(ctx, "g")); },
      [&](const Client& c) { return ErrOf(c.AsgUpdate(ctx, "g", 1, std::nullopt, std::nullopt)); },
      [&](const Client& c) { return ErrOf(c.AsgDelete(ctx, "g")); },
      [&](const Client& c) { return ErrOf(c.ClusterCreate(ctx, ClusterCreateRequest{})); },
      [&](const Client& c) { return ErrOf(c.ClusterGet(ctx, "k")); },
      [&](const Client& c) { return ErrOf(c.ClusterScale(ctx, "k", 1)); },
      [&](const Client& c) { return ErrOf(c.ClusterSetAutoscaling(ctx, "k", false, std::nullopt, std::nullopt)); },
      [&](const Client& c) { return ErrOf(c.ClusterDelete(ctx, "k")); },
  };
  for (const auto& op : ops) {
    Err e = op(*noFactory);
    ASSERT_TRUE(e);
    Error pe = PlatformError(e);
    EXPECT_EQ(pe.Status, 0);
    EXPECT_EQ(pe.Code, "configuration_error");
    EXPECT_TRUE(pe.Message.starts_with("no factory endpoint: ")) << pe.Message;
  }
  // Neither server is contacted: without a factory endpoint the client does not fall back to the
  // platform API.
  EXPECT_TRUE(p.factory.Requests().empty());
  EXPECT_TRUE(p.api.Requests().empty());
}

TEST_F(OpsTest, AnswersThatDoNotDecode) {
  // There is no method field because each row is a GET, which the loop below relies on when it
  // registers the answer and builds the expected prefix.
  struct Case {
    const char* name;
    Service service;
    const char* path;
    std::string answer;
    std::function<Err(const Client&, const Context&)> run;
  };
  // Types are not converted: the text "300" is no number, true is no integer and 1.5 is not
  // rounded. The large serial, 18446744073709551615, would fit an unsigned 64-bit integer but
  // exceeds the signed maximum of 9223372036854775807.
  const Case cases[] = {
      {"text where a number belongs", Service::API, "/v1/dns/zones/z1", R"({"id":"z1","ttl":"300"})",
       [](const Client& c, const Context& x) { return ErrOf(c.DNSZoneGet(x, "z1")); }},
      {"number where text belongs", Service::API, "/v1/nat-gateways/n1", R"({"id":7})",
       [](const Client& c, const Context& x) { return ErrOf(c.NatGatewayGet(x, "n1")); }},
      {"a list where the record belongs", Service::API, "/v1/edge/exposures/e1", R"([{"id":"e1"}])",
       [](const Client& c, const Context& x) { return ErrOf(c.EdgeExposureGet(x, "e1")); }},
      {"envelope holding an object instead of a list", Service::API, "/v1/dns/zones", R"({"zones":{"id":"z1"}})",
       [](const Client& c, const Context& x) { return ErrOf(c.DNSZoneList(x)); }},
      {"a list where the envelope belongs", Service::API, "/v1/webhooks", R"([{"id":"w1"}])",
       [](const Client& c, const Context& x) { return ErrOf(c.WebhookGet(x, "w1")); }},
      {"not JSON at all", Service::Factory, "/v1/asgs/g1", "<html>bad gateway</html>",
       [](const Client& c, const Context& x) { return ErrOf(c.AsgGet(x, "g1")); }},
      {"a fraction where an integer belongs", Service::Factory, "/v1/clusters/k1", R"({"workers":{"desired":1.5}})",
       [](const Client& c, const Context& x) { return ErrOf(c.ClusterGet(x, "k1")); }},
      {"a number beyond 64 bits", Service::API, "/v1/dns/zones/z1", R"({"id":"z1","serial":18446744073709551615})",
       [](const Client& c, const Context& x) { return ErrOf(c.DNSZoneGet(x, "z1")); }},
      {"a boolean where an integer belongs", Service::Factory, "/v1/asgs/g1", R"({"name":"g1","min":true})",
       [](const Client& c, const Context& x) { return ErrOf(c.AsgGet(x, "g1")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p.api.Reset();
    p.factory.Reset();
    fakes::Server& srv = ServerOf(c.service);
    srv.On("GET", c.path, fakes::Answer(200, c.answer));
    Err e = c.run(*client, ctx);
    ASSERT_TRUE(e);
    // The message names the full URL, server address included, followed by the decoder's own
    // words. The size checks below require that some such words exist and that they stay under 400
    // characters.
    const std::string prefix = "decode GET " + srv.URL() + c.path + " response: ";
    EXPECT_TRUE(e.text().starts_with(prefix)) << e.text();
    EXPECT_GT(e.text().size(), prefix.size());
    EXPECT_LT(e.text().size(), prefix.size() + 400) << "the decoder's text is kept short";
    // The server answered 200, so a decoding failure is not presented as an error reported by the
    // platform.
    EXPECT_EQ(AsError(e), nullptr);
  }

  // An answer over the 32 MiB cap is not decoded from its prefix: an unread answer.
  p.api.Reset();
  // The description alone is 33554432 + 16 = 33554448 bytes, past the limit before the rest is
  // counted. The document is valid JSON as a whole, so only its size can make the call fail.
  p.api.On("GET", "/v1/dns/zones/z1",
           fakes::Answer(200, R"({"id":"z1","description":")" + std::string((32u << 20) + 16, 'a') + R"("})"));
  Err e = ErrOf(client->DNSZoneGet(ctx, "z1"));
  ASSERT_TRUE(e);
  // Callers can recognise this case without parsing the text. Unlike the decoding errors above,
  // the message gives the path without the server address and ends with the status.
  EXPECT_TRUE(IsUndecodedAnswer(e));
  EXPECT_EQ(e.text(), "GET /v1/dns/zones/z1: the platform answered 200 OK but its answer could not be read: the answer is "
                      "larger than the 32 MiB read limit (HTTP 200)");
}

TEST_F(OpsTest, WholeNumbersWrittenAsFloatsDecode) {
  // The value decides, not the spelling: 300.0 and -2.0 are whole and accepted, while the 1.5 in
  // the test above is refused.
  p.api.On("GET", "/v1/dns/zones/z1", fakes::Answer(200, R"({"id":"z1","name":"a.test.","status":"ACTIVE","ttl":300.0,"serial":-2.0})"));
  auto z = client->DNSZoneGet(ctx, "z1");
  ASSERT_TRUE(z) << z.error().text();
  // Two layers to check: the Result says whether the call worked, and the optional inside it says
  // whether there is a zone. Both must hold before the double dereference below.
  ASSERT_TRUE(z->has_value());
  EXPECT_EQ((*z)->TTL, 300);
  EXPECT_EQ((*z)->Serial, -2);
}

// A blank list answer is an empty list; a blank answer to the read of one object lacks it.
TEST_F(OpsTest, BlankAnswersGiveEmptyListsAndNoObject) {
  // Three forms of blank are covered: whitespace with a line break, an empty body and a lone
  // newline.
  p.api.On("GET", "/v1/edge/exposures/e1", fakes::Answer(200, " \r\n"));
  p.api.On("GET", "/v1/dns/zones", fakes::Answer(200, ""));
  p.factory.On("GET", "/v1/clusters/k1", fakes::Answer(200, "\n"));
  auto e = client->EdgeExposureGet(ctx, "e1");
  ASSERT_FALSE(e);
  // A blank body is treated like an object without its identifying key, so the caller gets an
  // error and not an exposure full of empty fields. The search allows other text around the
  // phrase.
  EXPECT_NE(e.error().text().find("the answer for edge exposure \"e1\" lacks its \"id\""), std::string::npos)
      << e.error().text();
  auto zones = client->DNSZoneList(ctx);
  ASSERT_TRUE(zones) << zones.error().text();
  EXPECT_TRUE(zones->empty());
  // The same rule on the factory side, where the key that must be present is the name and not the
  // id.
  auto k = client->ClusterGet(ctx, "k1");
  ASSERT_FALSE(k);
  EXPECT_NE(k.error().text().find("the answer for cluster \"k1\" lacks its \"name\""), std::string::npos)
      << k.error().text();
}

}  // namespace
}  // namespace ze5::client::testing
