// Where these groups leave the common operation pattern or stress it: path parameters that
// must stay one segment (above all the Kubernetes proxy's whole downstream path), the HEAD and
// OPTIONS proxy methods, the health probes outside /v1, the Capacity twins, and 422 answers
// whose body cannot be decoded.
#include <gtest/gtest.h>

#include <any>
#include <functional>
#include <string>
#include <vector>

#include "fixture.h"

namespace ze5::sdktest {
namespace {

using Outcome = ze5api::ApiResult<ze5api::Json>;
// At namespace scope, so the lambdas below can use it without a capture. That matters where a
// table stores them as plain function pointers, the Call aliases: a lambda with a capture would
// not convert.
const Context kCtx = Context::Background();

// ---------------------------------------------------------------------------------------------
// Path parameters: each value is escaped as one segment, whatever it holds.

struct PathCase {
  const char* what;
  std::function<Outcome(const ze5api::APIClient&, const std::string&)> call;
  std::string value;
  std::string path;  // as it reaches the server
};

Outcome KubeGet(const ze5api::APIClient& c, const std::string& v) {
  return c.KubernetesAPI.ProxyKubernetesGet(kCtx, v).Execute();
}

TEST(FirstGroupsPaths, ParameterStaysOneEscapedSegment) {
  // The value is escaped as data and not read as a path. A percent sign already in it is escaped
  // again, so "a%2Fb" goes out as a%252Fb. Dots are not escaped: ".." is sent as it is, and in
  // "../../whoami" only the slashes change. An empty value leaves the trailing slash, which for
  // the gateway call gives /v1/nat-gateways/, and the request is still sent.
  const std::vector<PathCase> cases = {
      {"proxy: segments become one", KubeGet, "api/v1/pods", "/v1/kubernetes/api%2Fv1%2Fpods"},
      {"proxy: leading slash kept as %2F", KubeGet, "/api", "/v1/kubernetes/%2Fapi"},
      {"proxy: empty path is the prefix", KubeGet, "", "/v1/kubernetes/"},
      {"proxy: query and fragment stay inside", KubeGet, "pods?watch=1#top", "/v1/kubernetes/pods%3Fwatch=1%23top"},
      {"proxy: blank", KubeGet, "a b", "/v1/kubernetes/a%20b"},
      {"proxy: caller's escapes escaped again", KubeGet, "a%2Fb", "/v1/kubernetes/a%252Fb"},
      {"proxy: climbing out stays inside", KubeGet, "../../whoami", "/v1/kubernetes/..%2F..%2Fwhoami"},
      {"proxy: a dot segment is sent as it is", KubeGet, "..", "/v1/kubernetes/.."},
      {"proxy: so is a single dot", KubeGet, ".", "/v1/kubernetes/."},
      {"proxy: separators and non-ASCII", KubeGet, "n;s,x\xc3\xbc", "/v1/kubernetes/n%3Bs%2Cx%C3%BC"},
      {"proxy: characters that stay", KubeGet, "-_.~$&+:=@", "/v1/kubernetes/-_.~$&+:=@"},
      {"proxy: other methods escape alike",
       [](const ze5api::APIClient& c, const std::string& v) {
         return c.KubernetesAPI.ProxyKubernetesDelete(kCtx, v).Execute();
       },
       "a/b?c#d e", "/v1/kubernetes/a%2Fb%3Fc%23d%20e"},
      {"alarm id",
       [](const ze5api::APIClient& c, const std::string& v) { return c.AlarmsAPI.DeleteAlarm(kCtx, v).Execute(); },
       "a/b?c#d e", "/v1/alarms/a%2Fb%3Fc%23d%20e"},
      {"alarm id of dots",
       [](const ze5api::APIClient& c, const std::string& v) { return c.AlarmsAPI.DeleteAlarm(kCtx, v).Execute(); },
       "..", "/v1/alarms/.."},
      {"both record-set parameters",
       [](const ze5api::APIClient& c, const std::string& v) {
         // Two parameters made from one value, each escaped alone: "z/1 #?" becomes z%2F1%20%23%3F
         // and, with "/2" appended, z%2F1%20%23%3F%2F2. The literal /recordsets/ between them
         // keeps its slashes.
         return c.DnsAPI.UpdateDnsRecordset(kCtx, v, v + "/2").RecordSetUpdate(ze5api::RecordSetUpdate{}).Execute();
       },
       "z/1 #?", "/v1/dns/zones/z%2F1%20%23%3F/recordsets/z%2F1%20%23%3F%2F2"},
      {"exposure id",
       [](const ze5api::APIClient& c, const std::string& v) {
         return c.EdgeAPI.VerifyEdgeDomain(kCtx, v).Execute();
       },
       "e/1?x", "/v1/edge/exposures/e%2F1%3Fx/verify"},
      {"server id before a further segment",
       [](const ze5api::APIClient& c, const std::string& v) {
         return c.MetricsAPI.GetInstanceMetricsHistory(kCtx, v).Execute();
       },
       "s/1#", "/v1/metrics/instances/s%2F1%23/history"},
      {"empty NAT gateway id leaves the collection path",
       [](const ze5api::APIClient& c, const std::string& v) {
         return c.NatGatewaysAPI.GetNatGateway(kCtx, v).Execute();
       },
       "", "/v1/nat-gateways/"},
  };
  Sdk sdk;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    sdk.api.Reset();
    // The outcome is dropped: no answer is registered for these paths, and what is tested is the
    // request that arrived.
    tc.call(*sdk.client, tc.value);
    auto seen = sdk.api.Requests();
    ASSERT_EQ(seen.size(), 1u);
    // Path and query belong together here: for "pods?watch=1#top" an unescaped question mark would
    // move watch=1 out of the path and into the query, which must be empty. The history case alone
    // expects step=60 and is recognised by the /history in its path.
    EXPECT_EQ(seen[0].path, tc.path);
    // Only the metrics history has a query of its own (its step default).
    EXPECT_EQ(seen[0].query, tc.path.find("/history") != std::string::npos ? "step=60" : "");
  }
}

// ---------------------------------------------------------------------------------------------
// The proxy: seven methods, none of which carries anything but the path.

TEST(FirstGroupsKubernetes, EveryMethodSendsOnlyThePath) {
  using Call = Outcome (*)(const ze5api::APIClient&);
  struct Case {
    const char* method;
    Call call;
  };
  // The method text registers the fake answer and is then compared with what arrived, so a row
  // whose call used another verb would fail.
  const std::vector<Case> cases = {
      {"DELETE", [](const ze5api::APIClient& c) { return c.KubernetesAPI.ProxyKubernetesDelete(kCtx, "x").Execute(); }},
      {"GET", [](const ze5api::APIClient& c) { return c.KubernetesAPI.ProxyKubernetesGet(kCtx, "x").Execute(); }},
      {"HEAD", [](const ze5api::APIClient& c) { return c.KubernetesAPI.ProxyKubernetesHead(kCtx, "x").Execute(); }},
      {"OPTIONS",
       [](const ze5api::APIClient& c) { return c.KubernetesAPI.ProxyKubernetesOptions(kCtx, "x").Execute(); }},
      {"PATCH", [](const ze5api::APIClient& c) { return c.KubernetesAPI.ProxyKubernetesPatch(kCtx, "x").Execute(); }},
      {"POST", [](const ze5api::APIClient& c) { return c.KubernetesAPI.ProxyKubernetesPost(kCtx, "x").Execute(); }},
      {"PUT", [](const ze5api::APIClient& c) { return c.KubernetesAPI.ProxyKubernetesPut(kCtx, "x").Execute(); }},
  };
  Sdk sdk;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.method);
    sdk.api.Reset();
    sdk.api.On(tc.method, "/v1/kubernetes/x", fakes::Answer(200, R"({"kind":"PodList"})"));
    Outcome out = tc.call(*sdk.client);
    auto seen = sdk.api.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, tc.method);
    EXPECT_EQ(seen[0].query, "");
    EXPECT_EQ(seen[0].body, "");
    EXPECT_FALSE(seen[0].HasHeader("Content-Type"));
    EXPECT_EQ(seen[0].Header("Accept"), "application/json");
    ASSERT_FALSE(out.error) << out.error.text();
    ASSERT_TRUE(out.response.has_value());
    EXPECT_EQ(out.response->status, 200);
    // tc.method is a const char*, and comparing it with a literal directly would compare
    // addresses; the std::string makes it a comparison of text.
    if (std::string(tc.method) == "HEAD") {
      // No body comes back to a HEAD: nothing to decode, and that is no error.
      EXPECT_TRUE(out.value.is_null());
    } else {
      EXPECT_EQ(out.value, ze5api::Json::parse(R"({"kind":"PodList"})"));
    }
  }
}

