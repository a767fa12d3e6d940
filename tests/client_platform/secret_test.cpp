// Key-manager secrets through the OpenStack proxy, the create with its follow-up read, and the
// id taken from a reference.
#include "client/keymanager.h"

#include "fakes/client_fixture.h"

namespace ze5::client::testing {
namespace {

// Checks reading, deleting and creating secrets, and how a secret's id is derived from its
// reference URL. A create is two requests: a POST that answers with a reference, then a GET on the
// id cut from that reference, whose answer becomes the result. The create tests register both
// answers on the fake first, then inspect the recorded requests to see what was sent and in which
// order. They also cover a failure at either step.
constexpr const char* kSecrets = "/v1/openstack/key-manager/v1/secrets";
constexpr const char* kRef = "https://kms.ze5.example/v1/secrets/sec-1";
constexpr const char* kSecret = R"({"secret_ref":"https://kms.ze5.example/v1/secrets/sec-1","name":"db-pass",
  "status":"ACTIVE","secret_type":"opaque","created":"2026-03-01T10:00:00","expiration":null,
  "content_types":{"default":"text/plain"},"algorithm":null})";

void ExpectSecret(const Secret& s) {
  // The JSON has no id field; sec-1 is the last segment of its secret_ref.
  EXPECT_EQ(s.ID, "sec-1");
  EXPECT_EQ(s.SecretRef, kRef);
  EXPECT_EQ(s.Name, "db-pass");
  EXPECT_EQ(s.Status, "ACTIVE");
  EXPECT_EQ(s.SecretType, "opaque");
  EXPECT_EQ(s.Created, "2026-03-01T10:00:00");
  // The answer holds null here, which decodes to an empty string and not to an error.
  EXPECT_EQ(s.Expiration, "");
  // Taken from the "default" entry of the nested content_types object.
  EXPECT_EQ(s.ContentType, "text/plain");
}

// Surrounding whitespace and trailing slashes are dropped before the last segment is taken, so " /
// " leaves nothing and gives an empty id. A bare "abc" without slashes is its own id.
TEST(SecretIDFromRef, TakesTheLastSegment) {
  struct Case {
    const char* ref;
    const char* want;
  } cases[] = {
      {"  https://kms.ze5.example/v1/secrets/abc/ \n", "abc"},
      {"https://kms.ze5.example/v1/secrets/abc//", "abc"},
      {"abc", "abc"},
      {"", ""},
      {" / ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    EXPECT_EQ(secretIDFromRef(c.ref), c.want);
  }
}

TEST_F(OpsTest, SecretReadAndDelete) {
  const std::string path = std::string(kSecrets) + "/" + kOddSeg;
  RunCases({
      {"get", Service::API, "GET", path, {200, kSecret},
       [](const Client& c, const Context& ctx) {
         auto r = c.SecretGet(ctx, kOddID);
         ASSERT_TRUE(r) << r.error().text();
         // The call asked for kOddID but the answer's reference ends in sec-1, and the record must
         // say sec-1: a returned reference wins over the asked id.
         ExpectSecret(*r);
       }},
      {"get without a reference or content types keeps the asked id", Service::API, "GET", path,
       {200, R"({"name":"n","status":"ACTIVE"})"},
       [](const Client& c, const Context& ctx) {
         auto r = c.SecretGet(ctx, kOddID);
         ASSERT_TRUE(r) << r.error().text();
         // With no reference to cut an id from, the id falls back to the one the caller passed.
         EXPECT_EQ(r->ID, kOddID);
         EXPECT_EQ(r->ContentType, "");
       }},
      {"get of a missing secret is an error", Service::API, "GET", path, {404, R"({"code":404,"title":"Not Found"})"},
       [](const Client& c, const Context& ctx) {
         auto r = c.SecretGet(ctx, kOddID);
         ASSERT_FALSE(r);
         EXPECT_EQ(PlatformError(r.error()).Status, 404);
       }},
      {"delete", Service::API, "DELETE", path, {204},
       [](const Client& c, const Context& ctx) {
         auto s = c.SecretDelete(ctx, kOddID);
         EXPECT_TRUE(s) << s.error().text();
       }},
  });
}

TEST_F(OpsTest, SecretCreatePostsThenReads) {
  // The reference is answered with a trailing slash, so the follow-up GET reaches /sec-1 only if
  // that slash is stripped.
  p.api.On("POST", kSecrets, fakes::Answer(201, std::string(R"({"secret_ref":")") + kRef + R"(/"})"));
  p.api.On("GET", std::string(kSecrets) + "/sec-1", fakes::Answer(200, kSecret));
  auto r = client->SecretCreate(ctx, "db-pass", "hunter2", "");
  ASSERT_TRUE(r) << r.error().text();
  // SecretRef must equal kRef without the slash, so the returned record comes from the GET answer
  // and not from the POST's.
  ExpectSecret(*r);

  auto sent = p.api.Requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].path, kSecrets);
  EXPECT_EQ(sent[0].Header("Content-Type"), "application/json");
  // Comparing parsed JSON ignores key order. The empty content type passed above goes out as
  // text/plain.
  EXPECT_EQ(Json::parse(sent[0].body),
            Json::parse(R"({"name":"db-pass","payload":"hunter2","payload_content_type":"text/plain","secret_type":"opaque"})"));
  EXPECT_EQ(sent[1].method, "GET");
  EXPECT_EQ(sent[1].path, std::string(kSecrets) + "/sec-1");
}

