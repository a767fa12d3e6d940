// Operations against a fake platform over loopback sockets. The first test walks every row of
// the API description, so a new operation group is covered by adding its rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <regex>
#include <thread>

#include "description.h"
#include "fakes/server.h"
#include "http/curl_transport.h"
#include "sdk/generated/registry.h"
#include "sdk/runtime/client.h"

namespace {

using namespace ze5api;
using sdktest::Description;
using ze5::fakes::Answer;

struct Platform {
  ze5::fakes::Server server;
  std::shared_ptr<APIClient> client;
  Platform() {
    auto cfg = NewConfiguration();
    cfg->Servers[0].URL = server.URL();
    cfg->UserAgent = "sdk-test/1";
    cfg->HTTPClient = std::make_shared<ze5::http::Client>(std::make_shared<ze5::http::CurlTransport>(),
                                                          std::chrono::seconds(20));
    client = NewAPIClient(cfg);
  }
};

std::string OpId(const sdktest::json& op) {
  if (op.contains("operationId")) return op["operationId"];
  return op["group"].get<std::string>() + "APIService." + op["name"].get<std::string>();
}

std::vector<std::string> Placeholders(const std::string& path) {
  std::vector<std::string> out;
  std::regex re("\\{([^}]+)\\}");
  for (auto it = std::sregex_iterator(path.begin(), path.end(), re); it != std::sregex_iterator(); ++it) {
    if (std::find(out.begin(), out.end(), (*it)[1].str()) == out.end()) out.push_back((*it)[1].str());
  }
  return out;
}

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  for (auto p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
  return s;
}

// Expected query text: keys sorted, each escaped as a query component.
std::string EncodeExpected(const std::map<std::string, std::string>& q) {
  std::string out;
  for (const auto& [k, v] : q) out += (out.empty() ? "" : "&") + sdktest::QueryComponent(k) + "=" + sdktest::QueryComponent(v);
  return out;
}

const GenericOpenAPIError* Generic(const ze5::Err& e) { return e.As<GenericOpenAPIError>(); }

TEST(Operations, EveryRowSendsItsMethodPathQueryHeadersAndBody) {
  Platform p;
  const auto& ops = registry::Operations();
  ASSERT_EQ(ops.size(), Description()["operations"].size());
  const ze5::Context ctx;
  for (const auto& op : Description()["operations"]) {
    const std::string id = OpId(op);
    SCOPED_TRACE(id);
    ASSERT_TRUE(ops.count(id));
    const std::string method = op["method"];
    const std::string result = op["result"];
    // An answer to HEAD carries no body: nothing is decoded, the result stays empty.
    const bool head = method == "HEAD";

    // Path parameters that need escaping: each stays one segment.
    std::vector<std::string> values;
    std::string path = op["path"];
    for (const auto& ph : Placeholders(path)) {
      values.push_back("v" + std::to_string(values.size()) + " a/b?c#d%e\xC3\xBC");
      path = ReplaceAll(path, "{" + ph + "}", sdktest::SegmentEscape(values.back()));
    }

    const bool has_body = op.contains("body");
    const bool body_required = has_body && op["body"]["required"].get<bool>();
    std::unique_ptr<MappedNullable> body;
    std::string body_json;
    if (has_body) {
      body = registry::NewModel(op["body"]["model"].get<std::string>());
      ASSERT_TRUE(body);
      const auto sample = sdktest::Sample(op["body"]["model"]);
      ASSERT_TRUE(body->DecodeJSON(sample.dump()));
      body_json = sdktest::HtmlSafe(sample.dump()) + "\n";
    }

    for (bool set_all : {false, true}) {
      SCOPED_TRACE(set_all ? "every setter used" : "no setter used");
      registry::Args args;
      args.path = values;
      std::map<std::string, std::string> query;
      for (const auto& q : op.value("query", sdktest::json::array())) {
        const std::string key = q["key"], type = q["type"];
        if (set_all) {
          if (type == "string") {
            args.query[key] = std::string("s/" + key + " [x]&y");
            query[key] = "s/" + key + " [x]&y";
          } else if (type == "int32") {
            args.query[key] = int32_t{-42};
            query[key] = "-42";
          } else {
            args.query[key] = true;
            query[key] = "true";
          }
        } else if (q.contains("default")) {
          const auto& d = q["default"];
          query[key] = d.is_string() ? d.get<std::string>() : d.is_boolean() ? (d.get<bool>() ? "true" : "false")
                                                                               : std::to_string(d.get<int>());
        }
      }
      if (has_body && (set_all || body_required)) args.body = body.get();

      std::string answer = R"({"n":9007199254740993,"s":"x"})";
      if (result.rfind("model:", 0) == 0) answer = sdktest::Sample(result.substr(6)).dump();
      p.server.Reset();
      p.server.On(method, path, Answer(200, answer));
      auto out = ops.at(id)(*p.client, ctx, args);
      ASSERT_FALSE(out.error) << out.error.text();
      ASSERT_TRUE(out.response);
      EXPECT_EQ(out.response->body, head ? "" : answer);  // still readable after decoding

      const auto reqs = p.server.Requests();
      ASSERT_EQ(reqs.size(), 1u);
      const auto& r = reqs[0];
      EXPECT_EQ(r.method, method);
      EXPECT_EQ(r.path, path);
      EXPECT_EQ(r.query, EncodeExpected(query));
      EXPECT_EQ(r.Header("Accept"), "application/json");
      EXPECT_EQ(r.Header("User-Agent"), "sdk-test/1");
      if (has_body) {
        EXPECT_EQ(r.Header("Content-Type"), "application/json");
        EXPECT_EQ(r.body, args.body ? body_json : "null\n");
      } else {
        EXPECT_FALSE(r.HasHeader("Content-Type"));
        EXPECT_EQ(r.body, "");
      }
      if (head) {
        EXPECT_TRUE(out.result.is_null());
      } else if (result == "untyped") {
        ASSERT_TRUE(out.result.is_object());
        EXPECT_TRUE(out.result["n"].is_number_float());  // numbers are 64-bit floats
        EXPECT_EQ(out.result["n"].get<double>(), 9007199254740992.0);
      } else if (result == "none") {
        EXPECT_FALSE(out.has_result);
      } else if (result == "map") {
        EXPECT_EQ(out.result["s"], "x");
      } else {
        EXPECT_EQ(out.result, sdktest::Sample(result.substr(6)));
      }
    }

    // 422: decoded into the validation-error model only where the row says so.
    {
      registry::Args args;
      args.path = values;
      if (has_body) args.body = body.get();
      p.server.Reset();
      p.server.On(method, path,
                  Answer(422, R"({"detail":[{"loc":["body",3],"msg":"bad <x>","type":"value_error"}],"extra":1})"));
      auto out = ops.at(id)(*p.client, ctx, args);
      const auto* g = Generic(out.error);
      ASSERT_TRUE(g) << out.error.text();
      ASSERT_TRUE(out.response);
      EXPECT_EQ(out.response->status, 422);
      if (op["decode422"].get<bool>() && head) {
        // The empty body decodes to a validation error without detail.
        EXPECT_EQ(g->Error(), "422 Unprocessable Entity  ([])");
        const auto* m = std::any_cast<HTTPValidationError>(&g->Model());
        ASSERT_TRUE(m);
        EXPECT_TRUE(m->GetDetail().empty());
      } else if (op["decode422"].get<bool>()) {
        EXPECT_EQ(g->Error(), "422 Unprocessable Entity  ([{Loc:[body 3] Msg:bad <x> Type:value_error}])");
        ASSERT_TRUE(g->Model().has_value());
        const auto* m = std::any_cast<HTTPValidationError>(&g->Model());
        ASSERT_TRUE(m);
        ASSERT_EQ(m->GetDetail().size(), 1u);
        EXPECT_EQ(m->GetDetail()[0].GetMsg(), "bad <x>");
      } else {
        EXPECT_EQ(g->Error(), "422 Unprocessable Entity");
        EXPECT_FALSE(g->Model().has_value());
      }
      EXPECT_EQ(g->Body(), out.response->body);
    }

    // A required body that was never set: nothing is sent.
    if (body_required) {
      registry::Args args;
      args.path = values;
      p.server.Reset();
      auto out = ops.at(id)(*p.client, ctx, args);
      EXPECT_EQ(out.error.text(), op["body"].value("field", [&] {
        std::string m = op["body"]["model"];
        m[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(m[0])));
        return m;
      }()) + " is required and must be specified");
      EXPECT_FALSE(Generic(out.error));
      EXPECT_FALSE(out.response);
      EXPECT_TRUE(p.server.Requests().empty());
    }
  }
}