TEST(FirstGroupsKubernetes, NonJsonSuccessIsUndefinedResponseType) {
  Sdk sdk;
  // A success status with a plain text body. The status alone doesn't make the call succeed: it
  // ends in an error that keeps the raw body, and the value stays null.
  sdk.api.On("OPTIONS", "/v1/kubernetes/x", fakes::Answer(200, "GET, POST").Type("text/plain"));
  Outcome out = sdk.client->KubernetesAPI.ProxyKubernetesOptions(kCtx, "x").Execute();
  const auto* ge = out.error.As<ze5api::GenericOpenAPIError>();
  ASSERT_NE(ge, nullptr);
  EXPECT_EQ(ge->Error(), "undefined response type");
  EXPECT_EQ(ge->Body(), "GET, POST");
  EXPECT_TRUE(out.value.is_null());
}

// ---------------------------------------------------------------------------------------------
// Health probes: beside the API, at the endpoint's own root.

TEST(FirstGroupsHealth, ProbesLieOutsideTheApiTree) {
  using Call = Outcome (*)(const ze5api::APIClient&);
  struct Case {
    const char* path;
    Call call;
  };
  const std::vector<Case> cases = {
      {"/edge/health", [](const ze5api::APIClient& c) { return c.HealthAPI.HealthHealthGet(kCtx).Execute(); }},
      {"/edge/health/live",
       [](const ze5api::APIClient& c) { return c.HealthAPI.LivenessHealthLiveGet(kCtx).Execute(); }},
      {"/edge/health/ready",
       [](const ze5api::APIClient& c) { return c.HealthAPI.ReadinessHealthReadyGet(kCtx).Execute(); }},
  };
  Sdk sdk("/edge");  // an endpoint with a path: the probes go below it, not below /v1
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.path);
    sdk.api.Reset();
    // The route includes the endpoint's path, so a probe sent to /edge/v1/health, or to /health
    // without the prefix, would not meet this answer.
    sdk.api.On("GET", tc.path, fakes::Answer(200, R"({"status":"ok"})"));
    Outcome out = tc.call(*sdk.client);
    ASSERT_FALSE(out.error) << out.error.text();
    EXPECT_EQ(out.value, ze5api::Json::parse(R"({"status":"ok"})"));
    auto seen = sdk.api.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(Target(seen[0]), tc.path);
  }
}