TEST_F(OpsTest, SecretCreateSendsTheGivenContentType) {
  p.api.On("POST", kSecrets, fakes::Answer(201, std::string(R"({"secret_ref":")") + kRef + R"("})"));
  p.api.On("GET", std::string(kSecrets) + "/sec-1", fakes::Answer(200, kSecret));
  ASSERT_TRUE(client->SecretCreate(ctx, "k", "AAAA", "application/octet-stream"));
  // Filtered by method and path, since the create also sends a GET.
  auto posts = p.api.Requests("POST", kSecrets);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(Json::parse(posts[0].body)["payload_content_type"], "application/octet-stream");
  EXPECT_EQ(Json::parse(posts[0].body)["secret_type"], "opaque");
}

TEST_F(OpsTest, SecretCreateFailingPostSendsNoRead) {
  p.api.On("POST", kSecrets, fakes::Answer(409, R"({"detail":"quota exceeded"})"));
  auto r = client->SecretCreate(ctx, "k", "v", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(PlatformError(r.error()).Status, 409);
  // A refused POST leaves nothing to read, so the one request is the POST itself.
  EXPECT_EQ(p.api.Requests().size(), 1u);
}

TEST_F(OpsTest, SecretCreateWithoutReferenceFailsWithoutRead) {
  p.api.On("POST", kSecrets, fakes::Answer(201, R"({"status":"ok"})"));
  auto r = client->SecretCreate(ctx, "k", "v", "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "secret created but the platform returned no id");
  EXPECT_EQ(p.api.Requests().size(), 1u);
}

TEST_F(OpsTest, SecretCreateWhoseReadFailsReturnsWhatIsKnown) {
  p.api.On("POST", kSecrets, fakes::Answer(201, std::string(R"({"secret_ref":")") + kRef + R"("})"));
  p.api.On("GET", std::string(kSecrets) + "/sec-1", fakes::Answer(500, R"({"detail":"barbican down"})"));
  auto r = client->SecretCreate(ctx, "db-pass", "v", "");
  // The secret already exists once the POST succeeds, so a failing read must not turn the create
  // into an error, or the caller would lose the id. The result is built from the reference and the
  // name argument; fields only the read could supply stay empty.
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->ID, "sec-1");
  EXPECT_EQ(r->SecretRef, kRef);
  EXPECT_EQ(r->Name, "db-pass");
  EXPECT_EQ(r->Status, "");
  EXPECT_EQ(r->Created, "");
  EXPECT_EQ(p.api.Requests().size(), 2u);
}

}  // namespace
}  // namespace ze5::client::testing
