/*
 * Checks the bridge between the generated SDK and the client's own errors. sdkError is fed
 * failures by hand and must turn them into an Error, choosing by the kind of Err and by whether an
 * HTTP answer came with it. The Whoami tests then go the whole way through client, SDK and fake
 * server, and look at the decoded record, the headers sent and the errors that come back.
 */
#include <gtest/gtest.h>

#include "client/sdk_adapter.h"
#include "client/whoami.h"
#include "fakes/server.h"
#include "helpers.h"
#include "sdk/runtime/errors.h"

namespace ze5::client {
namespace {

using testing::ConfigFor;
using testing::MustNew;

// Only the status is filled in; the body that matters travels in the SDK's error record.
http::Response WithStatus(int status) {
  http::Response r;
  r.status = status;
  return r;
}

TEST(SdkError, MapsEachKindOfFailure) {
  struct Case {
    const char* name;
    Err err;
    std::optional<http::Response> response;
    Error want;
  };
  // An SDK error record with a failure status has its body parsed as in parseErrorBody. On a 2xx
  // the body is not quoted, since it may hold a secret: the decoder's text is cut before "; last
  // read:", so "invalid character" stays and cs-1 does not. Without an answer the status is 0, and
  // the code is api_error for an SDK record but connection_error for a plain Err. A plain Err with
  // a 502 keeps its own text and takes its code from the status.
  const Case cases[] = {
      {"sdk error record: parsed body under the answer's status",
       ze5api::GenericOpenAPIError(R"({"message":"no such database"})", "404 Not Found").ToErr(), WithStatus(404),
       Error{404, "not_found", "no such database", ""}},
      {"sdk error record on an undecodable 2xx: api_error, the body never quoted",
       ze5api::GenericOpenAPIError(R"({"client_secret":"cs-1")", "invalid character; last read: '\"cs-1'").ToErr(),
       WithStatus(201),
       Error{201, "api_error",
             "the platform answered 201 Created, so the request took effect, but its answer could not be decoded: "
             "invalid character",
             ""}},
      {"sdk error record without an answer", ze5api::GenericOpenAPIError("", "x").ToErr(), std::nullopt,
       Error{0, "api_error", "", ""}},
      {"no answer at all", Err("dial tcp: connection refused"), std::nullopt,
       Error{0, "connection_error", "dial tcp: connection refused", ""}},
      {"other failure with an answer", Err("read body: unexpected EOF"), WithStatus(502),
       Error{502, "upstream_error", "read body: unexpected EOF", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Err got = sdkError(c.err, c.response);
    const Error* e = AsError(got);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(*e, c.want);
    // The Err must read exactly like its Error, with no prefix added on the way.
    EXPECT_EQ(got.text(), c.want.Text());
  }
}

// Holds no client, because the tests need different settings and build their own from p.
class WhoamiTest : public ::testing::Test {
 protected:
  fakes::Platform p;
  Context ctx = Context::Background();
};

TEST_F(WhoamiTest, GoesThroughTheSdkWithTheClientsHeaders) {
  p.api.On("GET", "/v1/whoami", fakes::Answer(200, R"({
    "user_id":"u1","roles":["admin"],"tenant_id":"t1","tenant_name":"Team","tenant_source":"header",
    "all_projects":false,"tier":2,"credential_id":"c1","unknown":1,
    "projects":{"current":"t1","available":[{"project_id":"t1","project_name":"Team","tier":2}]}})"));
  auto cfg = ConfigFor(p);
  // One setting, two headers: the project id is expected below in both X-ZE5-Project and
  // X-Project-Id.
  cfg.ProjectID = "t1";
  cfg.UserAgent = "terraform-provider-ze5/0.2.2";
  auto cl = MustNew(cfg);
  auto who = cl->Whoami(ctx);
  ASSERT_TRUE(who) << who.error().text();
  EXPECT_EQ(who->UserID, "u1");
  EXPECT_EQ(who->Roles, std::vector<std::string>{"admin"});
  EXPECT_EQ(who->TenantID, "t1");
  EXPECT_EQ(who->TenantName, "Team");
  EXPECT_FALSE(who->AllProjects);
  EXPECT_EQ(who->Tier, 2);
  ASSERT_TRUE(who->Projects.has_value());
  ASSERT_EQ(who->Projects->Available.size(), 1u);
  EXPECT_EQ(who->Projects->Available[0].ProjectName, "Team");

  auto reqs = p.api.Requests("GET", "/v1/whoami");
  // Exactly one request, so the headers checked below belong to the call that gave the record.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(reqs[0].Header("X-ZE5-Project"), "t1");
  EXPECT_EQ(reqs[0].Header("X-Project-Id"), "t1");
  EXPECT_EQ(reqs[0].Header("User-Agent"), "terraform-provider-ze5/0.2.2");
}

// An empty 200 counts as success and leaves the record at its defaults. Success alone therefore
// does not tell a caller that TenantID is filled.
TEST_F(WhoamiTest, EmptyAnswerGivesAnEmptyRecord) {
  p.api.On("GET", "/v1/whoami", fakes::Answer(200, ""));
  auto who = MustNew(ConfigFor(p))->Whoami(ctx);
  ASSERT_TRUE(who) << who.error().text();
  EXPECT_EQ(who->TenantID, "");
  EXPECT_FALSE(who->Projects.has_value());
}

TEST_F(WhoamiTest, FailuresBecomeClientErrors) {
  // The body's own code must win over the general one that status 403 would give.
  p.api.On("GET", "/v1/whoami", fakes::Answer(403, R"({"detail":"project not held","code":"forbidden_project"})"));
  auto who = MustNew(ConfigFor(p))->Whoami(ctx);
  ASSERT_FALSE(who);
  const Error* e = AsError(who.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Status, 403);
  EXPECT_EQ(e->Code, "forbidden_project");
  EXPECT_EQ(e->Message, "project not held");

  // Answers the same route anew, now with a 200 whose tier is text where a number is needed, so
  // the request succeeds and only the decoding fails.
  p.api.On("GET", "/v1/whoami", fakes::Answer(200, R"({"tier":"gold"})"));
  who = MustNew(ConfigFor(p))->Whoami(ctx);
  ASSERT_FALSE(who);
  // rfind from position 0 is a test for the prefix alone; the rest of the text comes from the
  // decoder.
  EXPECT_EQ(who.error().text().rfind("decode whoami: ", 0), 0u) << who.error().text();
}

TEST(WhoamiNoServer, ConnectionFailureIsAConnectionError) {
  fakes::Platform p;
  auto cfg = ConfigFor(p);
  // Only the API address is replaced. The issuer of p still runs, so the token can be minted and
  // the refused connection is the one to the API.
  cfg.Endpoint = "https://127.0.0.1:" + std::to_string(fakes::ClosedPort());
  auto who = MustNew(cfg)->Whoami(Context::Background());
  ASSERT_FALSE(who);
  const Error* e = AsError(who.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Status, 0);
  EXPECT_EQ(e->Code, "connection_error");
}

}  // namespace
}  // namespace ze5::client