TEST(FirstGroupsHealth, AnswersOtherThanJsonSuccess) {
  struct Case {
    const char* what;
    fakes::Answer answer;
    bool fails;
    const char* text;  // the error's text when it fails
  };
  // The 422 row differs from the validation tests further down: this operation has no 422 branch,
  // so the body isn't decoded, the text is the bare status line and no model is attached. The
  // empty 200 is the one row that succeeds, with a null value.
  const std::vector<Case> cases = {
      {"unavailable", fakes::Answer(503, R"({"status":"down"})"), true, "503 Service Unavailable"},
      {"unprocessable, no 422 branch", fakes::Answer(422, R"({"detail":[]})"), true, "422 Unprocessable Entity"},
      {"plain text", fakes::Answer(200, "ok").Type("text/plain"), true, "undefined response type"},
      {"empty", fakes::Answer(200, ""), false, ""},
  };
  Sdk sdk;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.what);
    sdk.api.Reset();
    sdk.api.On("GET", "/health/ready", tc.answer);
    Outcome out = sdk.client->HealthAPI.ReadinessHealthReadyGet(kCtx).Execute();
    EXPECT_TRUE(out.value.is_null());
    ASSERT_TRUE(out.response.has_value());
    EXPECT_EQ(out.response->status, tc.answer.status);
    // Only a failed call has a GenericOpenAPIError to look at, so the successful row ends here;
    // going on would fail at the null check.
    if (!tc.fails) {
      EXPECT_FALSE(out.error) << out.error.text();
      continue;
    }
    const auto* ge = out.error.As<ze5api::GenericOpenAPIError>();
    ASSERT_NE(ge, nullptr);
    EXPECT_EQ(ge->Error(), tc.text);
    EXPECT_EQ(ge->Body(), tc.answer.body);
    EXPECT_FALSE(ge->Model().has_value());
  }
}

