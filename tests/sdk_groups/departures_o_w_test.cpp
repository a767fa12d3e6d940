// Where the thirteen groups leave the common operation pattern, or where the pattern has
// consequences of its own for them: the OpenStack pass-through, writes without a body, the
// typed token-exchange result, the map result, operations without a result, a DELETE with a
// body, the root path, and the one optional body.
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture.h"

namespace ze5::sdktest {
namespace {

using ::testing::HasSubstr;

// Gives null when the error is of another kind, as with the "is required and must be specified"
// error that a request raises before anything is sent. The tests therefore assert a non-null
// result before they read Body() or Model() through it.
const ze5api::GenericOpenAPIError* ApiErr(const Err& e) { return e.As<ze5api::GenericOpenAPIError>(); }

// One answer body serves operations that decode a 422 and operations that don't, so a difference
// in the outcome comes from the operation and not from the data. It holds a single detail entry,
// which is why the decoded record is expected to have size 1.
constexpr const char* kValidation = R"({"detail":[{"loc":["path","x"],"msg":"bad","type":"value_error"}]})";

// ---- OpenStack pass-through ----------------------------------------------------------------

using ProxyCall = std::function<ze5api::ApiResult<ze5api::Json>(const ze5api::APIClient&, const std::string&)>;

// Pairs the HTTP method expected on the wire with the client call that should produce it. The same
// string registers the fake answer and is compared with the recorded request, so a call that used
// a different method would fail. The function-local static is built on first use and lives to the
// end of the program, so the returned reference stays valid.
const std::vector<std::pair<std::string, ProxyCall>>& ProxyMethods() {
  static const std::vector<std::pair<std::string, ProxyCall>> methods = {
      {"DELETE", [](const ze5api::APIClient& c, const std::string& p) {
         return c.OpenstackAPI.ProxyOpenstackDelete(Context::Background(), p).Execute();
       }},
      {"GET", [](const ze5api::APIClient& c, const std::string& p) {
         return c.OpenstackAPI.ProxyOpenstackGet(Context::Background(), p).Execute();
       }},
      {"PATCH", [](const ze5api::APIClient& c, const std::string& p) {
         return c.OpenstackAPI.ProxyOpenstackPatch(Context::Background(), p).Execute();
       }},
      {"POST", [](const ze5api::APIClient& c, const std::string& p) {
         return c.OpenstackAPI.ProxyOpenstackPost(Context::Background(), p).Execute();
       }},
      {"PUT", [](const ze5api::APIClient& c, const std::string& p) {
         return c.OpenstackAPI.ProxyOpenstackPut(Context::Background(), p).Execute();
       }},
  };
  return methods;
}

// The path field is what the caller passes in, unescaped. The sent field is the whole request path
// as it must appear on the wire, still escaped.
struct ProxyCase {
  const char* name;
  const char* path;
  const char* sent;
};
// The argument is escaped byte by byte as one path segment: a slash becomes %2F, a question mark
// %3F, a blank %20, while dots, hyphens and the equals sign stay. A percent sign is itself escaped
// to %25, so "a%2F..%2Fb" turns into "a%252F..%252Fb" and one decoding gives back exactly what the
// caller passed. The two UTF-8 bytes C3 A9 become %C3%A9.
const ProxyCase kProxyCases[] = {
    {"several segments go as one", "compute/v2.1/os-keypairs", "/v1/openstack/compute%2Fv2.1%2Fos-keypairs"},
    {"a leading slash is escaped too", "/compute/servers", "/v1/openstack/%2Fcompute%2Fservers"},
    {"a question mark cannot start a query", "servers?all_tenants=1", "/v1/openstack/servers%3Fall_tenants=1"},
    {"the caller's escapes are escaped again", "a%2F..%2Fb", "/v1/openstack/a%252F..%252Fb"},
    {"climbing out stays inside the segment", "../../whoami", "/v1/openstack/..%2F..%2Fwhoami"},
    {"a blank and non-ASCII bytes", "a b\xc3\xa9", "/v1/openstack/a%20b%C3%A9"},
    {"a dot-dot segment is sent as it is, not resolved", "..", "/v1/openstack/.."},
    {"an empty path leaves the prefix", "", "/v1/openstack/"},
};

// Every method sends nothing but the escaped path: no query, no body, no Content-Type.
TEST(OpenstackProxy, SendsTheWholeDownstreamPathAsOneEscapedSegment) {
  // One client and one fake server serve all 40 combinations of five methods and eight paths. The
  // Reset in the inner loop keeps the requests and answers of one round out of the next, which the
  // single recorded request read at the end of a round depends on.
  Sdk p;
  for (const auto& [method, call] : ProxyMethods()) {
    for (const ProxyCase& c : kProxyCases) {
      SCOPED_TRACE(method + " " + c.name);
      p.api.Reset();
      // The answer is registered under the escaped path, so this works only while the fake matches
      // the path as it was sent, not a decoded form of it.
      p.api.On(method, c.sent, fakes::Answer(200, R"({"ok":true})"));
      const auto r = call(*p.client, c.path);
      EXPECT_FALSE(r.error) << r.error.text();
      // The nested braces make a JSON object: a list whose elements are pairs starting with a
      // string is read as key and value, so this is {"ok":true} and not an array.
      EXPECT_EQ(r.value, ze5api::Json({{"ok", true}}));
      const fakes::Recorded sent = p.Only();
      EXPECT_EQ(sent.method, method);
      EXPECT_EQ(sent.path, c.sent);
      // For the path "servers?all_tenants=1" this is the check that matters: the text after the
      // question mark must be in the path and not here.
      EXPECT_EQ(sent.query, "");
      EXPECT_EQ(sent.body, "");
      EXPECT_FALSE(sent.HasHeader("Content-Type"));
      EXPECT_EQ(sent.Header("Accept"), "application/json");
    }
  }
}

// Whatever the proxied service answers, it is read as the platform's answers are.
TEST(OpenstackProxy, ReadsProxiedAnswersAsPlatformAnswers) {
  // The three answers sit under different paths, so they can be registered together and fetched
  // one after the other without a Reset in between.
  Sdk p;
  p.api.On("GET", "/v1/openstack/plain", fakes::Answer(200, "not json").Type("text/plain"));
  p.api.On("GET", "/v1/openstack/nodetail", fakes::Answer(422, R"({"message":"x"})"));
  p.api.On("GET", "/v1/openstack/detail", fakes::Answer(422, kValidation));

  // Status 200 doesn't help here: with text/plain the body can't be decoded, so the call ends in
  // an error, the result stays null, and the raw text is still available through Body().
  auto r = p.client->OpenstackAPI.ProxyOpenstackGet(Context::Background(), "plain").Execute();
  ASSERT_NE(ApiErr(r.error), nullptr);
  EXPECT_EQ(r.error.text(), "undefined response type");
  EXPECT_EQ(ApiErr(r.error)->Body(), "not json");
  EXPECT_TRUE(r.value.is_null());

  r = p.client->OpenstackAPI.ProxyOpenstackGet(Context::Background(), "nodetail").Execute();
  ASSERT_NE(ApiErr(r.error), nullptr);
  ASSERT_TRUE(r.response);
  // A 422 body without a detail key still decodes, and its unknown "message" key is tolerated. The
  // missing detail then shows up as an empty list in the error text, after the status text.
  EXPECT_EQ(r.error.text(), ze5api::StatusText(*r.response) + "  ([])");
  // The pointer form of any_cast returns null on a type mismatch instead of throwing, so the
  // assertion below checks the type of the stored model. The pointer refers to the model kept with
  // the error, so it must be used before r is assigned again.
  const auto* empty = std::any_cast<ze5api::HTTPValidationError>(&ApiErr(r.error)->Model());
  ASSERT_NE(empty, nullptr);
  EXPECT_FALSE(empty->HasDetail());

  r = p.client->OpenstackAPI.ProxyOpenstackGet(Context::Background(), "detail").Execute();
  ASSERT_NE(ApiErr(r.error), nullptr);
  const auto* model = std::any_cast<ze5api::HTTPValidationError>(&ApiErr(r.error)->Model());
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->GetDetail().size(), 1u);
}

// ---- Writes without a body -----------------------------------------------------------------

struct BodylessWrite {
  // Only labels the trace output of a failing round. It can carry a remark on the arguments as
  // well as the operation's name.
  const char* name;
  const char* method;
  // The path as it must appear on the wire, with any id already escaped.
  const char* path;
  // Takes nothing but the client: ids are fixed inside the lambda, and the operations are called
  // without a body.
  std::function<ze5api::ApiResult<ze5api::Json>(const ze5api::APIClient&)> call;
};

// Nine operations that share the result type Json, which lets a single function type hold them
// all. The path and the id in the lambda must be changed together, since the fake answers only
// under the path given here.
const std::vector<BodylessWrite>& BodylessWrites() {
  static const std::vector<BodylessWrite> writes = {
      {"ProxyCreateBudget", "POST", "/v1/budgets",
       [](const ze5api::APIClient& c) { return c.W7ProxyAPI.ProxyCreateBudget(Context::Background()).Execute(); }},
      {"ProxyCreateIntegration", "POST", "/v1/integrations",
       [](const ze5api::APIClient& c) { return c.W7ProxyAPI.ProxyCreateIntegration(Context::Background()).Execute(); }},
      {"ProxyCreateWebhook", "POST", "/v1/webhooks",
       [](const ze5api::APIClient& c) { return c.W7ProxyAPI.ProxyCreateWebhook(Context::Background()).Execute(); }},
      {"ProxyTestIntegration", "POST", "/v1/integrations/i1/test",
       [](const ze5api::APIClient& c) {
         return c.W7ProxyAPI.ProxyTestIntegration(Context::Background(), "i1").Execute();
       }},
      {"ProxyTestWebhook, id with a slash and a blank", "POST", "/v1/webhooks/a%2Fb%20c/test",
       [](const ze5api::APIClient& c) {
         // The id "a/b c" has to become "a%2Fb%20c". Its own slash is escaped, while the one
         // before "test" remains a real separator, so the id can't shift the rest of the path.
         return c.W7ProxyAPI.ProxyTestWebhook(Context::Background(), "a/b c").Execute();
       }},
      {"ProxyUpdateIntegration", "PATCH", "/v1/integrations/i1",
       [](const ze5api::APIClient& c) {
         return c.W7ProxyAPI.ProxyUpdateIntegration(Context::Background(), "i1").Execute();
       }},
      {"ProxyDeleteBudget", "DELETE", "/v1/budgets/b1",
       [](const ze5api::APIClient& c) { return c.W7ProxyAPI.ProxyDeleteBudget(Context::Background(), "b1").Execute(); }},
      {"ProxyDeleteIntegration", "DELETE", "/v1/integrations/i1",
       [](const ze5api::APIClient& c) {
         return c.W7ProxyAPI.ProxyDeleteIntegration(Context::Background(), "i1").Execute();
       }},
      {"ProxyDeleteWebhook", "DELETE", "/v1/webhooks/w1",
       [](const ze5api::APIClient& c) { return c.W7ProxyAPI.ProxyDeleteWebhook(Context::Background(), "w1").Execute(); }},
  };
  return writes;
}

// The writes go out with Accept only, no Content-Type and no body; a 204 is a null result.
TEST(W7Proxy, WritesGoOutWithoutABody) {
  Sdk p;
  for (const BodylessWrite& w : BodylessWrites()) {
    SCOPED_TRACE(w.name);
    p.api.Reset();
    // A 204 has no body to decode, which makes the null result below a success and not a decoding
    // failure.
    p.api.On(w.method, w.path, fakes::Answer(204));
    const auto r = w.call(*p.client);
    EXPECT_FALSE(r.error) << r.error.text();
    EXPECT_TRUE(r.value.is_null());
    const fakes::Recorded sent = p.Only();
    EXPECT_EQ(sent.method, w.method);
    EXPECT_EQ(sent.path, w.path);
    EXPECT_EQ(sent.body, "");
    EXPECT_FALSE(sent.HasHeader("Content-Type"));
    EXPECT_EQ(sent.Header("Accept"), "application/json");
  }
}

// Only operations with a path parameter read a 422 answer as a validation record.
TEST(W7Proxy, Only422OfOperationsWithAPathParameterIsDecoded) {
  Sdk p;
  // Both operations get the same status and body, so the only thing that can make their errors
  // differ is how each operation treats a 422.
  p.api.On("POST", "/v1/budgets", fakes::Answer(422, kValidation));
  p.api.On("DELETE", "/v1/webhooks/w1", fakes::Answer(422, kValidation));

  const auto create = p.client->W7ProxyAPI.ProxyCreateBudget(Context::Background()).Execute();
  ASSERT_NE(ApiErr(create.error), nullptr);
  ASSERT_TRUE(create.response);
  // When nothing is decoded, the text is the bare status text. The body is still kept in full, so
  // a caller can parse it, but Model() is empty.
  EXPECT_EQ(create.error.text(), ze5api::StatusText(*create.response));
  EXPECT_EQ(ApiErr(create.error)->Body(), kValidation);
  EXPECT_FALSE(ApiErr(create.error)->Model().has_value());

  const auto del = p.client->W7ProxyAPI.ProxyDeleteWebhook(Context::Background(), "w1").Execute();
  ASSERT_NE(ApiErr(del.error), nullptr);
  ASSERT_TRUE(del.response);
  // A decoded record extends the text: two blanks and an opening parenthesis follow the status
  // text. Only that beginning is checked, which leaves the formatting of the details open.
  EXPECT_THAT(del.error.text(), HasSubstr(ze5api::StatusText(*del.response) + "  ("));
  EXPECT_TRUE(ApiErr(del.error)->Model().has_value());
}

// ---- Token exchange: a typed, strictly decoded result --------------------------------------

TEST(WorkloadIdentity, SendsTheExchangeRequestAsJSON) {
  Sdk p;
  // A good answer is ready before the call without a body is made. If that request did go out it
  // would succeed, so the error below can only come from the client's own check.
  p.api.On("POST", "/v1/workload-identity/token-exchange",
           fakes::Answer(200, R"({"access_token":"a","expires_in":60})"));

  // Leaving out the required body yields an error that isn't a GenericOpenAPIError, has no
  // response and leaves the result empty. The empty request list confirms that the call stopped
  // before reaching the server.
  const auto missing = p.client->WorkloadIdentityAPI.ExchangeWorkloadIdentityToken(Context::Background()).Execute();
  EXPECT_EQ(missing.error.text(), "tokenExchangeRequest is required and must be specified");
  EXPECT_EQ(ApiErr(missing.error), nullptr);
  EXPECT_FALSE(missing.response);
  EXPECT_FALSE(missing.value);
  EXPECT_TRUE(p.api.Requests().empty());

  struct Case {
    const char* name;
    // Runs after subject_token has been set to "t", so a case only states what it adds or takes
    // back.
    std::function<void(ze5api::TokenExchangeRequest&)> fill;
    const char* body;
  };
  // An optional key has three states. Never set, it is left out; set to nil, it is sent as null;
  // unset after being set, it is left out again, with no trace of the earlier "s". The expected
  // texts are compared exactly, so they also fix the alphabetical key order and the newline at the
  // end.
  const Case cases[] = {
      {"subject token only", [](ze5api::TokenExchangeRequest&) {}, "{\"subject_token\":\"t\"}\n"},
      {"scope set to no value",
       [](ze5api::TokenExchangeRequest& q) {
         q.SetScopeNil();
         q.SetSubjectTokenType("urn:ietf:params:oauth:token-type:jwt");
       },
       "{\"scope\":null,\"subject_token\":\"t\",\"subject_token_type\":\"urn:ietf:params:oauth:token-type:jwt\"}\n"},
      {"scope set, then unset",
       [](ze5api::TokenExchangeRequest& q) {
         q.SetScope("s");
         q.UnsetScope();
       },
       "{\"subject_token\":\"t\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p.api.Reset();
    p.api.On("POST", "/v1/workload-identity/token-exchange",
             fakes::Answer(200, R"({"access_token":"a","expires_in":60})"));
    ze5api::TokenExchangeRequest q;
    q.SetSubjectToken("t");
    c.fill(q);
    const auto r =
        p.client->WorkloadIdentityAPI.ExchangeWorkloadIdentityToken(Context::Background()).TokenExchangeRequest(q).Execute();
    EXPECT_FALSE(r.error) << r.error.text();
    const fakes::Recorded sent = p.Only();
    EXPECT_EQ(sent.body, c.body);
    EXPECT_EQ(sent.Header("Content-Type"), "application/json");
    EXPECT_EQ(sent.Header("Accept"), "application/json");
  }
}

struct ExchangeCase {
  const char* name;
  const char* answer;
  const char* content_type;
  bool record;              // a TokenExchangeResponse comes back
  // This field and the three after it are compared only when record is true; the failing cases
  // merely fill them.
  const char* access_token;
  // Kept apart from token_type because the getter returns "" for an absent value, so the text
  // alone can't show whether the key was there.
  bool has_token_type;
  const char* token_type;
  int32_t expires_in;
  const char* error;  // nullptr: no error; "": some decoding error; else a text the error contains
};
// An empty body and a JSON null give neither a record nor an error, so a caller has to test the
// optional even after a call without an error. Required keys are tested for presence, not for
// value: a null access_token passes and reads as "". With both required keys missing, access_token
// is the one reported. The value 4294967296 is 2 to the power of 32; cut down to 32 bits it would
// become 0, so it must be refused and not truncated.
const ExchangeCase kExchangeCases[] = {
    {"all three keys", R"({"access_token":"a","token_type":"Bearer","expires_in":3600})", "application/json", true,
     "a", true, "Bearer", 3600, nullptr},
    {"without token_type", R"({"access_token":"a","expires_in":60})", "application/json", true, "a", false, "", 60,
     nullptr},
    {"a +json media type", R"({"access_token":"a","expires_in":1})", "application/token+json", true, "a", false, "", 1,
     nullptr},
    {"a null required key counts as present", R"({"access_token":null,"expires_in":5})", "application/json", true, "",
     false, "", 5, nullptr},
    {"empty body", "", "application/json", false, "", false, "", 0, nullptr},
    {"JSON null", "null", "application/json", false, "", false, "", 0, nullptr},
    {"missing expires_in", R"({"access_token":"a","token_type":"Bearer"})", "application/json", false, "", false, "", 0,
     "no value given for required property expires_in"},
    {"access_token is tested first", R"({"token_type":"Bearer"})", "application/json", false, "", false, "", 0,
     "no value given for required property access_token"},
    {"a key beyond the three", R"({"access_token":"a","expires_in":1,"scope":"s"})", "application/json", false, "",
     false, "", 0, "scope"},
    {"a fraction for expires_in", R"({"access_token":"a","expires_in":1.5})", "application/json", false, "", false, "",
     0, ""},
    {"expires_in beyond 32 bits", R"({"access_token":"a","expires_in":4294967296})", "application/json", false, "",
     false, "", 0, ""},
    {"a text for access_token's place", R"({"access_token":7,"expires_in":1})", "application/json", false, "", false,
     "", 0, ""},
    {"an array", R"([{"access_token":"a","expires_in":1}])", "application/json", false, "", false, "", 0, ""},
    {"not JSON", "{", "application/json", false, "", false, "", 0, ""},
    {"neither JSON nor XML", R"({"access_token":"a","expires_in":1})", "text/plain", false, "", false, "", 0,
     "undefined response type"},
};

TEST(WorkloadIdentity, DecodesTheAnswerStrictly) {
  Sdk p;
  ze5api::TokenExchangeRequest q;
  q.SetSubjectToken("t");
  for (const ExchangeCase& c : kExchangeCases) {
    SCOPED_TRACE(c.name);
    p.api.Reset();
    p.api.On("POST", "/v1/workload-identity/token-exchange", fakes::Answer(200, c.answer).Type(c.content_type));
    const auto r =
        p.client->WorkloadIdentityAPI.ExchangeWorkloadIdentityToken(Context::Background()).TokenExchangeRequest(q).Execute();
    // Pins the result type at compile time. The optional is what lets an empty or null answer
    // differ from a record with default values.
    static_assert(std::is_same_v<decltype(r.value), std::optional<ze5api::TokenExchangeResponse>>);
    ASSERT_TRUE(r.response);
    // The raw body must stay readable in the response whether or not decoding worked.
    EXPECT_EQ(r.response->body, c.answer);
    if (c.error == nullptr) {
      EXPECT_FALSE(r.error) << r.error.text();
    } else {
      ASSERT_NE(ApiErr(r.error), nullptr) << r.error.text();
      EXPECT_FALSE(r.error.text().empty());
      // Every text contains the empty string, so for cases with "" this line can't fail and the
      // check for a non-empty text above it does the work.
      EXPECT_THAT(r.error.text(), HasSubstr(c.error));
      EXPECT_EQ(ApiErr(r.error)->Body(), c.answer);
    }
    // An assertion and not an expectation, because the getters below go through the optional and
    // must not run when it is empty.
    ASSERT_EQ(r.value.has_value(), c.record);
    if (!c.record) continue;
    EXPECT_EQ(r.value->GetAccessToken(), c.access_token);
    EXPECT_EQ(r.value->HasTokenType(), c.has_token_type);
    EXPECT_EQ(r.value->GetTokenType(), c.token_type);
    EXPECT_EQ(r.value->GetExpiresIn(), c.expires_in);
  }
}

// ---- PlatformServices: a map result --------------------------------------------------------

struct ServicesCase {
  const char* name;
  const char* answer;
  const char* content_type;
  // Zero stands for an empty map, both where decoding succeeds with nothing in it and where it
  // fails.
  std::size_t entries;
  const char* error;  // nullptr: no error; else a text the error contains ("" for any)
};
// A null member still counts, so the first case has three entries. An empty body and a JSON null
// give the same empty map as "{}", without an error. Other JSON kinds are refused with a text that
// names what was found, such as "array" or "string". XML is refused whether it is well formed or
// not, and text/html is refused even though its body is a valid JSON object.
const ServicesCase kServicesCases[] = {
    {"an object of three members, one null", R"({"dns":{"up":true},"edge":[1,2],"old":null})", "application/json", 3,
     nullptr},
    {"an empty object", "{}", "application/json", 0, nullptr},
    {"an empty body", "", "application/json", 0, nullptr},
    {"JSON null", "null", "application/json", 0, nullptr},
    {"an array", R"([{"dns":1}])", "application/json", 0, "array"},
    {"a text", R"("dns")", "application/json", 0, "string"},
    {"XML", "<services><dns/></services>", "application/xml", 0, ""},
    {"malformed XML", "<services>", "text/xml", 0, ""},
    {"neither JSON nor XML", "{}", "text/html", 0, "undefined response type"},
};

TEST(PlatformServices, ReadsAJSONObjectIntoAMapAndRefusesEverythingElse) {
  Sdk p;
  for (const ServicesCase& c : kServicesCases) {
    SCOPED_TRACE(c.name);
    p.api.Reset();
    p.api.On("GET", "/v1/platform/services", fakes::Answer(200, c.answer).Type(c.content_type));
    const auto r = p.client->PlatformAPI.PlatformServices(Context::Background()).Execute();
    // The result is a plain map and not an optional, unlike that of the token exchange, so a
    // caller can't tell an absent answer from an empty object by its type.
    static_assert(std::is_same_v<decltype(r.value), ze5api::JsonMap>);
    // Checked before the branch on purpose of both outcomes: a failed decoding must not leave some
    // entries behind.
    EXPECT_EQ(r.value.size(), c.entries);
    if (c.error == nullptr) {
      EXPECT_FALSE(r.error) << r.error.text();
    } else {
      ASSERT_NE(ApiErr(r.error), nullptr) << r.error.text();
      EXPECT_FALSE(r.error.text().empty());
      EXPECT_THAT(r.error.text(), HasSubstr(c.error));
      EXPECT_EQ(ApiErr(r.error)->Body(), c.answer);
    }
  }
}

TEST(PlatformServices, KeepsEachMemberAsAnUntypedValue) {
  Sdk p;
  p.api.On("GET", "/v1/platform/services",
           fakes::Answer(200, R"({"dns":{"up":true,"n":2},"edge":[1,"x"],"old":null})"));
  const auto r = p.client->PlatformAPI.PlatformServices(Context::Background()).Execute();
  ASSERT_FALSE(r.error) << r.error.text();
  ASSERT_EQ(r.value.size(), 3u);
  EXPECT_TRUE(r.value.at("old").is_null());
  EXPECT_EQ(r.value.at("dns").at("up"), true);
  // The answer holds the integer 2, but numbers in untyped values are expected as floating point.
  // Code that asks such a value whether it is an integer gets false.
  EXPECT_TRUE(r.value.at("dns").at("n").is_number_float());
  EXPECT_EQ(r.value.at("dns").at("n").get<double>(), 2.0);
  // JSON comparison treats 1 and 1.0 as equal, so this line checks the content and order of the
  // array but not how its number is stored. The is_number_float check above covers that.
  EXPECT_EQ(r.value.at("edge"), ze5api::Json::parse(R"([1.0,"x"])"));
}

// ---- Organization deletions: no result -----------------------------------------------------

struct NoResultCase {
  const char* name;
  int status;
  const char* answer;
  const char* content_type;
  // Whether the call is expected to fail. It depends on the status alone, not on whether the body
  // can be read.
  bool error;
  // Whether the error carries a decoded model, which among these cases is so only for the 422.
  bool model;
};
// The two 200 cases have bodies that would fail to decode as JSON. They must succeed all the same,
// because an operation without a result has no reason to read the body.
const NoResultCase kNoResultCases[] = {
    {"204 without a body", 204, "", "application/json", false, false},
    {"200 with a body that is not JSON", 200, "deleted", "text/plain", false, false},
    {"200 with malformed JSON", 200, "{", "application/json", false, false},
    {"404", 404, R"({"detail":"gone"})", "application/json", true, false},
    {"422 with a validation record", 422, kValidation, "application/json", true, true},
};

TEST(OrganizationDeletions, HaveNoResultAndSucceedOnAnyAnswerBelow300) {
  using DeleteCall = std::function<ze5api::ApiResult<void>(const ze5api::APIClient&)>;
  // declval lets the return type of Execute be inspected without building a request, so nothing is
  // sent here. Should either operation gain a result, the test stops compiling.
  static_assert(std::is_same_v<decltype(std::declval<ze5api::ApiDeleteOuV1OrgOusPathDeleteRequest>().Execute()),
                               ze5api::ApiResult<void>>);
  static_assert(
      std::is_same_v<decltype(std::declval<ze5api::ApiDeletePolicyV1OrgPoliciesPolicyIdDeleteRequest>().Execute()),
                     ze5api::ApiResult<void>>);
  // The unit path "a/b/c" must travel as the single segment "a%2Fb%2Fc", and the blank in "p 1"
  // becomes %20. An empty path isn't refused by the client: the request goes out to the prefix
  // with its trailing slash.
  const std::vector<std::tuple<const char*, const char*, DeleteCall>> ops = {
      {"unit a/b/c", "/v1/org/ous/a%2Fb%2Fc",
       [](const ze5api::APIClient& c) {
         return c.OrganizationAPI.DeleteOuV1OrgOusPathDelete(Context::Background(), "a/b/c").Execute();
       }},
      {"unit with an empty path", "/v1/org/ous/",
       [](const ze5api::APIClient& c) {
         return c.OrganizationAPI.DeleteOuV1OrgOusPathDelete(Context::Background(), "").Execute();
       }},
      {"policy", "/v1/org/policies/p%201",
       [](const ze5api::APIClient& c) {
         return c.OrganizationAPI.DeletePolicyV1OrgPoliciesPolicyIdDelete(Context::Background(), "p 1").Execute();
       }},
  };
  Sdk p;
  // Three operations times five answers give 15 rounds, with the same expectations for units and
  // policies.
  for (const auto& [op, path, call] : ops) {
    for (const NoResultCase& c : kNoResultCases) {
      SCOPED_TRACE(std::string(op) + ": " + c.name);
      p.api.Reset();
      p.api.On("DELETE", path, fakes::Answer(c.status, c.answer).Type(c.content_type));
      const ze5api::ApiResult<void> r = call(*p.client);
      ASSERT_TRUE(r.response);
      EXPECT_EQ(r.response->status, c.status);
      // Although the body is never decoded on success, it is kept, so a caller can still look at
      // "deleted" or at the malformed "{".
      EXPECT_EQ(r.response->body, c.answer);
      EXPECT_EQ(static_cast<bool>(r.error), c.error) << r.error.text();
      if (c.error) {
        ASSERT_NE(ApiErr(r.error), nullptr);
        EXPECT_EQ(ApiErr(r.error)->Body(), c.answer);
        EXPECT_EQ(ApiErr(r.error)->Model().has_value(), c.model);
        // The bare status text is expected only without a model. A decoded validation record adds
        // its details to the text, so the 422 case is left out.
        if (!c.model) {
          EXPECT_EQ(r.error.text(), ze5api::StatusText(*r.response));
        }
      }
      const fakes::Recorded sent = p.Only();
      EXPECT_EQ(sent.path, path);
      EXPECT_EQ(sent.body, "");
    }
  }
}

// ---- Projects: a DELETE that carries a body ------------------------------------------------

TEST(ProjectsDeletion, SendsItsRequiredBodyWithTheDelete) {
  Sdk p;
  p.api.On("DELETE", "/v1/projects/p1", fakes::Answer(200, R"({"deleted":"p1"})"));

  // The project id is given and only the body is missing, so the error names projectDelete. As no
  // request is recorded here, the one read further down must belong to the second call, and no
  // Reset is needed between them.
  const auto missing = p.client->ProjectsAPI.DeleteProjectV1ProjectsProjectIdDelete(Context::Background(), "p1").Execute();
  EXPECT_EQ(missing.error.text(), "projectDelete is required and must be specified");
  EXPECT_FALSE(missing.response);
  EXPECT_TRUE(p.api.Requests().empty());

  ze5api::ProjectDelete confirm;
  confirm.SetConfirm("delete p1");
  // The builder starts afresh from the client; the body is attached to this new request before
  // Execute.
  const auto r = p.client->ProjectsAPI.DeleteProjectV1ProjectsProjectIdDelete(Context::Background(), "p1")
                     .ProjectDelete(confirm)
                     .Execute();
  EXPECT_FALSE(r.error) << r.error.text();
  EXPECT_EQ(r.value, ze5api::Json({{"deleted", "p1"}}));
  const fakes::Recorded sent = p.Only();
  EXPECT_EQ(sent.method, "DELETE");
  // A DELETE gets the same treatment as other writes with a body: JSON ending in a newline, with a
  // matching Content-Type.
  EXPECT_EQ(sent.body, "{\"confirm\":\"delete p1\"}\n");
  EXPECT_EQ(sent.Header("Content-Type"), "application/json");
  EXPECT_EQ(sent.Header("Accept"), "application/json");
}

// ---- Root: the path "/" --------------------------------------------------------------------

TEST(Root, GoesToTheBaseURLFollowedByOneSlash) {
  // With an empty base the request goes to "/", and with "/api" it goes to "/api/". Neither a
  // doubled nor a missing slash would match the registered path.
  for (const char* base : {"", "/api"}) {
    SCOPED_TRACE(base);
    // Built inside the loop because the base is passed to the constructor, so the two bases can't
    // share one client.
    Sdk p(base);
    const std::string path = std::string(base) + "/";
    p.api.On("GET", path, fakes::Answer(200, R"({"name":"ze5"})"));
    const auto r = p.client->RootAPI.RootGet(Context::Background()).Execute();
    EXPECT_FALSE(r.error) << r.error.text();
    EXPECT_EQ(r.value, ze5api::Json({{"name", "ze5"}}));
    EXPECT_EQ(Target(p.Only()), path);

    // Takes away the 200 answer, so that the same method and path can now answer with a 422.
    p.api.Reset();
    p.api.On("GET", path, fakes::Answer(422, kValidation));
    const auto bad = p.client->RootAPI.RootGet(Context::Background()).Execute();
    ASSERT_NE(ApiErr(bad.error), nullptr);
    ASSERT_TRUE(bad.response);
    // The body is a proper validation record, yet this operation has no path parameter and leaves
    // it undecoded: the text is the bare status text and there is no model.
    EXPECT_EQ(bad.error.text(), ze5api::StatusText(*bad.response));
    EXPECT_FALSE(ApiErr(bad.error)->Model().has_value());
  }
}

// ---- Status: the one optional body ---------------------------------------------------------

TEST(StatusIncident, SendsTheBodyOrTheJSONNull) {
  ze5api::IncidentCreate outage;
  outage.SetKind("outage");  // outside the documented kinds: sent all the same
  outage.SetTitle("t");
  // Copied after the title is set, so both incidents share it. Later changes to the copy don't
  // reach outage.
  ze5api::IncidentCreate scheduled = outage;
  scheduled.SetKind("maintenance");
  scheduled.SetStartedAtNil();
  // Leaving the body out is no error here, but it doesn't produce an empty body either: the text
  // "null" and a newline go out, with the JSON Content-Type. In the last case started_at is set to
  // nil and appears as null, while in the second it was never set and is absent.
  const std::vector<std::pair<std::optional<ze5api::IncidentCreate>, const char*>> cases = {
      {std::nullopt, "null\n"},
      {outage, "{\"kind\":\"outage\",\"title\":\"t\"}\n"},
      {scheduled, "{\"kind\":\"maintenance\",\"started_at\":null,\"title\":\"t\"}\n"},
  };
  Sdk p;
  for (const auto& [incident, body] : cases) {
    SCOPED_TRACE(body);
    p.api.Reset();
    // The success status is 201 here, and its body is decoded just as that of a 200 would be.
    p.api.On("POST", "/v1/status/incidents", fakes::Answer(201, R"({"id":"i1"})"));
    auto req = p.client->StatusAPI.CreateStatusIncident(Context::Background());
    // The setter returns the request, which is assigned back. When it is skipped, the request
    // stays without a body, which is the first case.
    if (incident) req = req.IncidentCreate(*incident);
    const auto r = req.Execute();
    EXPECT_FALSE(r.error) << r.error.text();
    EXPECT_EQ(r.value, ze5api::Json({{"id", "i1"}}));
    const fakes::Recorded sent = p.Only();
    EXPECT_EQ(sent.body, body);
    EXPECT_EQ(sent.Header("Content-Type"), "application/json");
    EXPECT_EQ(sent.Header("Accept"), "application/json");
  }
}

// ---- Required bodies and query keys of these groups ----------------------------------------

TEST(SecondGroupsBodies, RequiredBodiesStopTheCallAndEmptyOnesGoOutAsEmptyObjects) {
  using Call = std::function<std::pair<Err, bool>(const ze5api::APIClient&, bool with_body)>;
  struct Case {
    // The parameter name as it appears at the start of the error text, for example "tierChange is
    // required and must be specified".
    const char* missing;
    const char* method;
    const char* path;
    const char* empty_body;  // what an empty model sends, or nullptr when it has required keys
    // Returns the error and whether there was a response. Dropping the result itself lets
    // operations with different request types share one table.
    Call call;
  };
// Group is joined with API, so Quotas selects c.QuotasAPI. Args comes with its own parentheses:
// they keep the comma in (ctx, "p1") from splitting the macro argument and then serve as the
// argument list of the call. Because Args is expanded inside the lambda, the name ctx must be
// declared there. Model is used twice, as the setter on the request and as the type of the empty
// body, so the two names must agree.
#define BODY_CASE(Missing, Method, Path, Empty, Group, Op, Args, Model)                                   \
  Case{Missing, Method, Path, Empty, [](const ze5api::APIClient& c, bool with_body) {                   \
         const Context ctx = Context::Background();                                                     \
         auto req = c.Group##API.Op Args;                                                               \
         if (with_body) req = req.Model(ze5api::Model{});                                               \
         auto r = req.Execute();                                                                        \
         return std::pair<Err, bool>{r.error, r.response.has_value()};                                  \
       }}
  // A default-built model doesn't always send an empty object. Some keys go out as empty texts, as
  // in {"tier":""} for TierChange, while ApproveBody sends just {}. The client lets both through,
  // so an empty text in such a key is left for the server to judge. In the last case the id "a/1"
  // must travel as "a%2F1".
  const Case cases[] = {
      BODY_CASE("approveBody", "POST", "/v1/access/requests/g1/approve", "{}\n", OperatorAccess,
                ApproveAccessRequest, (ctx, "g1"), ApproveBody),
      BODY_CASE("accessRequestCreate", "POST", "/v1/operator/access-requests", "{\"reason\":\"\",\"tenant_id\":\"\"}\n",
                OperatorAccess, RequestOperatorAccess, (ctx), AccessRequestCreate),
      BODY_CASE("policyUpdate", "PUT", "/v1/access/policy", "{\"mode\":\"\"}\n", OperatorAccess, SetAccessPolicy, (ctx),
                PolicyUpdate),
      BODY_CASE("ouCreate", "POST", "/v1/org/ous", "{\"path\":\"\"}\n", Organization, CreateOuV1OrgOusPost, (ctx),
                OuCreate),
      BODY_CASE("policyCreate", "POST", "/v1/org/policies", "{}\n", Organization, CreatePolicyV1OrgPoliciesPost, (ctx),
                PolicyCreate),
      BODY_CASE("projectCreate", "POST", "/v1/projects", "{\"name\":\"\"}\n", Projects, CreateProjectV1ProjectsPost,
                (ctx), ProjectCreate),
      BODY_CASE("tierChange", "POST", "/v1/tenants/p1/tier", "{\"tier\":\"\"}\n", Quotas, SetTenantTier, (ctx, "p1"),
                TierChange),
      BODY_CASE("approveRequest", "POST", "/v1/signups/s1/approve", "{}\n", Signups, ApproveSignup, (ctx, "s1"),
                ApproveRequest),
      BODY_CASE("rejectRequest", "POST", "/v1/signups/s1/reject", "{}\n", Signups, RejectSignup, (ctx, "s1"),
                RejectRequest),
      BODY_CASE("signupRequest", "POST", "/v1/signup", "{\"email\":\"\",\"org_name\":\"\"}\n", Signups, RequestSignup,
                (ctx), SignupRequest),
      BODY_CASE("tenantCreate", "POST", "/v1/tenants", "{\"name\":\"\"}\n", Tenants, CreateTenant, (ctx),
                TenantCreate),
      BODY_CASE("finalizeBody", "POST", "/v1/tenants/accounts/a%2F1/finalize", "{}\n", Tenants, FinalizeAccount,
                (ctx, "a/1"), FinalizeBody),
  };
#undef BODY_CASE
  Sdk p;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    p.api.Reset();
    p.api.On(c.method, c.path, fakes::Answer(200, "{}"));
    // The call without a body has to come first: the request list must still be empty after it,
    // and the call with a body then leaves the only recorded request.
    const auto [missing, missing_response] = c.call(*p.client, false);
    EXPECT_EQ(missing.text(), std::string(c.missing) + " is required and must be specified");
    EXPECT_FALSE(missing_response);
    EXPECT_TRUE(p.api.Requests().empty());

    // The same lambda and the same registered answer are used as before; only the flag differs.
    // Success here shows that the missing body alone stopped the first call.
    const auto [err, response] = c.call(*p.client, true);
    EXPECT_FALSE(err) << err.text();
    EXPECT_TRUE(response);
    const fakes::Recorded sent = p.Only();
    EXPECT_EQ(sent.method, c.method);
    EXPECT_EQ(sent.path, c.path);
    EXPECT_EQ(sent.body, c.empty_body);
    EXPECT_EQ(sent.Header("Content-Type"), "application/json");
  }
}

TEST(SecondGroupsQuery, DefaultsAreAlwaysSentAndSetValuesReplaceThem) {
  using Call = std::function<ze5api::ApiResult<ze5api::Json>(const ze5api::APIClient&)>;
  // The lambdas below capture this context by copy, so they don't depend on the local variable.
  const Context ctx = Context::Background();
  // Project has no default and is left out until it is set, while state and limit start as
  // "pending" and 200. A set value replaces the default and isn't added beside it. For limit, 0 is
  // sent as a real value and not mistaken for unset, and -5 passes through without a range check
  // in the client.
  const std::vector<std::tuple<const char*, const char*, Call>> cases = {
      {"/v1/quotas", "", [ctx](const ze5api::APIClient& c) { return c.QuotasAPI.GetQuotas(ctx).Execute(); }},
      {"/v1/quotas", "project=p1",
       [ctx](const ze5api::APIClient& c) { return c.QuotasAPI.GetQuotas(ctx).Project("p1").Execute(); }},
      {"/v1/signups", "state=pending", [ctx](const ze5api::APIClient& c) { return c.SignupsAPI.ListSignups(ctx).Execute(); }},
      {"/v1/signups", "state=approved",
       [ctx](const ze5api::APIClient& c) { return c.SignupsAPI.ListSignups(ctx).State("approved").Execute(); }},
      {"/v1/access/log", "limit=200",
       [ctx](const ze5api::APIClient& c) { return c.OperatorAccessAPI.GetAccessLog(ctx).Execute(); }},
      {"/v1/access/log", "limit=0",
       [ctx](const ze5api::APIClient& c) { return c.OperatorAccessAPI.GetAccessLog(ctx).Limit(0).Execute(); }},
      {"/v1/access/log", "limit=-5",
       [ctx](const ze5api::APIClient& c) { return c.OperatorAccessAPI.GetAccessLog(ctx).Limit(-5).Execute(); }},
  };
  Sdk p;
  for (const auto& [path, query, call] : cases) {
    SCOPED_TRACE(std::string(path) + "?" + query);
    p.api.Reset();
    p.api.On("GET", path, fakes::Answer(200, "[]"));
    const auto r = call(*p.client);
    EXPECT_FALSE(r.error) << r.error.text();
    // The answer is an empty array, which must arrive as an array and not as null.
    EXPECT_EQ(r.value, ze5api::Json::array());
    const fakes::Recorded sent = p.Only();
    EXPECT_EQ(sent.path, path);
    // The whole query string is compared, so an extra key or a default sent next to the set value
    // would fail as well.
    EXPECT_EQ(sent.query, query);
  }
}

}  // namespace
}  // namespace ze5::sdktest
