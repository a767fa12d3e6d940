// Edge exposures and their custom domains against the fake platform.
#include "client/elasticity.h"

#include "fakes/client_fixture.h"

namespace ze5::client::testing {
namespace {

// A fully populated exposure that the create, get, list and claim cases all reuse. Its values must
// stay in step with ExpectExposure, which repeats them literally. domain_verified_at is null here
// because the domain is still pending; the verify case brings its own answer with a timestamp.
constexpr const char* kExposure = R"({"id":"ex-1","name":"web","hostname":"web-acme.edge.ze5.example",
  "target_ip":"10.0.0.5","target_port":8080,"protocol":"https","project_id":"proj-1","tenant_slug":"acme",
  "created_by":"user-9","created_at":"2026-03-01T10:00:00Z","status":"active","custom_domain":"www.acme.test",
  "domain_token":"tok-abc","domain_verified_at":null,"domain_status":"pending",
  "domain_records":{"verification":{"type":"TXT","name":"_ze5.www.acme.test","value":"tok-abc"},
                    "traffic":{"type":"CNAME","name":"www.acme.test","value":"web-acme.edge.ze5.example"}}})";

const std::string kPath = std::string("/v1/edge/exposures/") + kOddSeg;

// Compares every decoded field with kExposure. The id is a parameter because cases that ask for
// kOddID get the same record back under that id, so only this one value differs.
void ExpectExposure(const EdgeExposure& e, const std::string& id = "ex-1") {
  EXPECT_EQ(e.ID, id);
  EXPECT_EQ(e.Name, "web");
  EXPECT_EQ(e.Hostname, "web-acme.edge.ze5.example");
  EXPECT_EQ(e.TargetIP, "10.0.0.5");
  EXPECT_EQ(e.TargetPort, 8080);
  EXPECT_EQ(e.Protocol, "https");
  EXPECT_EQ(e.ProjectID, "proj-1");
  EXPECT_EQ(e.TenantSlug, "acme");
  EXPECT_EQ(e.CreatedBy, "user-9");
  EXPECT_EQ(e.CreatedAt, "2026-03-01T10:00:00Z");
  EXPECT_EQ(e.Status, "active");
  EXPECT_EQ(e.CustomDomain, "www.acme.test");
  EXPECT_EQ(e.DomainToken, "tok-abc");
  // A JSON null decodes to an empty string for this field, unlike domain_records, where null
  // leaves the optional without a value.
  EXPECT_EQ(e.DomainVerifiedAt, "");
  EXPECT_EQ(e.DomainStatus, "pending");
  // Must be an ASSERT, since the lines below dereference the optional. It returns from this helper
  // only; the calling case carries on after it.
  ASSERT_TRUE(e.DomainRecords.has_value());
  EXPECT_EQ(e.DomainRecords->Verification.Type, "TXT");
  EXPECT_EQ(e.DomainRecords->Verification.Name, "_ze5.www.acme.test");
  EXPECT_EQ(e.DomainRecords->Verification.Value, "tok-abc");
  EXPECT_EQ(e.DomainRecords->Traffic.Type, "CNAME");
  EXPECT_EQ(e.DomainRecords->Traffic.Name, "www.acme.test");
  EXPECT_EQ(e.DomainRecords->Traffic.Value, "web-acme.edge.ze5.example");
}

