// NAT gateways and workload identities against the fake platform.
#include "client/irsa.h"
#include "client/nat.h"

#include "fakes/client_fixture.h"

namespace ze5::client::testing {
namespace {

// Runs NAT gateway and workload identity calls through one table of cases. A case pairs the
// request the client should send with a canned answer and a callback that makes the call and
// inspects the result. RunCases drives the table, and the two Expect helpers compare a decoded
// record with the JSON literals here. The cases also pin how a 404 is read: a get turns it into an
// empty optional inside a successful result, while the identity delete reports it as an error.
constexpr const char* kGateway =
    R"({"id":"nat-1","project_id":"proj-1","router_id":"rtr-1","status":"ACTIVE","created_at":"2026-03-01T10:00:00Z",
        "public_ip":"203.0.113.7"})";
constexpr const char* kIdentity =
    R"({"id":"wi-1","project_id":"proj-1","cluster_id":"k8s-a","issuer_url":"https://oidc.ze5.example/wi-1",
        "status":"ready","created_at":"2026-03-01T10:00:00Z"})";

// The calls pass kOddID and the request path must carry kOddSeg, so a client that put the id in
// the path in any other form would miss these paths.
const std::string kNatPath = std::string("/v1/nat-gateways/") + kOddSeg;
const std::string kWIPath = std::string("/v1/workload-identity/") + kOddSeg;

// The id is a parameter because the get case answers with kOddID in place of nat-1; the other
// fields stay as in kGateway. The public_ip in the literal is not compared.
void ExpectGateway(const NatGateway& g, const std::string& id = "nat-1") {
  EXPECT_EQ(g.ID, id);
  EXPECT_EQ(g.ProjectID, "proj-1");
  EXPECT_EQ(g.RouterID, "rtr-1");
  EXPECT_EQ(g.Status, "ACTIVE");
  EXPECT_EQ(g.CreatedAt, "2026-03-01T10:00:00Z");
}

void ExpectIdentity(const WorkloadIdentity& w, const std::string& id = "wi-1") {
  EXPECT_EQ(w.ID, id);
  EXPECT_EQ(w.ProjectID, "proj-1");
  EXPECT_EQ(w.ClusterID, "k8s-a");
  EXPECT_EQ(w.IssuerURL, "https://oidc.ze5.example/wi-1");
  EXPECT_EQ(w.Status, "ready");
  EXPECT_EQ(w.CreatedAt, "2026-03-01T10:00:00Z");
}

TEST_F(OpsTest, NatGatewayAndWorkloadIdentityOperations) {
  RunCases({
      {"gateway create sends the empty object", Service::API, "POST", "/v1/nat-gateways", {201, kGateway},
       [](const Client& c, const Context& ctx) {
         auto r = c.NatGatewayCreate(ctx);
         ASSERT_TRUE(r) << r.error().text();
         ExpectGateway(*r);
       },
       "{}", "", true},
      {"gateway create answered without an id fails", Service::API, "POST", "/v1/nat-gateways", {201, "  \n"},
       [](const Client& c, const Context& ctx) {
         // A 201 whose body is only whitespace gives no id, and without one the caller could
         // neither get nor delete the gateway, so success by status alone is not enough.
         auto r = c.NatGatewayCreate(ctx);
         ASSERT_FALSE(r);
         EXPECT_EQ(r.error().text(), "NAT gateway created but the platform returned no id");
       },
       "{}"},
      {"gateway get", Service::API, "GET", kNatPath, {200, AnsweredFor(kGateway, nullptr, kOddID)},
       [](const Client& c, const Context& ctx) {
         auto r = c.NatGatewayGet(ctx, kOddID);
         ASSERT_TRUE(r) << r.error().text();
         // The result has two layers: the outer one says whether the call worked, the inner one
         // whether the gateway exists. Both are asserted before the double dereference.
         ASSERT_TRUE(r->has_value());
         ExpectGateway(**r, kOddID);
       }},
      {"gateway get of a missing gateway is absent", Service::API, "GET", kNatPath, {404},
       [](const Client& c, const Context& ctx) {
         auto r = c.NatGatewayGet(ctx, kOddID);
         ASSERT_TRUE(r) << r.error().text();
         EXPECT_FALSE(r->has_value());
       }},
      {"gateway get passes a conflict on", Service::API, "GET", kNatPath, {409, R"({"detail":"busy"})"},
       [](const Client& c, const Context& ctx) {
         auto r = c.NatGatewayGet(ctx, kOddID);
         ASSERT_FALSE(r);
         // The answer body holds only a detail, so the code "conflict" is not read from it. Only
         // absence is softened by a get; a 409 stays an error.
         EXPECT_EQ(PlatformError(r.error()).Code, "conflict");
       }},
      {"gateway delete", Service::API, "DELETE", kNatPath, {202},
       [](const Client& c, const Context& ctx) {
         auto s = c.NatGatewayDelete(ctx, kOddID);
         EXPECT_TRUE(s) << s.error().text();
       }},
      {"identity create", Service::API, "POST", "/v1/workload-identity", {201, kIdentity},
       [](const Client& c, const Context& ctx) {
         auto r = c.WorkloadIdentityCreate(ctx, "k8s-a");
         ASSERT_TRUE(r) << r.error().text();
         ExpectIdentity(*r);
       },
       R"({"cluster_id":"k8s-a"})"},
      {"identity create answered without an id fails", Service::API, "POST", "/v1/workload-identity",
       {201, R"({"id":null,"cluster_id":"k8s-a"})"},
       [](const Client& c, const Context& ctx) {
         auto r = c.WorkloadIdentityCreate(ctx, "k8s-a");
         // A null id counts as no id, even though the rest of the record came back.
         ASSERT_FALSE(r);
         EXPECT_EQ(r.error().text(), "workload identity created but the platform returned no id");
       },
       R"({"cluster_id":"k8s-a"})"},
      {"identity get", Service::API, "GET", kWIPath, {200, AnsweredFor(kIdentity, nullptr, kOddID)},
       [](const Client& c, const Context& ctx) {
         auto r = c.WorkloadIdentityGet(ctx, kOddID);
         ASSERT_TRUE(r) << r.error().text();
         ASSERT_TRUE(r->has_value());
         ExpectIdentity(**r, kOddID);
       }},
      {"identity get of a missing identity is absent", Service::API, "GET", kWIPath, {404, R"({"detail":"gone"})"},
       [](const Client& c, const Context& ctx) {
         auto r = c.WorkloadIdentityGet(ctx, kOddID);
         ASSERT_TRUE(r) << r.error().text();
         EXPECT_FALSE(r->has_value());
       }},
      {"identity delete keeps a 404 an error", Service::API, "DELETE", kWIPath, {404, R"({"detail":"gone"})"},
       [](const Client& c, const Context& ctx) {
         auto s = c.WorkloadIdentityDelete(ctx, kOddID);
         // Unlike the get above, which treats the same 404 answer as absence, the delete hands it
         // to the caller.
         ASSERT_FALSE(s);
         EXPECT_EQ(PlatformError(s.error()).Status, 404);
       }},
  });
}

}  // namespace
}  // namespace ze5::client::testing