// ---------------------------------------------------------------------------------------------
// Capacity twins: one request, two operation ids that a configuration can route apart.

TEST(FirstGroupsCapacity, TwinsSendTheSameRequestUnderTheirOwnIds) {
  Sdk sdk;
  // Only the second twin gets a server of its own; the first has no entry and stays on the default
  // one. The two paths answer with different numbers, 1 and 2, so each result shows which server
  // its id led to.
  sdk.cfg->OperationServers["CapacityAPIService.PlatformCapacity_1"] = {
      ze5api::ServerConfiguration{sdk.api.URL() + "/twin", "", {}}};
  sdk.api.On("GET", "/v1/capacity", fakes::Answer(200, R"({"cpu":1})"));
  sdk.api.On("GET", "/twin/v1/capacity", fakes::Answer(200, R"({"cpu":2})"));

  ze5api::ApiPlatformCapacityRequest first = sdk.client->CapacityAPI.PlatformCapacity(kCtx);
  // The names don't run in step: PlatformCapacity_1 returns the builder
  // ApiPlatformCapacity_0Request, while its id ends in _1. The entry in OperationServers has to
  // use the id.
  ze5api::ApiPlatformCapacity_0Request second = sdk.client->CapacityAPI.PlatformCapacity_1(kCtx);
  Outcome a = first.Execute();
  Outcome b = second.Execute();
  ASSERT_FALSE(a.error) << a.error.text();
  ASSERT_FALSE(b.error) << b.error.text();
  EXPECT_EQ(a.value["cpu"], 1.0);
  EXPECT_EQ(b.value["cpu"], 2.0);

  auto seen = sdk.api.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/v1/capacity");
  EXPECT_EQ(seen[1].path, "/twin/v1/capacity");
  for (const auto& r : seen) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.query, "");
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.Header("Accept"), "application/json");
    EXPECT_FALSE(r.HasHeader("Content-Type"));
  }
}

// ---------------------------------------------------------------------------------------------
// 422 answers to operations with the 422 branch: a body that cannot be decoded as
// HTTPValidationError gives the decoding error's text and no model.

