// The request pipeline: header selection, parameter text, prepareRequest, body encoding,
// content sniffing, decoding, error texts and debug dumps.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "sdk/generated/models.h"
#include "sdk/runtime/client.h"
#include "sdk/runtime/dump.h"
#include "sdk/runtime/operation.h"
#include "sdk/runtime/url.h"

namespace {

using namespace ze5api;

TEST(Headers, Selection) {
  EXPECT_EQ(selectHeaderContentType({}), "");
  EXPECT_EQ(selectHeaderContentType({"text/xml", "Application/JSON"}), "application/json");
  EXPECT_EQ(selectHeaderContentType({"text/xml", "text/csv"}), "text/xml");
  EXPECT_EQ(selectHeaderAccept({}), "");
  EXPECT_EQ(selectHeaderAccept({"application/json"}), "application/json");
  EXPECT_EQ(selectHeaderAccept({"text/xml", "text/csv"}), "text/xml,text/csv");
}

QueryValues Q(auto&& add) {
  QueryValues q;
  add(q);
  return q;
}

TEST(Parameters, QueryPairsOfEveryValueKind) {
  DatabaseResize model;
  model.SetSizeGb(5);
  model.SetReplicasNil();
  const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)) + std::chrono::nanoseconds(120000);
  struct Other {};
  struct Case {
    std::string label;
    QueryValues got, want;
  } cases[] = {
      {"bool", Q([](auto& q) { parameterAddToHeaderOrQuery(q, "b", false, "form", ""); }), {{"b", {"false"}}}},
      {"int32", Q([](auto& q) { parameterAddToHeaderOrQuery(q, "n", int32_t{100}, "form", ""); }), {{"n", {"100"}}}},
      {"negative int64", Q([](auto& q) { parameterAddToHeaderOrQuery(q, "n", int64_t{-7}, "form", ""); }), {{"n", {"-7"}}}},
      {"unsigned", Q([](auto& q) { parameterAddToHeaderOrQuery(q, "n", 18446744073709551615ull, "form", ""); }),
       {{"n", {"18446744073709551615"}}}},
      {"double 0.1", Q([](auto& q) { parameterAddToHeaderOrQuery(q, "f", 0.1, "form", ""); }), {{"f", {"0.1"}}}},
      {"2^24+1 rounds to single precision",
       Q([](auto& q) { parameterAddToHeaderOrQuery(q, "f", 16777217.0, "form", ""); }), {{"f", {"1.6777216e+07"}}}},
      {"one million", Q([](auto& q) { parameterAddToHeaderOrQuery(q, "f", 1e6, "form", ""); }), {{"f", {"1e+06"}}}},
      {"one hundred thousand", Q([](auto& q) { parameterAddToHeaderOrQuery(q, "f", 1e5, "form", ""); }),
       {{"f", {"100000"}}}},
      {"small float", Q([](auto& q) { parameterAddToHeaderOrQuery(q, "f", 0.00001f, "form", ""); }), {{"f", {"1e-05"}}}},
      {"text", Q([](auto& q) { parameterAddToHeaderOrQuery(q, "s", std::string("a b"), "form", ""); }), {{"s", {"a b"}}}},
      {"json value", Q([](auto& q) { parameterAddToHeaderOrQuery(q, "j", Json{{"a", 1}, {"b", {true, "x"}}}, "form", ""); }),
       {{"j[a]", {"1"}}, {"j[b]", {"true", "x"}}}},
      {"null", Q([](auto& q) { parameterAddToHeaderOrQuery(q, "x", nullptr, "form", ""); }), {{"x", {"null"}}}},
      {"reference", Q([](auto& q) {
         const int32_t v = 3;
         parameterAddToHeaderOrQuery(q, "p", &v, "form", "");
       }),
       {{"p", {"3"}}}},
      {"map", Q([](auto& q) { parameterAddToHeaderOrQuery(q, "m", std::map<std::string, int>{{"a", 1}, {"b", 2}}, "form", ""); }),
       {{"m[a]", {"1"}}, {"m[b]", {"2"}}}},
      {"list form", Q([](auto& q) { parameterAddToHeaderOrQuery(q, "l", std::vector<std::string>{"x", "y"}, "form", ""); }),
       {{"l", {"x", "y"}}}},
      {"list deepObject",
       Q([](auto& q) { parameterAddToHeaderOrQuery(q, "l", std::vector<std::string>{"x", "y"}, "deepObject", ""); }),
       {{"l[0]", {"x"}}, {"l[1]", {"y"}}}},
      {"model through ToMap", Q([&](auto& q) { parameterAddToHeaderOrQuery(q, "m", model, "form", ""); }),
       {{"m[replicas]", {"null"}}, {"m[size_gb]", {"5"}}}},
      {"time", Q([&](auto& q) { parameterAddToHeaderOrQuery(q, "t", t, "form", ""); }),
       {{"t", {"2023-11-14T22:13:20.00012Z"}}}},
      {"other record", Q([](auto& q) { parameterAddToHeaderOrQuery(q, "o", std::array<int, 2>{1, 2}, "form", ""); }),
       {{"o", {"std::array<int, 2ul> value"}}}},
      {"append", Q([](auto& q) {
         parameterAddToHeaderOrQuery(q, "k", 1, "form", "");
         parameterAddToHeaderOrQuery(q, "k", 2, "form", "");
       }),
       {{"k", {"1", "2"}}}},
      {"csv joins to the first value", Q([](auto& q) {
         parameterAddToHeaderOrQuery(q, "k", 1, "form", "csv");
         parameterAddToHeaderOrQuery(q, "k", 2, "form", "csv");
       }),
       {{"k", {"1,2"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.got, c.want);
  }
  HeaderMap h;
  parameterAddToHeaderOrQuery(h, "X-N", 1, "", "");
  parameterAddToHeaderOrQuery(h, "X-N", 2, "", "");
  EXPECT_EQ(h, (HeaderMap{{"X-N", "2"}}));
  std::vector<int> unchanged;
  parameterAddToHeaderOrQuery(unchanged, "k", 1, "form", "");
  EXPECT_TRUE(unchanged.empty());
}

TEST(Parameters, PathParameterText) {
  EXPECT_EQ(parameterValueToString(std::string("a/b"), "name"), "a/b");
  EXPECT_EQ(parameterValueToString(42, "n"), "42");
  EXPECT_EQ(parameterValueToString(true, "b"), "true");
  EXPECT_EQ(parameterValueToString(0.5, "f"), "0.5");
  EXPECT_EQ(parameterValueToString(1e6, "f"), "1e+06");
  BucketCreate bucket;
  bucket.SetName("b1");
  EXPECT_EQ(parameterValueToString(&bucket, "name"), "b1");
  EXPECT_EQ(parameterValueToString(&bucket, "missing"), "<nil>");
  const std::string text = "t";
  EXPECT_EQ(parameterValueToString(&text, "name"), "");  // only models are read through references
}

struct Prepared {
  std::shared_ptr<APIClient> client = NewAPIClient([] {
    auto cfg = NewConfiguration();
    cfg->HTTPClient = std::make_shared<ze5::http::Client>();
    return cfg;
  }());
  HeaderMap headers;
  ze5::Result<PreparedRequest> Run(std::string url, const QueryValues& query, const Body* body = nullptr,
                                   const QueryValues& form = {}, const std::vector<uploadPart>& files = {},
                                   const ze5::Context* ctx = nullptr, std::string method = "GET") {
    return client->prepareRequest(ctx, url, method, body, headers, query, form, files);
  }
};

TEST(PrepareRequest, QueryEncoding) {
  struct Case {
    std::string url;
    QueryValues query;
    std::string want;
  } cases[] = {
      {"http://h/p", {{"b", {"1"}}, {"a[x]", {"2"}}}, "http://h/p?a[x]=2&b=1"},
      {"http://h/p", {{"v", {"[x] y"}}}, "http://h/p?v=%5Bx%5D+y"},
      {"http://h/p?z=9&c=1", {{"b", {"2"}}, {"c", {"3"}}}, "http://h/p?b=2&c=1&c=3&z=9"},
      {"http://h/p?bad=%zz&ok=1", {}, "http://h/p?ok=1"},
      {"http://h/p", {}, "http://h/p"},
      {"http://h/a%2Fb", {{"k", {""}}}, "http://h/a%2Fb?k="},
      {"http://h/p", {{"k/é", {"v&w=x"}}}, "http://h/p?k%2F%C3%A9=v%26w%3Dx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Prepared p;
    auto r = p.Run(c.url, c.query);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->http.url, c.want);
  }
}

TEST(PrepareRequest, URLAndMethodFailures) {
  Prepared p;
  EXPECT_EQ(p.Run("http://h/%zz", {}).error().text(), "parse \"http://h/%zz\": invalid URL escape \"%zz\"");
  EXPECT_EQ(p.Run("http://h/\n", {}).error().text(), R"(parse "http://h/\n": net/url: invalid control character in URL)");
  EXPECT_EQ(p.Run(":x", {}).error().text(), "parse \":x\": missing protocol scheme");
  EXPECT_EQ(p.Run("http://h:abc/", {}).error().text(), "parse \"http://h:abc/\": invalid port \":abc\" after host");
  EXPECT_EQ(p.Run("http://h/", {}, nullptr, {}, {}, nullptr, "BAD METHOD").error().text(),
            "net/http: invalid method \"BAD METHOD\"");
}

TEST(PrepareRequest, HostSchemeHeadersTokenAndDefaults) {
  Prepared p;
  p.client->GetConfig()->Host = "other:8443";
  p.client->GetConfig()->Scheme = "https";
  p.client->GetConfig()->UserAgent = "ua/1";
  p.client->GetConfig()->AddDefaultHeader("X-Default", "d");
  p.headers = {{"Accept", "application/json"}};
  const ze5::Context ctx = WithValue(ze5::Context(), ContextBearerToken, std::string("tok"));
  auto r = p.Run("http://h:1/v1/x?q=1", {}, nullptr, {}, {}, &ctx);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->http.url, "https://other:8443/v1/x?q=1");
  EXPECT_EQ(r->http.headers.Get("Accept"), "application/json");
  EXPECT_EQ(r->http.headers.Get("User-Agent"), "ua/1");
  EXPECT_EQ(r->http.headers.Get("Authorization"), "Bearer tok");
  EXPECT_EQ(r->http.headers.Get("X-Default"), "d");
  EXPECT_TRUE(r->ctx.has_value());
  // The default header comes last.
  EXPECT_EQ(r->http.headers.Fields().back().first, "X-Default");

  Prepared none;
  auto r2 = none.Run("http://h/", {});
  ASSERT_TRUE(r2);
  EXPECT_FALSE(r2->ctx.has_value());
  EXPECT_FALSE(r2->http.headers.Has("Authorization"));
}

TEST(PrepareRequest, BodiesAndTheirContentTypes) {
  DatabaseCreate model;
  model.SetEngine("postgres");
  model.SetName("a<b>&c");
  model.SetSizeGb(10);
  struct Case {
    std::string label;
    Body body;
    std::string preset;  // Content-Type given by the operation
    std::string type, bytes, error;
  } cases[] = {
      {"model", Body::Model(&model), "", "application/json; charset=utf-8",
       "{\"engine\":\"postgres\",\"name\":\"a\\u003cb\\u003e\\u0026c\",\"size_gb\":10}\n", ""},
      {"absent optional model", Body::Model(nullptr), "application/json", "application/json", "null\n", ""},
      {"text", Body::Text("hi"), "", "text/plain; charset=utf-8", "hi", ""},
      {"empty text", Body::Text(""), "text/plain", "text/plain", "", "invalid body type text/plain\n"},
      {"bytes are sniffed", Body::Bytes("\x89PNG\r\n\x1a\nrest"), "", "image/png", "\x89PNG\r\n\x1a\nrest", ""},
      {"json value escapes html", Body::Value(Json{{"k", "<&>"}, {"a", 1.5}}), "", "application/json; charset=utf-8",
       "{\"a\":1.5,\"k\":\"\\u003c\\u0026\\u003e\"}\n", ""},
      {"model as xml", Body::Model(&model), "application/xml", "application/xml",
       "<DatabaseCreate><engine>postgres</engine><name>a&lt;b&gt;&amp;c</name><size_gb>10</size_gb></DatabaseCreate>", ""},
      {"model with no matching encoding", Body::Model(&model), "text/csv", "text/csv", "", "invalid body type text/csv\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Prepared p;
    if (!c.preset.empty()) p.headers["Content-Type"] = c.preset;
    auto r = p.Run("http://h/", {}, &c.body, {}, {}, nullptr, "POST");
    EXPECT_EQ(p.headers["Content-Type"], c.type);
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->http.body, c.bytes);
    EXPECT_EQ(r->http.headers.Get("Content-Type"), c.type);
  }
  std::istringstream in("streamed");
  EXPECT_EQ(*setBody(Body::Stream(&in), "application/octet-stream"), "streamed");
  const std::string referenced = "ref";
  EXPECT_EQ(*setBody(Body::TextRef(&referenced), "text/plain"), "ref");
  AlarmCreate nan;
  nan.SetThreshold(std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(setBody(Body::Model(&nan), "application/json").error().text(), "json: unsupported value: NaN");
}

TEST(PrepareRequest, Forms) {
  const std::string file = ::testing::TempDir() + "/sdk-upload.txt";
  std::ofstream(file) << "file bytes";
  {
    Prepared p;
    p.headers["Content-Type"] = "multipart/form-data";
    auto r = p.Run("http://h/", {}, nullptr, {{"field", {"v1", "v2"}}, {"@doc", {file}}},
                   {{"part bytes", "dir/p.bin", "upload"}, {"", "skipped.bin", "x"}}, nullptr, "POST");
    ASSERT_TRUE(r) << r.error().text();
    const std::string type = r->http.headers.Get("Content-Type");
    ASSERT_EQ(type.rfind("multipart/form-data; boundary=", 0), 0u);
    const std::string boundary = type.substr(type.find('=') + 1);
    const std::string& b = r->http.body;
    EXPECT_EQ(b.rfind("--" + boundary + "\r\n", 0), 0u);
    EXPECT_NE(b.find("name=\"field\"\r\n\r\nv1\r\n"), std::string::npos);
    EXPECT_NE(b.find("name=\"field\"\r\n\r\nv2\r\n"), std::string::npos);
    EXPECT_NE(b.find("name=\"doc\"; filename=\"sdk-upload.txt\""), std::string::npos);
    EXPECT_NE(b.find("file bytes"), std::string::npos);
    EXPECT_NE(b.find("name=\"upload\"; filename=\"p.bin\""), std::string::npos);
    EXPECT_EQ(b.find("skipped.bin"), std::string::npos);
    EXPECT_EQ(b.substr(b.size() - boundary.size() - 8), "\r\n--" + boundary + "--\r\n");
  }
  {
    Prepared p;
    p.headers["Content-Type"] = "multipart/form-data";
    auto r = p.Run("http://h/", {}, nullptr, {{"@doc", {"/nonexistent/x"}}}, {}, nullptr, "POST");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text().rfind("open /nonexistent/x: ", 0), 0u);
  }
  {
    Prepared p;
    p.headers["Content-Type"] = "application/x-www-form-urlencoded";
    auto r = p.Run("http://h/", {}, nullptr, {{"b", {"x y"}}, {"a[0]", {"1"}}}, {}, nullptr, "POST");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->http.body, "a%5B0%5D=1&b=x+y");  // no bracket step for forms
  }
  const Body body = Body::Text("x");
  {
    Prepared p;
    p.headers["Content-Type"] = "multipart/form-data";
    EXPECT_EQ(p.Run("http://h/", {}, &body, {{"f", {"v"}}}).error().text(),
              "Cannot specify postBody and multipart form at the same time.");
  }
  {
    Prepared p;
    EXPECT_EQ(p.Run("http://h/", {}, &body, {}, {{"c", "f.bin", "u"}}).error().text(),
              "Cannot specify postBody and multipart form at the same time.");
  }
  {
    Prepared p;
    p.headers["Content-Type"] = "application/x-www-form-urlencoded";
    EXPECT_EQ(p.Run("http://h/", {}, &body, {{"f", {"v"}}}).error().text(),
              "Cannot specify postBody and x-www-form-urlencoded form at the same time.");
  }
}

TEST(ContentType, DetectAndSniff) {
  BucketCreate m;
  EXPECT_EQ(detectContentType(Body::Model(&m)), "application/json; charset=utf-8");
  EXPECT_EQ(detectContentType(Body::Value(Json::array())), "application/json; charset=utf-8");
  EXPECT_EQ(detectContentType(Body::Text("x")), "text/plain; charset=utf-8");
  struct Case {
    std::string bytes, want;
  } cases[] = {
      {"", "text/plain; charset=utf-8"},
      {"  <!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"<HTML>", "text/html; charset=utf-8"},
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {"GIF89a...", "image/gif"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {std::string("PK\x03\x04", 4), "application/zip"},
      {std::string("\x1F\x8B\x08\x00", 4), "application/x-gzip"},
      {"{\"json\": true}", "text/plain; charset=utf-8"},
      {std::string("\x00\x01\x02", 3), "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(SniffContentType(c.bytes), c.want) << c.bytes;
  EXPECT_TRUE(IsJSONMediaType("application/json; charset=utf-8"));
  EXPECT_TRUE(IsJSONMediaType("TEXT/JSON"));
  EXPECT_TRUE(IsJSONMediaType("application/vnd.api+json"));
  EXPECT_FALSE(IsJSONMediaType("application/x-json-stream; x=+json"));
  EXPECT_FALSE(IsJSONMediaType("text/html"));
  EXPECT_TRUE(IsXMLMediaType("application/atom+xml"));
  EXPECT_FALSE(IsXMLMediaType("image/svg"));
}

TEST(Decode, TargetsAndMediaTypes) {
  auto client = NewAPIClient([] {
    auto c = NewConfiguration();
    c->HTTPClient = std::make_shared<ze5::http::Client>();
    return c;
  }());
  Json v = "kept";
  EXPECT_TRUE(client->decode(v, "", "text/html"));
  EXPECT_EQ(v, "kept");  // an empty body decodes nothing
  Json u;
  ASSERT_TRUE(client->decode(u, "9007199254740993", "application/json"));
  EXPECT_EQ(u.get<double>(), 9007199254740992.0);  // the last unit is lost, as in a 64-bit float
  EXPECT_EQ(client->decode(u, "x", "text/html").error().text(), "undefined response type");
  EXPECT_EQ(client->decode(u, "x", "").error().text(), "undefined response type");
  Json x;
  EXPECT_TRUE(client->decode(x, "<a><b/></a>", "text/xml"));
  EXPECT_TRUE(x.is_null());
  EXPECT_FALSE(client->decode(x, "<a>", "text/xml"));
  EXPECT_FALSE(client->decode(x, "1e400", "application/json"));

  std::string text;
  ASSERT_TRUE(client->decode(text, "raw", "whatever/type"));
  EXPECT_EQ(text, "raw");
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(client->decode(bytes, "ab", ""));
  EXPECT_EQ(bytes, (std::vector<std::uint8_t>{'a', 'b'}));
  std::unique_ptr<std::istream> stream;
  ASSERT_TRUE(client->decode(stream, "streamed", ""));
  std::string read;
  *stream >> read;
  EXPECT_EQ(read, "streamed");
  TempFile file;
  ASSERT_TRUE(client->decode(file, "in a file", ""));
  EXPECT_NE(file.name.find("HttpClientFile"), std::string::npos);
  std::string line;
  std::getline(*file.stream, line);
  EXPECT_EQ(line, "in a file");
  std::remove(file.name.c_str());

  JsonMap m;
  ASSERT_TRUE(client->decode(m, R"({"a":1,"b":null,"c":[2]})", "application/json"));
  EXPECT_EQ(m.size(), 3u);
  EXPECT_TRUE(m["b"].is_null());
  EXPECT_TRUE(m["a"].is_number_float());
  JsonMap m2;
  EXPECT_FALSE(client->decode(m2, "[1]", "application/json"));
  EXPECT_EQ(client->decode(m2, "<a/>", "application/xml").error().text(), "unknown type map[string]interface {}");
  EXPECT_TRUE(m2.empty());
}

TEST(Errors, FormatAndReport) {
  HTTPValidationError none;
  EXPECT_EQ(formatErrorMessage("422 Unprocessable Entity", &none), "422 Unprocessable Entity  ([])");
  HTTPValidationError one;
  ValidationError item;
  LocationInner body, three;
  body.String = "body";
  three.Int32 = 3;
  item.SetLoc({body, three});
  item.SetMsg("field required");
  item.SetType("missing");
  one.SetDetail({item});
  EXPECT_EQ(formatErrorMessage("422 Unprocessable Entity", &one),
            "422 Unprocessable Entity  ([{Loc:[body 3] Msg:field required Type:missing}])");
  struct Titled {
    std::string Title = "Bad";
  } titled;
  EXPECT_EQ(formatErrorMessage("400 Bad Request", &titled), "400 Bad Request Bad");
  EXPECT_EQ(formatErrorMessage("500 X", static_cast<HTTPValidationError*>(nullptr)), "500 X");

  EXPECT_EQ(reportError("databaseResize is required and must be specified").text(),
            "databaseResize is required and must be specified");
  EXPECT_EQ(reportError("index %v out of range %v", 3, -1).text(), "index 3 out of range -1");

  GenericOpenAPIError g("body", "text", 5);
  const ze5::Err e = ze5::Err::Wrap("wrapped: text", g.ToErr());
  ASSERT_TRUE(e.As<GenericOpenAPIError>());
  EXPECT_EQ(e.As<GenericOpenAPIError>()->Body(), "body");
  EXPECT_EQ(std::any_cast<int>(e.As<GenericOpenAPIError>()->Model()), 5);
}

// An in-memory transport that answers every request with a fixed response.
class FixedTransport : public ze5::http::Transport {
 public:
  explicit FixedTransport(ze5::http::Response r) : resp_(std::move(r)) {}
  ze5::Result<ze5::http::Response> RoundTrip(const ze5::Context&, const ze5::http::Request& req) override {
    last = req;
    return resp_;
  }
  ze5::http::Request last;

 private:
  ze5::http::Response resp_;
};

TEST(CallAPI, DebugDumpsOneEntryEachWithSecretsTakenOut) {
  ze5::http::Response answer;
  answer.status = 200;
  answer.reason = "OK";
  answer.headers.Set("Content-Type", "application/json");
  answer.body = R"({"id":"c1","secret_key":"s3cr3t","nested":{"access_token":"t0k"}})";
  auto transport = std::make_shared<FixedTransport>(answer);
  auto cfg = NewConfiguration();
  cfg->Servers[0].URL = "http://platform";
  cfg->HTTPClient = std::make_shared<ze5::http::Client>(transport, std::chrono::milliseconds(0));
  auto client = NewAPIClient(cfg);
  std::vector<std::string> entries;
  SetDebugLog([&](std::string_view s) { entries.emplace_back(s); });

  const ze5::Context ctx = WithValue(ze5::Context(), ContextBearerToken, std::string("bearer-secret"));
  ASSERT_FALSE(client->AuthAPI.WhoamiV1WhoamiGet(ctx).Execute().error);
  EXPECT_TRUE(entries.empty());  // Debug off: nothing logged

  cfg->Debug = true;
  CredentialCreate create;
  create.SetKind("api-key");
  create.SetLabel("password-is-hunter2");
  create.SetTier(1);
  auto out = client->CredentialsAPI.CreateCredentialV1CredentialsPost(ctx).CredentialCreate(create).Execute();
  SetDebugLog(nullptr);
  ASSERT_FALSE(out.error);
  EXPECT_EQ(transport->last.headers.Get("Authorization"), "Bearer bearer-secret");  // sent, just not logged
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].rfind("\nPOST /v1/credentials HTTP/1.1\r\nHost: platform\r\n", 0), 0u);
  EXPECT_NE(entries[0].find("Authorization: [redacted]"), std::string::npos);
  EXPECT_EQ(entries[0].find("bearer-secret"), std::string::npos);
  EXPECT_NE(entries[0].find("\"label\":\"password-is-hunter2\""), std::string::npos);  // values of other keys stay
  EXPECT_EQ(entries[1].rfind("\nHTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_EQ(entries[1].find("s3cr3t"), std::string::npos);
  EXPECT_EQ(entries[1].find("t0k"), std::string::npos);
  EXPECT_NE(entries[1].find("\"id\":\"c1\""), std::string::npos);
  EXPECT_EQ(entries[1].back(), '\n');
  // The answer itself is untouched.
  EXPECT_EQ(out.value["secret_key"], "s3cr3t");
}

// Connection details carry the password inside a URL under a key that names no secret.
TEST(CallAPI, DebugDumpsTakeThePasswordOutOfURLs) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {R"({"uri":"postgres://app:pw-1@db.svc:5432/main"})", R"({"uri":"postgres://app:[redacted]@db.svc:5432/main"})"},
      {R"({"list":[{"dsn":"kafka://u:p%40ss@k:9092"}]})", R"({"list":[{"dsn":"kafka://u:[redacted]@k:9092"}]})"},
      // No password, or no URL: unchanged.
      {R"({"uri":"postgres://app@db.svc/main"})", R"({"uri":"postgres://app@db.svc/main"})"},
      {R"({"uri":"https://db.svc/a:b@c"})", R"({"uri":"https://db.svc/a:b@c"})"},
      {R"({"label":"a:b@c"})", R"({"label":"a:b@c"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(RedactBody(c.in, "application/json"), c.out);
  }
}

TEST(CallAPI, TruncatedAnswerIsAReadFailure) {
  ze5::http::Response cut;
  cut.status = 200;
  cut.headers.Set("Content-Type", "application/json");
  cut.body = "[1,2";
  cut.truncated = true;
  auto cfg = NewConfiguration();
  cfg->Servers[0].URL = "http://platform";
  cfg->HTTPClient = std::make_shared<ze5::http::Client>(std::make_shared<FixedTransport>(cut), std::chrono::milliseconds(0));
  auto out = NewAPIClient(cfg)->ObjectStorageAPI.ListObjectStorageBuckets(ze5::Context()).Execute();
  EXPECT_EQ(out.error.text(), "Get \"http://platform/v1/object-storage/buckets\": the answer is larger than the 32 MiB read limit");
  EXPECT_FALSE(out.error.As<GenericOpenAPIError>());
  const auto* unread = out.error.As<ze5::http::BodyReadError>();
  ASSERT_NE(unread, nullptr);
  EXPECT_EQ(unread->status, 200);
  EXPECT_TRUE(out.value.is_null());
}

}  // namespace

namespace {

// The template's paths that only later groups' rows reach: no result, an optional body left
// unset, a DELETE with a body, HEAD, a whole downstream path as one segment, the root path.
TEST(OperationTemplate, DeparturesLaterGroupsDescribe) {
  ze5::http::Response answer;
  answer.status = 204;
  answer.reason = "No Content";
  answer.headers.Set("Content-Type", "text/plain");
  answer.body = "ignored by an operation without a result";
  auto transport = std::make_shared<FixedTransport>(answer);
  auto cfg = NewConfiguration();
  cfg->Servers[0].URL = "http://platform";
  cfg->HTTPClient = std::make_shared<ze5::http::Client>(transport, std::chrono::milliseconds(0));
  auto client = NewAPIClient(cfg);
  const ze5::Context ctx;

  {  // No result, optional body absent: "null\n" as JSON; the 2xx body is not decoded.
    OperationCall call(client->common, ctx, {"StatusAPIService.X", "DELETE", "/v1/things/{id}", true});
    ASSERT_TRUE(call.ok());
    call.PathParam("{id}", "a/b");
    const Body absent = Body::Model(nullptr);
    auto out = call.Run(&absent, nullptr);
    EXPECT_FALSE(out.error) << out.error.text();
    EXPECT_EQ(transport->last.method, "DELETE");
    EXPECT_EQ(transport->last.url, "http://platform/v1/things/a%2Fb");
    EXPECT_EQ(transport->last.body, "null\n");
    EXPECT_EQ(transport->last.headers.Get("Content-Type"), "application/json");
    ASSERT_TRUE(out.response);
    EXPECT_EQ(out.response->body, answer.body);
  }
  {  // HEAD with a whole path as one segment: "/", "?" and "%" stay inside it.
    OperationCall call(client->common, ctx, {"KubernetesAPIService.ProxyKubernetesHead", "HEAD", "/v1/kubernetes/{path}", true});
    call.PathParam("{path}", "/api/v1/pods?watch=1&x=%41");
    Json result;
    auto out = call.Run(nullptr, [&](std::string_view b, std::string_view ct) { return client->decode(result, b, ct); });
    EXPECT_EQ(transport->last.method, "HEAD");
    EXPECT_EQ(transport->last.url, "http://platform/v1/kubernetes/%2Fapi%2Fv1%2Fpods%3Fwatch=1&x=%2541");
    EXPECT_FALSE(transport->last.headers.Has("Content-Type"));
    EXPECT_EQ(out.error.text(), "undefined response type");  // a non-empty text/plain answer
  }
  {  // The root path and a base URL ending in "/" concatenate plainly.
    cfg->Servers[0].URL = "http://platform/";
    OperationCall call(client->common, ctx, {"RootAPIService.Root", "GET", "/", false});
    auto out = call.Run(nullptr, nullptr);
    EXPECT_EQ(transport->last.url, "http://platform//");
  }
}

}  // namespace
