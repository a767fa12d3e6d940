// The provider's configure step: its edge cases as one table, and the whoami cross-check
// against the fake platform.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>

#include "client/client.h"
#include "harness.h"

namespace ze5::provider::testing {
namespace {

using Attrs = std::vector<std::pair<std::string, tf::Value>>;
using Env = std::map<std::string, std::string>;

// Runs the provider's configure step in this process, once per case, and checks the diagnostics
// and the client handed to the resources. RunConfigure is the common path: it sets the
// environment, builds a configuration from the provider's own schema, calls Configure and returns
// both results as an Outcome. The ZE5_* variables belong to the whole process, so ScopedEnv clears
// the ones listed here around each run, and a variable left out of the list could leak in from the
// caller's shell. The SentSettings and CrossCheck fixtures put a fake platform behind the same
// path and count the requests and minted tokens it sees.
constexpr const char* kVariables[] = {"ZE5_ENDPOINT", "ZE5_FACTORY_ENDPOINT", "ZE5_API_KEY", "ZE5_API_SECRET",
                                      "ZE5_PROJECT_ID", "ZE5_ISSUER", "ZE5_CA_BUNDLE", "ZE5_INSECURE",
                                      "ZE5_ZITADEL_PROJECT_ID"};

// Sets exactly the given ZE5_* variables for the scope of one case.
class ScopedEnv {
 public:
  explicit ScopedEnv(const Env& env) {
    // Clearing comes first, so a value from the developer's shell cannot fill a setting that the
    // case leaves null. The environment is shared by all threads, so two RunConfigure calls must
    // not overlap.
    for (const char* v : kVariables) unsetenv(v);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
  }
  // Leaves the variables unset and does not bring back what they held before the first case.
  ~ScopedEnv() {
    for (const char* v : kVariables) unsetenv(v);
  }
};

struct Outcome {
  tf::Diagnostics diags;
  std::shared_ptr<client::Client> client;  // what was handed to resources (and lookups)
};

Outcome RunConfigure(const Attrs& attrs, const Env& env) {
  // Has to stay alive until Configure returns, because that is where the variables are read.
  ScopedEnv scoped(env);
  ze5Provider p{std::string(kVersion)};
  tf::SchemaResponse s;
  p.Schema(s);
  // The configuration keeps a pointer to the schema, so `s` must outlive the request; both are
  // locals of this function.
  tf::ProviderConfigureRequest req{"1.11.4", tf::Config(&s.schema, tf::Value::ObjectFrom(s.schema.ValueType(), attrs))};
  tf::ProviderConfigureResponse resp;
  p.Configure(Context::Background(), req, resp);
  Outcome out{resp.diags, nullptr};
  if (resp.resource_data.has_value()) {
    // any_cast throws unless the stored type is exactly this shared_ptr, so a provider handing out
    // something else fails here. Resources and data sources must get the same client, or neither
    // may get one.
    out.client = std::any_cast<std::shared_ptr<client::Client>>(resp.resource_data);
    EXPECT_EQ(std::any_cast<std::shared_ptr<client::Client>>(resp.data_source_data), out.client);
  } else {
    EXPECT_FALSE(resp.data_source_data.has_value());
  }
  return out;
}

// Stands for a value Terraform learns only during apply, such as an attribute of a resource that
// does not exist yet. It is neither null nor empty.
const tf::Value kUnknown = tf::Value::Unknown(tf::Type::String());
constexpr const char* kEndpoint = "https://api.example.test";

struct Diag {
  std::string summary;
  std::string path;  // "" when none
  bool warning = false;
};

struct ConfigureCase {
  const char* name;
  Attrs attrs;
  Env env;
  // Expected in exactly this order; the test compares them by index.
  std::vector<Diag> diags;
  // With a client: its id, secret and insecure switch.
  std::optional<std::tuple<std::string, std::string, bool>> client;
};

const char* kInsecure = "TLS verification is DISABLED for the ZE5 provider";

std::vector<ConfigureCase> Cases() {
  const Attrs base = {{"endpoint", Str(kEndpoint)}, {"api_key", Str("id")}, {"api_secret", Str("sec")}};
  // Copies the base settings and replaces or adds the given ones. For example, with({{"api_key",
  // Str("id:other")}}) keeps the endpoint and the secret "sec", which is what makes that case
  // ambiguous. Passing tf::Value() sets an attribute to null so that the environment can fill it.
  auto with = [&](Attrs extra) {
    Attrs a = base;
    for (auto& e : extra) {
      bool replaced = false;
      for (auto& x : a)
        if (x.first == e.first) x.second = e.second, replaced = true;
      if (!replaced) a.push_back(e);
    }
    return a;
  };
  const auto ok = [](std::string id, std::string secret, bool insecure = false) {
    return std::make_optional(std::make_tuple(id, secret, insecure));
  };
  // A joined key is split at its first colon: "id:s3cr:et" gives the id "id" and the secret
  // "s3cr:et", and "id:" gives no secret at all. A secret set separately must equal the joined
  // one. An unknown setting ends configure with neither a client nor a diagnostic, while a null
  // one falls back to the environment. An empty string counts as set, so it hides the variable and
  // is then reported as missing.
  return {
      {"all set", base, {}, {}, ok("id", "sec")},
      {"unknown endpoint stops silently", with({{"endpoint", kUnknown}}), {}, {}, std::nullopt},
      {"unknown insecure stops silently", with({{"insecure", tf::Value::Unknown(tf::Type::Bool())}}), {}, {},
       std::nullopt},
      {"environment fills what is null", {}, {{"ZE5_ENDPOINT", kEndpoint}, {"ZE5_API_KEY", "eid"},
                                              {"ZE5_API_SECRET", "esec"}}, {}, ok("eid", "esec")},
      {"joined key, no secret", with({{"api_key", Str("id:s3cr:et")}, {"api_secret", tf::Value()}}), {}, {},
       ok("id", "s3cr:et")},
      {"joined key, equal secret", with({{"api_key", Str("id:sec")}}), {}, {}, ok("id", "sec")},
      {"joined key from the environment, equal secret", with({{"api_key", tf::Value()}}),
       {{"ZE5_API_KEY", "id:sec"}}, {}, ok("id", "sec")},
      {"joined key, different secret", with({{"api_key", Str("id:other")}}), {},
       {{"Ambiguous ZE5 credential", "api_key"}}, std::nullopt},
      {"key ending in a colon, no secret", with({{"api_key", Str("id:")}, {"api_secret", tf::Value()}}), {},
       {{"Missing ZE5 credential client_secret", "api_secret"}}, std::nullopt},
      {"nothing anywhere: three errors in order", {}, {},
       {{"Missing ZE5 API endpoint", "endpoint"},
        {"Missing ZE5 credential client_id", "api_key"},
        {"Missing ZE5 credential client_secret", "api_secret"}},
       std::nullopt},
      {"ambiguous and missing endpoint both reported", with({{"endpoint", tf::Value()}, {"api_key", Str("id:x")}}),
       {},
       {{"Ambiguous ZE5 credential", "api_key"}, {"Missing ZE5 API endpoint", "endpoint"}},
       std::nullopt},
      {"explicit empty api_key beats the environment", with({{"api_key", Str("")}}), {{"ZE5_API_KEY", "eid"}},
       {{"Missing ZE5 credential client_id", "api_key"}}, std::nullopt},
      {"ZE5_INSECURE TRUE does not count", base, {{"ZE5_INSECURE", "TRUE"}}, {}, ok("id", "sec")},
      {"ZE5_INSECURE 1", base, {{"ZE5_INSECURE", "1"}}, {{kInsecure, "", true}}, ok("id", "sec", true)},
      {"ZE5_INSECURE true", base, {{"ZE5_INSECURE", "true"}}, {{kInsecure, "", true}}, ok("id", "sec", true)},
      {"explicit false ignores ZE5_INSECURE", with({{"insecure", tf::Value::Bool(false)}}),
       {{"ZE5_INSECURE", "true"}}, {}, ok("id", "sec")},
      {"insecure attribute", with({{"insecure", tf::Value::Bool(true)}}), {}, {{kInsecure, "", true}},
       ok("id", "sec", true)},
      {"unreadable ca_bundle", with({{"ca_bundle", Str("/nonexistent/ca.pem")}}), {},
       {{"Invalid ZE5 client configuration", ""}}, std::nullopt},
      // Every path begins with /v1/ already: said at once, and the client is still made.
      {"endpoint ending in /v1", with({{"endpoint", tf::Value::String(std::string(kEndpoint) + "/v1/")}}), {},
       {{"The ZE5 endpoint ends in /v1", "endpoint", true}}, ok("id", "sec")},
      {"plain http to a remote host", with({{"endpoint", Str("http://api.example.test")}}), {},
       {{"Invalid ZE5 client configuration", ""}}, std::nullopt},
  };
}

TEST(Configure, EdgeCases) {
  for (const ConfigureCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    Outcome out = RunConfigure(c.attrs, c.env);
    // Must stop the test on a mismatch, since the loop below indexes both lists up to the expected
    // size.
    ASSERT_EQ(out.diags.Size(), c.diags.size()) << out.diags.String();
    for (std::size_t i = 0; i < c.diags.size(); ++i) {
      EXPECT_EQ(out.diags[i].summary, c.diags[i].summary);
      EXPECT_EQ(out.diags[i].path ? out.diags[i].path->String() : "", c.diags[i].path);
      EXPECT_EQ(out.diags[i].severity, c.diags[i].warning ? tf::Severity::Warning : tf::Severity::Error);
    }
    // A client must exist exactly when the case expects one. Being fatal, this check also keeps
    // the reads of c.client below from touching an empty optional.
    ASSERT_EQ(out.client != nullptr, c.client.has_value());
    if (!out.client) continue;
    EXPECT_EQ(out.client->config().APIKey, std::get<0>(*c.client));
    EXPECT_EQ(out.client->config().APISecret, std::get<1>(*c.client));
    EXPECT_EQ(out.client->config().Insecure, std::get<2>(*c.client));
    EXPECT_EQ(out.client->config().UserAgent, "terraform-provider-ze5/" + std::string(ze5::provider::kVersion));
  }
}

TEST(Configure, TextsOfTheWarningAndTheErrors) {
  Outcome env = RunConfigure({{"endpoint", Str(kEndpoint)}, {"api_key", Str("id")}, {"api_secret", Str("s")}},
                             {{"ZE5_INSECURE", "1"}});
  ASSERT_EQ(env.diags.Size(), 1u);
  EXPECT_EQ(env.diags[0].detail,
            "insecure=true (set via the ZE5_INSECURE environment variable) skips certificate verification for "
            "the Zitadel token mint and every ZE5 API call — the client_credentials exchange and all resource "
            "state are exposed to an on-path attacker. This is a lab-only escape hatch. The supported way to "
            "trust the lab's internal CA is the ca_bundle attribute (or ZE5_CA_BUNDLE), which takes PEM "
            "contents or a path to a PEM file; see docs/index.md.");
  Outcome attr = RunConfigure({{"endpoint", Str(kEndpoint)}, {"api_key", Str("id")}, {"api_secret", Str("s")},
                               {"insecure", tf::Value::Bool(true)}},
                              {});
  // The text in brackets names the source that switched verification off, so the same warning
  // points to the attribute here and to the variable above.
  EXPECT_THAT(attr.diags[0].detail, ::testing::StartsWith("insecure=true (set via the insecure attribute) skips"));

  // The key comes from an attribute and the secret from the environment: the comparison is made on
  // the resolved values, whichever source each came from.
  Outcome ambiguous = RunConfigure({{"endpoint", Str(kEndpoint)}, {"api_key", Str("id:a")}}, {{"ZE5_API_SECRET", "b"}});
  EXPECT_EQ(ambiguous.diags[0].detail,
            "ZE5_API_KEY carries a joined \"id:secret\" pair AND ZE5_API_SECRET is set to a different value. "
            "Refusing to guess which secret you meant. Set either ZE5_API_KEY=\"id:secret\" alone, or "
            "ZE5_API_KEY=\"id\" with ZE5_API_SECRET=\"secret\".");

  Outcome missing = RunConfigure({}, {});
  // The order is fixed as endpoint, key, secret, and all three are reported in one run, so a user
  // does not have to find them one at a time.
  EXPECT_EQ(missing.diags[0].detail, "Set the endpoint attribute or the ZE5_ENDPOINT environment variable.");
  EXPECT_EQ(missing.diags[1].detail, "Set the api_key attribute or the ZE5_API_KEY environment variable.");
  EXPECT_EQ(missing.diags[2].detail, "Set the api_secret attribute or the ZE5_API_SECRET environment variable.");

  Outcome ca = RunConfigure({{"endpoint", Str(kEndpoint)}, {"api_key", Str("id")}, {"api_secret", Str("s")},
                             {"ca_bundle", Str("/nonexistent/ca.pem")}},
                            {});
  // Only the start is compared, because the system's own reason for the failed read follows.
  EXPECT_THAT(ca.diags[0].detail, ::testing::StartsWith("read CA bundle /nonexistent/ca.pem: "));
}

// ca_bundle as a path: only a regular file of a few MiB is read. A device, a FIFO (which
// would block open until a writer came), a directory or a 200 MB file fail at once, saying
// why, and cost no memory.
TEST(Configure, CABundlePathNamesASmallRegularFile) {
  namespace fs = std::filesystem;
  // mkdtemp writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char tmpl[] = "/tmp/ze5-ca-bundle-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string fifo = dir + "/fifo.pem";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = dir + "/big.pem";
  std::ofstream(big).close();
  // Growing an empty file gives it a size without writing data. 200 << 20 is 209715200, the number
  // in the expected message.
  fs::resize_file(big, 200u << 20);  // sparse
  struct Case {
    std::string path, why;
  } cases[] = {
      {"/dev/zero", "a character device, not a regular file"},
      {fifo, "a FIFO, not a regular file"},
      {dir, "a directory, not a regular file"},
      {big, "209715200 bytes, larger than the limit of 4 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto start = std::chrono::steady_clock::now();
    // Runs on a thread of its own so that a blocked open shows up as a failure after 5 s and does
    // not hang the whole test program.
    auto run = std::async(std::launch::async, [&] {
      return RunConfigure({{"endpoint", Str(kEndpoint)}, {"api_key", Str("id")}, {"api_secret", Str("s")},
                           {"ca_bundle", tf::Value::String(c.path)}},
                          {});
    });
    if (run.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "configure still running after 5 s";
      // Opening the FIFO for writing lets the blocked open for reading return, and closing it
      // again gives the reader an end of file. Without this, run.get() below would wait forever.
      if (c.path == fifo) ::close(::open(fifo.c_str(), O_WRONLY));  // let it go
    }
    Outcome out = run.get();
    // Tighter than the 5 s above: the refusal must come from looking at the kind and size of the
    // file, not from reading it until a limit is hit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(out.client, nullptr);
    ASSERT_EQ(out.diags.Size(), 1u) << out.diags.String();
    EXPECT_EQ(out.diags[0].summary, "Invalid ZE5 client configuration");
    EXPECT_EQ(out.diags[0].detail, "read CA bundle " + c.path + ": read " + c.path + ": " + c.why);
  }
  fs::remove_all(dir);
}

// Every setting that travels in a request (a header, a URL, the token mint's credentials)
// refuses a control character at configure, naming the attribute (or the variable), quoting
// nothing of the value, and before any request: a CR LF in project_id would otherwise add
// header lines of its own to every request, and a NUL would cut it short.
class SentSettings : public ::testing::Test {
 protected:
  // A complete and valid configuration, with the CA given as PEM text, so that the one setting a
  // case replaces is the only thing that can be refused.
  Attrs Base() const {
    return {{"endpoint", tf::Value::String(fake.api.URL())}, {"issuer", tf::Value::String(fake.issuer.URL())},
            {"api_key", Str("id")}, {"api_secret", Str("s3cret")}, {"project_id", Str("p1")},
            {"ca_bundle", tf::Value::String(fake.pki.ca_pem)}};
  }
  fakes::Platform fake;
};

TEST_F(SentSettings, AControlCharacterIsRefusedBeforeAnyRequest) {
  // With a proper answer in place, a request sent by mistake would succeed and be counted. The
  // later check for no requests would then fail for the right reason.
  fake.api.On("GET", "/v1/whoami", {200, R"({"tenant_id":"p1","tenant_name":"One"})"});
  ASSERT_TRUE(fake.api.Requests().empty());
  const std::string api = fake.api.URL();
  // Positions in the messages count from 1: in "p1" followed by CR the offending byte is the
  // third, and the line break after "s3cret" is the seventh. The NUL case passes an explicit
  // length of 5, because a string made from the bare literal would end at the NUL.
  struct Case {
    const char* name;
    std::string attribute;  // set to `value`; "" when the case sets only the environment
    std::string value;
    Env env;
    std::string named;  // the attribute path on the error, "" for none
    std::string detail_start;
  } cases[] = {
      {"CR LF in project_id", "project_id", "p1\r\nAccept: text/injected", {}, "project_id",
       "The value of project_id (from the project_id attribute) holds a control character (byte 0x0D at position 3)"},
      {"bare LF in project_id", "project_id", "p1\nAccept: text/injected", {}, "project_id",
       "The value of project_id (from the project_id attribute) holds a control character (byte 0x0A at position 3)"},
      {"NUL in project_id", "project_id", std::string("p1\0p2", 5), {}, "project_id",
       "The value of project_id (from the project_id attribute) holds a control character (byte 0x00 at position 3)"},
      {"CR LF in ZE5_PROJECT_ID", "", "", {{"ZE5_PROJECT_ID", "p1\r\nX-Injected: 1"}}, "project_id",
       "The value of project_id (from the ZE5_PROJECT_ID environment variable) holds a control character"},
      {"CR LF in endpoint", "endpoint", api + "\r\nX-Injected: 1", {}, "endpoint", "The value of endpoint"},
      {"tab in issuer", "issuer", fake.issuer.URL() + "\t", {}, "issuer", "The value of issuer"},
      {"DEL in factory_endpoint", "factory_endpoint", api + "\x7f", {}, "factory_endpoint",
       "The value of factory_endpoint"},
      {"LF in api_key", "api_key", "id\nX-Injected", {}, "api_key", "The value of api_key"},
      // As file("secret.txt") gives it, with its final line break.
      {"final LF in api_secret", "api_secret", "s3cret\n", {}, "api_secret",
       "The value of api_secret (from the api_secret attribute) holds a control character (byte 0x0A at position 7)"},
      {"LF in ZE5_ZITADEL_PROJECT_ID", "", "", {{"ZE5_ZITADEL_PROJECT_ID", "zp\nX-Injected: 1"}}, "",
       "The value of ZE5_ZITADEL_PROJECT_ID (from the ZE5_ZITADEL_PROJECT_ID environment variable)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Attrs attrs = Base();
    // An environment case leaves project_id to the environment.
    if (c.env.contains("ZE5_PROJECT_ID")) std::erase_if(attrs, [](const auto& a) { return a.first == "project_id"; });
    if (!c.attribute.empty()) {
      // Takes the valid value out first, so the attribute is not listed twice.
      std::erase_if(attrs, [&](const auto& a) { return a.first == c.attribute; });
      attrs.emplace_back(c.attribute, tf::Value::String(c.value));
    }
    // The fake is not reset between cases, so the counts before and after the run are compared.
    // Checking the mints as well shows that the credentials were not sent to the issuer either.
    const std::size_t sent = fake.api.Requests().size(), minted = fake.Mints();
    Outcome out = RunConfigure(attrs, c.env);
    ASSERT_EQ(out.diags.Size(), 1u) << out.diags.String();
    const tf::Diagnostic& d = out.diags[0];
    EXPECT_EQ(d.severity, tf::Severity::Error);
    // ZE5_ZITADEL_PROJECT_ID is the one case without an attribute path, so the summary names the
    // variable itself and the error carries no path.
    EXPECT_EQ(d.summary, "Control character in the ZE5 setting " + (c.named.empty() ? std::string("ZE5_ZITADEL_PROJECT_ID") : c.named));
    EXPECT_EQ(d.path ? d.path->String() : "", c.named);
    EXPECT_THAT(d.detail, ::testing::StartsWith(c.detail_start));
    EXPECT_THAT(d.detail, ::testing::Not(::testing::HasSubstr("Injected")));
    // The secret is part of every case's configuration, so this checks each message for it,
    // including those about another setting.
    EXPECT_THAT(d.detail, ::testing::Not(::testing::HasSubstr("s3cret")));
    EXPECT_EQ(out.client, nullptr);
    EXPECT_EQ(fake.api.Requests().size(), sent) << "a request reached the platform";
    EXPECT_EQ(fake.Mints(), minted) << "a token was asked for";
  }
  // The same configuration without the character is served (and asks whoami): the fixture
  // would see a request.
  Outcome good = RunConfigure(Base(), {});
  EXPECT_TRUE(good.diags.Empty()) << good.diags.String();
  EXPECT_NE(good.client, nullptr);
  // Counted from the start of the test, so exactly 1 means that this run asked whoami and none of
  // the refused ones did.
  EXPECT_EQ(fake.api.Requests("GET", "/v1/whoami").size(), 1u);
}

// The whoami cross-check, only request of configuration.
class CrossCheck : public ::testing::Test {
 protected:
  Outcome Run(const char* project, const Env& env = {}) {
    Attrs attrs = {{"endpoint", tf::Value::String(fake.api.URL())}, {"issuer", tf::Value::String(fake.issuer.URL())},
                   {"api_key", Str("id")}, {"api_secret", Str("s")}, {"ca_bundle", tf::Value::String(fake.pki.ca_pem)}};
    // A null `project` leaves the attribute out, so the selector is either absent or comes from
    // ZE5_PROJECT_ID in `env`.
    if (project) attrs.emplace_back("project_id", Str(project));
    return RunConfigure(attrs, env);
  }
  fakes::Platform fake;
};

TEST_F(CrossCheck, NoProjectMeansNoRequest) {
  Outcome out = Run(nullptr);
  EXPECT_TRUE(out.diags.Empty()) << out.diags.String();
  EXPECT_NE(out.client, nullptr);
  EXPECT_TRUE(fake.api.Requests().empty());
  // Not even a token is minted. Without a project, a wrong key or secret therefore does not show
  // at configure but only when a resource makes its first call.
  EXPECT_EQ(fake.Mints(), 0u);
}

TEST_F(CrossCheck, ProjectIsCheckedAgainstWhoami) {
  // With p1 selected, an answer for p2 is an error unless all_projects is true: such a credential
  // may work in p1 although its own tenant is another one.
  struct Case {
    const char* name;
    fakes::Answer answer;
    std::vector<std::string> summaries;
  } cases[] = {
      {"same tenant", {200, R"({"tenant_id":"p1","tenant_name":"One"})"}, {}},
      {"another tenant", {200, R"({"tenant_id":"p2","tenant_name":"Two","all_projects":false})"},
       {"the API resolved a different project than the one selected"}},
      {"admin sees all projects", {200, R"({"tenant_id":"p2","all_projects":true})"}, {}},
      {"whoami fails", {500, R"({"message":"identity down"})"}, {"Could not verify project_id against /v1/whoami"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case counts its own whoami requests and expects exactly one, so the log must start
    // empty.
    fake.api.Reset();
    fake.api.On("GET", "/v1/whoami", c.answer);
    Outcome out = Run("p1");
    EXPECT_EQ(Summaries(out.diags), c.summaries);
    // Handed out in every case, the project error included.
    EXPECT_NE(out.client, nullptr);
    auto asked = fake.api.Requests("GET", "/v1/whoami");
    ASSERT_EQ(asked.size(), 1u);
    // The check must carry the same project selector as the client's other calls, otherwise whoami
    // would answer for the credential's default tenant.
    EXPECT_EQ(asked[0].Header("X-ZE5-Project"), "p1");
  }
  fake.api.On("GET", "/v1/whoami", {200, R"({"tenant_id":"p2","tenant_name":"Two"})"});
  Outcome other = Run("p1");
  ASSERT_EQ(other.diags.Size(), 1u);
  // The error points at project_id, so Terraform can show the user the line that set it.
  EXPECT_EQ(other.diags[0].path, tf::Path::Root("project_id"));
  EXPECT_EQ(other.diags[0].detail,
            "project_id is p1, and that selector was accepted (an unheld project answers 403), but /v1/whoami "
            "reports the credential resolved to p2 (Two). This is a server-side resolution fault — report it "
            "rather than changing the configuration.");
  fake.api.On("GET", "/v1/whoami", {500, R"({"message":"identity down"})"});
  // The project comes from the environment here, which shows that the cross-check runs for either
  // source.
  Outcome failed = Run(nullptr, {{"ZE5_PROJECT_ID", "p1"}});
  ASSERT_EQ(failed.diags.Size(), 1u);
  // A whoami that cannot answer proves nothing about the project, so this stays a warning and the
  // run goes on with the client.
  EXPECT_EQ(failed.diags[0].severity, tf::Severity::Warning);
  EXPECT_EQ(failed.diags[0].detail,
            "The provider will proceed, but the project_id cross-check failed: identity down (HTTP 500)");
}

}  // namespace
}  // namespace ze5::provider::testing