TEST(Operations, PathSegmentsAreEscapedAndNeverChecked) {
  Platform p;
  const ze5::Context ctx;
  DatabaseResize body;
  body.SetSizeGb(20);
  struct Case {
    std::string name, path;
  } cases[] = {
      {"a/b", "/v1/databases/postgres/a%2Fb"},
      {"my db", "/v1/databases/postgres/my%20db"},
      {"", "/v1/databases/postgres/"},
      {"x;y,z?q=1#f", "/v1/databases/postgres/x%3By%2Cz%3Fq=1%23f"},
      {"$&+:=@-_.~", "/v1/databases/postgres/$&+:=@-_.~"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    p.server.Reset();
    p.server.On("PATCH", c.path, Answer(200, "{}"));
    auto out = p.client->DatabasesAPI.ResizeDatabase(ctx, "postgres", c.name).DatabaseResize(body).Execute();
    EXPECT_FALSE(out.error) << out.error.text();
    ASSERT_EQ(p.server.Requests().size(), 1u);
    EXPECT_EQ(p.server.Requests()[0].path, c.path);
    EXPECT_EQ(p.server.Requests()[0].body, "{\"size_gb\":20}\n");
  }
}

TEST(Operations, QueryDefaultsAreAlwaysSentAndASetValueReplacesThem) {
  Platform p;
  const ze5::Context ctx;
  struct Case {
    std::function<ApiResult<Json>()> call;
    std::string path, query;
  } cases[] = {
      {[&] { return p.client->ObjectStorageAPI.ListObjectStorageObjects(ctx, "b1").Execute(); },
       "/v1/object-storage/buckets/b1/objects", "continuation_token=&limit=100&prefix="},
      {[&] { return p.client->ObjectStorageAPI.ListObjectStorageObjects(ctx, "b1").Prefix("logs/").Limit(10).Execute(); },
       "/v1/object-storage/buckets/b1/objects", "continuation_token=&limit=10&prefix=logs%2F"},
      {[&] { return p.client->ObjectStorageAPI.PresignObjectStorageObject(ctx, "b1", "a/b.txt").Execute(); },
       "/v1/object-storage/buckets/b1/objects/a%2Fb.txt/presigned", "expires_in=300"},
      {[&] { return p.client->ObjectStorageAPI.PresignObjectStorageObject(ctx, "b1", "k").ExpiresIn(60).Execute(); },
       "/v1/object-storage/buckets/b1/objects/k/presigned", "expires_in=60"},
      {[&] { return p.client->CredentialsAPI.ListCredentialsV1CredentialsGet(ctx).Execute(); }, "/v1/credentials",
       "include_revoked=false"},
      {[&] { return p.client->CredentialsAPI.ListCredentialsV1CredentialsGet(ctx).IncludeRevoked(true).Execute(); },
       "/v1/credentials", "include_revoked=true"},
      {[&] { return p.client->CredentialsAPI.ListOrgUsersV1OrgUsersGet(ctx).Scope("s1").ProjectId("p1").Execute(); },
       "/v1/org/users", "project_id=p1&scope=s1"},
      {[&] { return p.client->CredentialsAPI.ListOrgUsersV1OrgUsersGet(ctx).Execute(); }, "/v1/org/users", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + "?" + c.query);
    p.server.Reset();
    p.server.On("GET", c.path, Answer(200, "[]"));
    auto out = c.call();
    EXPECT_FALSE(out.error) << out.error.text();
    ASSERT_EQ(p.server.Requests().size(), 1u);
    EXPECT_EQ(p.server.Requests()[0].query, c.query);
  }
}

TEST(Operations, SettersReturnACopyAndLeaveTheirRequestAlone) {
  Platform p;
  p.server.On("GET", "/v1/credentials", Answer(200, "[]"));
  const auto base = p.client->CredentialsAPI.ListCredentialsV1CredentialsGet(ze5::Context());
  const auto changed = base.IncludeRevoked(true);
  ASSERT_FALSE(base.Execute().error);
  ASSERT_FALSE(changed.Execute().error);
  ASSERT_EQ(p.server.Requests().size(), 2u);
  EXPECT_EQ(p.server.Requests()[0].query, "include_revoked=false");
  EXPECT_EQ(p.server.Requests()[1].query, "include_revoked=true");

  // The builder keeps its own copy of the body.
  VersioningUpdate v;
  v.SetStatus("enabled");
  const auto req = p.client->ObjectStorageAPI.SetObjectStorageBucketVersioning(ze5::Context(), "b").VersioningUpdate(v);
  v.SetStatus("sideways");
  p.server.On("PUT", "/v1/object-storage/buckets/b/versioning", Answer(200, "{}"));
  ASSERT_FALSE(req.Execute().error);
  EXPECT_EQ(p.server.Requests().back().body, "{\"status\":\"enabled\"}\n");
}

TEST(Operations, AnswersAndTheirErrors) {
  Platform p;
  const ze5::Context ctx;
  const std::string path = "/v1/databases/postgres/db1";
  struct Case {
    std::string label;
    Answer answer;
    std::string error;  // "" for success
    bool generic;
    Json result;
  } cases[] = {
      {"empty 200", Answer(200, ""), "", false, Json()},
      {"299 is success", Answer(299, R"({"a":1})"), "", false, Json{{"a", 1.0}}},
      {"300 is an error", Answer(300, "moved"), "300 Multiple Choice", true, Json()},
      {"404", Answer(404, R"({"detail":"nope"})"), "404 Not Found", true, Json()},
      {"text/plain 200", Answer(200, "hello").Type("text/plain"), "undefined response type", true, Json()},
      {"html 200", Answer(200, "<html></html>").Type("text/html"), "undefined response type", true, Json()},
      {"+json 200", Answer(200, R"({"a":true})").Type("application/problem+json"), "", false, Json{{"a", true}}},
      {"xml and json 200: xml wins", Answer(200, "<a>1</a>").Type("application/xml+json; x=application/json"), "", false,
       Json()},
      {"invalid json", Answer(200, R"({"a":)"), "json: ", true, Json()},
      {"422 empty body", Answer(422, ""), "422 Unprocessable Entity  ([])", true, Json()},
      {"422 text body", Answer(422, "no").Type("text/plain"), "undefined response type", true, Json()},
      {"422 broken item", Answer(422, R"({"detail":[{"loc":["body"],"msg":"m"}]})"),
       "no value given for required property type", true, Json()},
      {"422 location neither int nor string", Answer(422, R"({"detail":[{"loc":[1.5],"msg":"m","type":"t"}]})"),
       "data failed to match schemas in anyOf(LocationInner)", true, Json()},
      {"deep nesting", Answer(200, std::string(100000, '[') + std::string(100000, ']')), "json: exceeded max depth", true,
       Json()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    p.server.Reset();
    p.server.On("GET", path, c.answer);
    auto out = p.client->DatabasesAPI.GetDatabase(ctx, "postgres", "db1").Execute();
    ASSERT_TRUE(out.response);
    EXPECT_EQ(out.response->body, c.answer.body);
    if (c.error.empty()) {
      EXPECT_FALSE(out.error) << out.error.text();
      EXPECT_EQ(out.value, c.result);
      continue;
    }
    EXPECT_EQ(out.error.text().substr(0, c.error.size()), c.error) << out.error.text();
    const auto* g = Generic(out.error);
    ASSERT_EQ(g != nullptr, c.generic);
    EXPECT_EQ(g->Body(), c.answer.body);
    EXPECT_TRUE(out.value.is_null());
  }

  // A 422 of an operation without parameters or body keeps the plain status text.
  p.server.On("GET", "/v1/databases", Answer(422, R"({"detail":[]})"));
  auto list = p.client->DatabasesAPI.ListDatabases(ctx).Execute();
  EXPECT_EQ(list.error.text(), "422 Unprocessable Entity");
}

TEST(Operations, BadAnswersGiveErrorsNotCrashes) {
  Platform p;
  const ze5::Context ctx;
  const std::string path = "/v1/object-storage/buckets";

  // A large answer is read whole.
  std::string big = "[";
  for (int i = 0; i < 200000; ++i) big += (i ? "," : "") + std::string("\"bucket-") + std::to_string(i) + "\"";
  big += "]";
  p.server.On("GET", path, Answer(200, big));
  auto ok = p.client->ObjectStorageAPI.ListObjectStorageBuckets(ctx).Execute();
  ASSERT_FALSE(ok.error) << ok.error.text();
  EXPECT_EQ(ok.value.size(), 200000u);

  // The same, cut short by the server: the transport reports it, no partial result.
  p.server.Reset();
  p.server.On("GET", path, Answer(200, big).CutAfter(1000));
  auto cut = p.client->ObjectStorageAPI.ListObjectStorageBuckets(ctx).Execute();
  EXPECT_TRUE(cut.error);
  EXPECT_TRUE(cut.value.is_null());

  // A large body that is not JSON at its end: the error keeps what an error message can use
  // of it, not a second copy of the whole answer (the response still holds it).
  p.server.Reset();
  p.server.On("GET", path, Answer(200, big.substr(0, big.size() - 1) + ",}"));
  auto bad = p.client->ObjectStorageAPI.ListObjectStorageBuckets(ctx).Execute();
  ASSERT_TRUE(Generic(bad.error));
  EXPECT_EQ(Generic(bad.error)->Body(), big.substr(0, ze5::http::kMaxErrorAnswerBytes));
  ASSERT_TRUE(bad.response);
  EXPECT_EQ(bad.response->body.size(), big.size() + 1);

  // Binary garbage with a JSON content type.
  p.server.Reset();
  p.server.On("GET", path, Answer(200, std::string("\x00\xff\xfe{\"", 5)));
  auto garbage = p.client->ObjectStorageAPI.ListObjectStorageBuckets(ctx).Execute();
  EXPECT_TRUE(Generic(garbage.error));

  // Nothing listening: the transport's error, unchanged, no response.
  auto cfg = NewConfiguration();
  cfg->Servers[0].URL = "http://127.0.0.1:" + std::to_string(ze5::fakes::ClosedPort());
  cfg->HTTPClient = p.client->GetConfig()->HTTPClient;
  auto down = NewAPIClient(cfg)->ObjectStorageAPI.ListObjectStorageBuckets(ctx).Execute();
  EXPECT_NE(down.error.text().find("connection refused"), std::string::npos) << down.error.text();
  EXPECT_FALSE(Generic(down.error));
  EXPECT_FALSE(down.response);
}

TEST(Operations, BaseURLFailureComesFirstAndSendsNothing) {
  Platform p;
  const auto ctx = WithValue(ze5::Context(), ContextServerChoice, 1);
  auto out = p.client->DatabasesAPI.ResizeDatabase(ctx, "postgres", "x").Execute();  // body missing too
  ASSERT_TRUE(Generic(out.error));
  EXPECT_EQ(out.error.text(), "index 1 out of range 0");
  EXPECT_EQ(Generic(out.error)->Body(), "");
  EXPECT_FALSE(out.response);
  EXPECT_TRUE(p.server.Requests().empty());
}

TEST(Operations, RunConcurrentlyOnOneClient) {
  Platform p;
  p.server.On("GET", "/v1/databases/postgres/a", Answer(200, R"({"name":"a"})"));
  p.server.On("GET", "/v1/databases/postgres/b", Answer(404, R"({"name":"b"})"));
  std::vector<std::thread> threads;
  std::vector<ApiResult<Json>> results(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      results[i] = p.client->DatabasesAPI.GetDatabase(ze5::Context(), "postgres", i % 2 ? "b" : "a").Execute();
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) {
    if (i % 2) {
      EXPECT_EQ(results[i].error.text(), "404 Not Found");
    } else {
      EXPECT_FALSE(results[i].error);
      EXPECT_EQ(results[i].value["name"], "a");
    }
  }
}

TEST(Operations, CancelledContextEndsTheCall) {
  Platform p;
  p.server.On("GET", "/v1/whoami", Answer(200, "{}").Delay(std::chrono::seconds(5)));
  auto [ctx, cancel] = ze5::Context().WithTimeout(std::chrono::milliseconds(100));
  const auto start = std::chrono::steady_clock::now();
  auto out = p.client->AuthAPI.WhoamiV1WhoamiGet(ctx).Execute();
  cancel();
  EXPECT_TRUE(out.error);
  EXPECT_FALSE(Generic(out.error));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

}  // namespace