// Each row gives the request the client has to make, the answer the fake returns, a call that
// checks the decoded result and, where one is listed, the JSON body to be sent. The lambdas return
// void because ASSERT macros need that.
TEST_F(OpsTest, EdgeExposureOperations) {
  RunCases({
      {"create with a custom domain", Service::API, "POST", "/v1/edge/exposures", {201, kExposure},
       [](const Client& c, const Context& ctx) {
         auto r = c.EdgeExposureCreate(ctx, "web", "10.0.0.5", 8080, "www.acme.test");
         // The streamed text is evaluated only when the assertion fails, so error() is not called
         // on a successful result.
         ASSERT_TRUE(r) << r.error().text();
         ExpectExposure(*r);
       },
       R"({"name":"web","target_ip":"10.0.0.5","target_port":8080,"custom_domain":"www.acme.test"})"},
      {"create without a custom domain sends exactly name, address and port", Service::API, "POST",
       "/v1/edge/exposures", {201, R"({"id":"ex-2","domain_records":null})"},
       [](const Client& c, const Context& ctx) {
         // An empty custom domain means none: the key is left out of the body instead of being
         // sent as an empty string. The null domain_records in the answer must then decode to no
         // value.
         auto r = c.EdgeExposureCreate(ctx, "api", "10.0.0.6", 443, "");
         ASSERT_TRUE(r) << r.error().text();
         EXPECT_FALSE(r->DomainRecords.has_value());
       },
       R"({"name":"api","target_ip":"10.0.0.6","target_port":443})"},
      {"create answered without an id fails", Service::API, "POST", "/v1/edge/exposures", {201, R"({"name":"api"})"},
       [](const Client& c, const Context& ctx) {
         // A 201 alone is not success. Without an id the caller could not get, verify or delete
         // the new exposure, so the client turns the answer into an error.
         auto r = c.EdgeExposureCreate(ctx, "api", "10.0.0.6", 443, "");
         ASSERT_FALSE(r);
         EXPECT_EQ(r.error().text(), "edge exposure created but the platform returned no id");
       },
       R"({"name":"api","target_ip":"10.0.0.6","target_port":443})"},
      {"get", Service::API, "GET", kPath, {200, AnsweredFor(kExposure, nullptr, kOddID)},
       [](const Client& c, const Context& ctx) {
         // The raw id goes in and the request has to arrive at kPath, so the client must encode
         // the id into a single path segment. Joined in unescaped, a slash in it would address
         // another route.
         auto r = c.EdgeExposureGet(ctx, kOddID);
         ASSERT_TRUE(r) << r.error().text();
         ExpectExposure(*r, kOddID);
       }},
      {"get of a missing exposure is an error", Service::API, "GET", kPath, {404, R"({"detail":"no such exposure"})"},
       [](const Client& c, const Context& ctx) {
         auto r = c.EdgeExposureGet(ctx, kOddID);
         ASSERT_FALSE(r);
         EXPECT_EQ(PlatformError(r.error()).Status, 404);
       }},
      {"list", Service::API, "GET", "/v1/edge/exposures",
       {200, std::string(R"({"exposures":[)") + kExposure + R"(,{"id":"ex-2"}]})"},
       [](const Client& c, const Context& ctx) {
         auto r = c.EdgeExposureList(ctx);
         ASSERT_TRUE(r) << r.error().text();
         // Stops the case before the indexing below if an element is missing. The second element
         // carries only an id, which shows that absent keys are accepted and that a missing
         // domain_records equals a null one.
         ASSERT_EQ(r->size(), 2u);
         ExpectExposure((*r)[0]);
         EXPECT_EQ((*r)[1].ID, "ex-2");
         EXPECT_FALSE((*r)[1].DomainRecords.has_value());
       }},
      {"delete", Service::API, "DELETE", kPath, {204},
       [](const Client& c, const Context& ctx) {
         auto s = c.EdgeExposureDelete(ctx, kOddID);
         EXPECT_TRUE(s) << s.error().text();
       }},
      {"domain claim", Service::API, "POST", kPath + "/domain", {200, AnsweredFor(kExposure, nullptr, kOddID)},
       [](const Client& c, const Context& ctx) {
         auto r = c.EdgeDomainClaim(ctx, kOddID, "www.acme.test");
         ASSERT_TRUE(r) << r.error().text();
         ExpectExposure(*r, kOddID);
       },
       R"({"custom_domain":"www.acme.test"})"},
      {"domain verify sends no body", Service::API, "POST", kPath + "/verify",
       {200, R"({"id":"a/b c","custom_domain":"www.acme.test","domain_verified_at":"2026-03-02T00:00:00Z"})"},
       [](const Client& c, const Context& ctx) {
         auto r = c.EdgeDomainVerify(ctx, kOddID);
         ASSERT_TRUE(r) << r.error().text();
         // The answer holds only some of the exposure's keys and still decodes; the timestamp
         // replaces the empty string seen while the domain was pending.
         EXPECT_EQ(r->DomainVerifiedAt, "2026-03-02T00:00:00Z");
       }},
      {"domain verify refused", Service::API, "POST", kPath + "/verify",
       {422, R"({"detail":"TXT record _ze5.www.acme.test not found"})"},
       [](const Client& c, const Context& ctx) {
         auto r = c.EdgeDomainVerify(ctx, kOddID);
         ASSERT_FALSE(r);
         // The error text is the platform's detail followed by the status in brackets, so the name
         // of the missing record reaches the user.
         EXPECT_EQ(r.error().text(), "TXT record _ze5.www.acme.test not found (HTTP 422)");
       }},
      {"domain release", Service::API, "DELETE", kPath + "/domain", {204},
       [](const Client& c, const Context& ctx) {
         // Releasing deletes the /domain path below the exposure. The same method on kPath itself
         // would delete the whole exposure, so the suffix matters.
         auto s = c.EdgeDomainRelease(ctx, kOddID);
         EXPECT_TRUE(s) << s.error().text();
       }},
  });
}

}  // namespace
}  // namespace ze5::client::testing