TEST(FirstGroupsValidation, MalformedBodyGivesTheDecodingText) {
  struct Case {
    const char* what;
    fakes::Answer answer;
    const char* text;  // expected text; nullptr: whatever decoding the body itself says
  };
  // The bodies fail at different points: the first is cut off in the middle of the JSON, the
  // second has a content type that isn't decoded at all, the others are valid JSON of the wrong
  // shape. A key that the item doesn't define is refused too, so "hint" is enough to lose the
  // model.
  const std::vector<Case> cases = {
      {"not JSON", fakes::Answer(422, R"({"detail":)"), nullptr},
      {"neither JSON nor XML", fakes::Answer(422, "bad input").Type("text/plain"), "undefined response type"},
      {"detail not a list", fakes::Answer(422, R"({"detail":"bad"})"), nullptr},
      {"item lacks a required key", fakes::Answer(422, R"({"detail":[{"msg":"m","type":"t"}]})"),
       "no value given for required property loc"},
      {"item with a key of its own",
       fakes::Answer(422, R"({"detail":[{"loc":["body"],"msg":"m","type":"t","hint":"x"}]})"), nullptr},
      {"location neither number nor text", fakes::Answer(422, R"({"detail":[{"loc":[true],"msg":"m","type":"t"}]})"),
       nullptr},
  };
  using Call = Outcome (*)(const ze5api::APIClient&);
  // Paired by position with routes: ops[0], the proxy POST, is answered through routes[0], and so
  // on. An operation added to one list needs its route at the same index of the other, or the
  // answer is registered for the wrong path. Three operations times six answers make 18 rounds.
  const std::vector<std::pair<const char*, Call>> ops = {
      {"proxy", [](const ze5api::APIClient& c) { return c.KubernetesAPI.ProxyKubernetesPost(kCtx, "x").Execute(); }},
      {"query only", [](const ze5api::APIClient& c) { return c.AuditAPI.GetAuditTrail(kCtx).Execute(); }},
      {"body", [](const ze5api::APIClient& c) {
         return c.AccountAPI.SetAccountAlias(kCtx).AliasUpdate(ze5api::AliasUpdate{}).Execute();
       }},
  };
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"POST", "/v1/kubernetes/x"}, {"GET", "/v1/audit"}, {"PUT", "/v1/account/alias"}};
  Sdk sdk;
  for (const auto& tc : cases) {
    for (std::size_t i = 0; i < ops.size(); ++i) {
      SCOPED_TRACE(std::string(tc.what) + " / " + ops[i].first);
      sdk.api.Reset();
      sdk.api.On(routes[i].first, routes[i].second, tc.answer);
      Outcome out = ops[i].second(*sdk.client);
      EXPECT_TRUE(out.value.is_null());
      ASSERT_TRUE(out.response.has_value());
      EXPECT_EQ(out.response->status, 422);
      const auto* ge = out.error.As<ze5api::GenericOpenAPIError>();
      ASSERT_NE(ge, nullptr);
      EXPECT_FALSE(ge->Model().has_value());
      EXPECT_EQ(ge->Body(), tc.answer.body);
      EXPECT_EQ(out.error.text(), ge->Error());
      if (tc.text) {
        EXPECT_EQ(ge->Error(), tc.text);
      } else {
        // Where no text is given, the expected one is obtained by decoding the same body straight
        // through the client. The test then holds even if the decoder's wording changes; it only
        // asks that the error passes that wording on unaltered. The ASSERT stops at a body that
        // decodes after all, which would leave no error to read.
        ze5api::HTTPValidationError probe;
        auto direct = sdk.client->decode(probe, tc.answer.body, "application/json");
        ASSERT_FALSE(direct.has_value());
        EXPECT_EQ(ge->Error(), direct.error().text());
      }
      EXPECT_NE(ge->Error(), "422 Unprocessable Entity");
      EXPECT_FALSE(ge->Error().empty());
    }
  }
}

TEST(FirstGroupsValidation, WellFormedBodyGivesTheModel) {
  Sdk sdk;
  sdk.api.On("DELETE", "/v1/kubernetes/x",
             fakes::Answer(422, R"({"detail":[{"loc":["path",0],"msg":"bad path","type":"value_error"}]})"));
  sdk.api.On("GET", "/v1/nat-gateways/n", fakes::Answer(422, R"({"message":"no detail key"})"));

  Outcome a = sdk.client->KubernetesAPI.ProxyKubernetesDelete(kCtx, "x").Execute();
  const auto* ga = a.error.As<ze5api::GenericOpenAPIError>();
  ASSERT_NE(ga, nullptr);
  // any_cast on a pointer gives null when the model is empty or of another type, where the
  // reference form would throw. The result points into the error held by a, so it is valid only as
  // long as a is.
  const auto* ma = std::any_cast<ze5api::HTTPValidationError>(&ga->Model());
  ASSERT_NE(ma, nullptr);
  ASSERT_EQ(ma->GetDetail().size(), 1u);
  EXPECT_EQ(ma->GetDetail()[0].GetMsg(), "bad path");
  // rfind with position 0 can only match at the start, so this is a test for the prefix. The part
  // inside the parentheses, which renders the items, is left open.
  EXPECT_EQ(ga->Error().rfind("422 Unprocessable Entity  (", 0), 0u) << ga->Error();

  // A JSON body without "detail" still decodes: an empty validation error.
  Outcome b = sdk.client->NatGatewaysAPI.GetNatGateway(kCtx, "n").Execute();
  const auto* gb = b.error.As<ze5api::GenericOpenAPIError>();
  ASSERT_NE(gb, nullptr);
  const auto* mb = std::any_cast<ze5api::HTTPValidationError>(&gb->Model());
  ASSERT_NE(mb, nullptr);
  EXPECT_TRUE(mb->GetDetail().empty());
  // With no items the list is rendered as empty brackets, so the two spaces and the parentheses
  // are added even then.
  EXPECT_EQ(gb->Error(), "422 Unprocessable Entity  ([])");
}

}  // namespace
}  // namespace ze5::sdktest
