// ze5_dns_zone through the engine against the fake platform: what a create sends and keeps,
// an update that only reads the zone back, the read-back of a zone, its name and description,
// removal, import and delete.
#include <gmock/gmock.h>
#include <algorithm>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "harness.h"

namespace ze5::provider::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Json = nlohmann::json;

const std::string kZones = "/v1/dns/zones";
const std::string kZone = kZones + "/z-1";
constexpr const char* kType = "ze5_dns_zone";

// The zone as the platform answers it.
std::string ZoneAnswer(const std::string& name, const std::string& email, std::int64_t ttl,
                       const std::string& description = "", std::int64_t serial = 7) {
  return Json{{"id", "z-1"},          {"name", name},         {"status", "ACTIVE"},
              {"ttl", ttl},           {"serial", serial},     {"description", description},
              {"email", email},       {"created_at", "2026-01-02T03:04:05Z"},
              {"updated_at", "later"}}
      .dump();
}

tf::Value Opt(const char* s) { return s ? Str(s) : tf::Value::Null(tf::Type::String()); }
tf::Value Num(std::optional<std::int64_t> n) {
  return n ? tf::Value::Number(static_cast<double>(*n)) : tf::Value::Null(tf::Type::Number());
}

class DNSZoneTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(h.Configure().HasError()); }

  tf::Value Config(const char* name, const char* email, const char* description, std::optional<std::int64_t> ttl) {
    return h.ResourceConfig(kType, {{"name", Str(name)}, {"email", Opt(email)}, {"description", Opt(description)},
                                    {"ttl", Num(ttl)}});
  }
  tf::Value State(const char* name, const char* email, const char* description, std::int64_t ttl) {
    return h.ResourceConfig(kType, {{"id", Str("z-1")},
                                    {"name", Str(name)},
                                    {"email", Str(email)},
                                    {"description", Opt(description)},
                                    {"ttl", Num(ttl)},
                                    {"status", Str("ACTIVE")},
                                    {"serial", Num(7)},
                                    {"created_at", Str("2026-01-02T03:04:05Z")}});
  }

  Harness h;
};

TEST_F(DNSZoneTest, CreateSendsOnlyWhatIsGivenAndKeepsTheConfiguredValues) {
  struct Case {
    const char* name;
    const char* config_name;
    const char* email;
    const char* description;
    std::optional<std::int64_t> ttl;
    Json body;
    std::string answer;
    tf::Value want_email, want_description, want_ttl;
  } cases[] = {
      {"nothing optional", "example.com", nullptr, nullptr, std::nullopt, {{"name", "example.com"}},
       ZoneAnswer("example.com.", "hostmaster@ze5.cloud", 3600), Str("hostmaster@ze5.cloud"), Opt(nullptr), Num(3600)},
      {"everything", "example.com.", "ops@example.com", "main", 300,
       {{"name", "example.com."}, {"email", "ops@example.com"}, {"description", "main"}, {"ttl", 300}},
       ZoneAnswer("example.com.", "ops@example.com", 300, "main"), Str("ops@example.com"), Str("main"), Num(300)},
      // Not sent; the host would refuse the platform's ttl over the configured one.
      {"ttl 0", "example.com", nullptr, nullptr, 0, {{"name", "example.com"}},
       ZoneAnswer("example.com.", "h@x", 3600), Str("h@x"), Opt(nullptr), Num(0)},
      {"ttl below 0", "example.com", nullptr, nullptr, -5, {{"name", "example.com"}},
       ZoneAnswer("example.com.", "h@x", 3600), Str("h@x"), Opt(nullptr), Num(-5)},
      // Empty texts are not sent either.
      {"empty texts", "example.com", "", "", std::nullopt, {{"name", "example.com"}},
       ZoneAnswer("example.com", "h@x", 3600), Str(""), Str(""), Num(3600)},
      // Configured and reported as empty: the configuration stands.
      {"description dropped", "example.com", nullptr, "main", std::nullopt,
       {{"name", "example.com"}, {"description", "main"}}, ZoneAnswer("example.com", "h@x", 3600), Str("h@x"),
       Str("main"), Num(3600)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.fake.api.Reset();
    h.fake.api.On("POST", kZones, {201, c.answer});
    Step made = h.Create(kType, Config(c.config_name, c.email, c.description, c.ttl));
    ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
    auto sent = h.fake.api.Requests("POST", kZones);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Json::parse(sent[0].body), c.body);
    EXPECT_EQ(Attr(made.value, "id"), Str("z-1"));
    EXPECT_EQ(Attr(made.value, "name"), Str(c.config_name));  // as written, whatever the platform's form
    EXPECT_EQ(Attr(made.value, "email"), c.want_email);
    EXPECT_EQ(Attr(made.value, "description"), c.want_description);
    EXPECT_EQ(Attr(made.value, "ttl"), c.want_ttl);
    EXPECT_EQ(Attr(made.value, "status"), Str("ACTIVE"));
    EXPECT_EQ(Attr(made.value, "serial"), Num(7));
    EXPECT_EQ(Attr(made.value, "created_at"), Str("2026-01-02T03:04:05Z"));
  }

  h.fake.api.Reset();
  h.fake.api.On("POST", kZones, {422, R"({"detail":[{"msg":"zone name is reserved"}]})"});
  Step refused = h.Create(kType, Config("x.ze5.cloud", nullptr, nullptr, std::nullopt));
  EXPECT_THAT(Summaries(refused.diags), ElementsAre("Error creating DNS zone"));
  EXPECT_EQ(refused.diags[0].detail, "zone name is reserved (HTTP 422)");
  EXPECT_TRUE(refused.value.IsNull());
}

TEST_F(DNSZoneTest, UpdateOnlyReadsTheZoneBackAndRefusesWhatThePlatformCannotChange) {
  const tf::Value prior = State("example.com", "h@x", nullptr, 3600);
  // The platform offers no zone update: a setting it does not already hold is an error, not a
  // success that changed nothing; one that it holds (changed outside) is simply read back.
  struct Case {
    const char* name;
    tf::Value config;
    std::string platform;  // the zone as read back during the update
    std::string refused;   // the settings named in the error; "" when the update succeeds
  } cases[] = {
      {"email", Config("example.com", "new@x", nullptr, std::nullopt),
       ZoneAnswer("example.com.", "h@x", 3600, "", 9), "email"},
      {"ttl", Config("example.com", nullptr, nullptr, 60), ZoneAnswer("example.com.", "h@x", 3600, "", 9),
       "ttl"},
      {"description", Config("example.com", nullptr, "d", std::nullopt),
       ZoneAnswer("example.com.", "h@x", 3600, "", 9), "description"},
      {"all three", Config("example.com", "new@x", "d", 60), ZoneAnswer("example.com.", "h@x", 3600, "", 9),
       "email, ttl, description"},
      // The zone's settings are the ones it was created with, whatever the platform reports.
      {"reported otherwise", Config("example.com", "new@x", "d", 60),
       ZoneAnswer("example.com.", "new@x", 60, "d", 9), "email, ttl, description"},
  };
  // Each change is a warning at plan, on the attribute, with no call; the apply of the update
  // refuses it on the same attributes before anything is sent or read, and the state stays: the
  // configuration over the prior state, the platform's figures to come.
  auto planned_for = [&](const tf::Value& config) {
    std::vector<tf::Value> planned = prior.Elements();
    auto at = [&](const char* name) { return *prior.type().AttributeIndex(name); };
    for (const char* set : {"email", "description", "ttl"})
      if (!config.Attribute(set)->IsNull()) planned[at(set)] = *config.Attribute(set);
    for (const char* figure : {"status", "serial"})
      planned[at(figure)] = tf::Value::Unknown(prior.type().Attributes()[at(figure)].second);
    return prior.WithElements(std::move(planned));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.fake.api.Reset();
    h.fake.api.On("GET", kZone, {200, c.platform});
    Step warned = h.Plan(kType, prior, c.config);
    std::vector<std::string> paths;
    for (const tf::Diagnostic& d : warned.diags) {
      EXPECT_EQ(d.severity, tf::Severity::Warning);
      EXPECT_EQ(d.summary, "Cannot change a DNS zone: the apply will refuse this change");
      paths.push_back(d.path->String());
    }
    std::vector<std::string> named;
    for (std::size_t at = 0; at < c.refused.size();) {
      const std::size_t comma = std::min(c.refused.find(", ", at), c.refused.size());
      named.push_back(c.refused.substr(at, comma - at));
      at = comma + 2;
    }
    EXPECT_THAT(paths, ::testing::UnorderedElementsAreArray(named));
    EXPECT_TRUE(h.fake.api.Requests().empty());
    Step up = h.Apply(kType, prior, planned_for(c.config), c.config);
    EXPECT_TRUE(h.fake.api.Requests().empty());
    std::vector<std::string> refused;
    for (const tf::Diagnostic& d : up.diags) {
      EXPECT_EQ(d.severity, tf::Severity::Error);
      EXPECT_EQ(d.summary, "Cannot change a DNS zone");
      EXPECT_THAT(d.detail, HasSubstr("Nothing was sent and the state is unchanged"));
      refused.push_back(d.path->String());
    }
    EXPECT_THAT(refused, ::testing::UnorderedElementsAreArray(named));
    EXPECT_EQ(up.value, prior);
  }
  {
    const std::string detail = [&] {
      h.fake.api.Reset();
      const tf::Value config = Config("example.com", nullptr, "d", std::nullopt);
      return h.Plan(kType, prior, config).diags[0].detail;
    }();
    // What the user must know to finish the job: the state, the command, the records.
    EXPECT_THAT(detail, HasSubstr("the state is unchanged"));
    EXPECT_THAT(detail, HasSubstr("terraform apply -replace="));
    EXPECT_THAT(detail, HasSubstr("replacing a zone deletes the records it holds"));
  }

  // A plan that asks the same of the zone in another form (a ttl of 0 or less is the platform's
  // default, as is an empty email) is no change: it succeeds and keeps what it says.
  {
    const tf::Value odd = State("example.com", "", nullptr, 0);
    h.fake.api.Reset();
    h.fake.api.On("GET", kZone, {200, ZoneAnswer("example.com.", "h@x", 3600, "", 9)});
    const tf::Value config = Config("example.com", "", nullptr, -1);
    Step plan = h.Plan(kType, odd, config);
    ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
    EXPECT_EQ(plan.value, odd) << "an empty plan: nothing is applied";
    EXPECT_TRUE(h.fake.api.Requests().empty());
  }

  // An update the zone can take (the settings as they are): its read-back's failures.
  const tf::Value config = Config("example.com", "h@x", nullptr, 3600);
  Step plan{planned_for(config), {}};
  struct Failure {
    fakes::Answer answer;
    std::string summary;
  } failures[] = {
      {{503, R"({"message":"down"})"}, "Error reading DNS zone"},
      // Gone between refresh and apply: an error naming it, and the prior state kept.
      {{404, R"({"message":"no zone"})"}, "DNS zone not found"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.summary);
    h.fake.api.Reset();
    h.fake.api.On("GET", kZone, f.answer);
    Step up = h.Apply(kType, prior, plan.value, config);
    EXPECT_THAT(Summaries(up.diags), ElementsAre(f.summary));
    EXPECT_EQ(up.value, prior) << "the state is left as it was";
  }
  // The next refresh removes the zone that is gone.
  Step read = h.Read(kType, prior);
  EXPECT_FALSE(read.diags.HasError()) << read.diags.String();
  EXPECT_TRUE(read.value.IsNull());
}

TEST_F(DNSZoneTest, ANewNameReplacesTheZone) {
  std::vector<tf::Path> replace;
  Step plan = h.Plan(kType, State("example.com", "h@x", nullptr, 3600),
                     Config("example.org", nullptr, nullptr, std::nullopt), &replace);
  ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
  EXPECT_THAT(replace, ElementsAre(tf::Path::Root("name")));
}

// A zone cannot change, so what the platform reports otherwise than state holds is its own form
// of the creation's settings (its default for a ttl of 0, a dropped description): state keeps
// them, and the status and serial, which do change, come from the platform.
TEST_F(DNSZoneTest, ReadKeepsTheSettingsTheZoneWasCreatedWith) {
  struct Case {
    const char* name;
    const char* state_description;
    const char* platform_description;
    tf::Value want_description;
  } cases[] = {
      {"never configured, none", nullptr, "", Opt(nullptr)},
      {"never configured, one reported", nullptr, "outside", Str("outside")},
      {"configured, dropped by the platform", "main", "", Str("main")},
      {"configured, reported otherwise", "main", "other", Str("main")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.fake.api.Reset();
    h.fake.api.On("GET", kZone, {200, ZoneAnswer("example.com.", "new@x", 120, c.platform_description, 11)});
    Step read = h.Read(kType, State("example.com", "h@x", c.state_description, 3600));
    ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
    EXPECT_EQ(read.value, h.ResourceConfig(kType, {{"id", Str("z-1")},
                                                   {"name", Str("example.com")},
                                                   {"email", Str("h@x")},
                                                   {"description", c.want_description},
                                                   {"ttl", Num(3600)},
                                                   {"status", Str("ACTIVE")},
                                                   {"serial", Num(11)},
                                                   {"created_at", Str("2026-01-02T03:04:05Z")}}));
  }

  h.fake.api.On("GET", kZone, {404, R"({"message":"no zone"})"});
  Step gone = h.Read(kType, State("example.com", "h@x", nullptr, 3600));
  EXPECT_TRUE(gone.diags.Empty()) << gone.diags.String();
  EXPECT_TRUE(gone.value.IsNull());
  h.fake.api.On("GET", kZone, {500, R"({"message":"boom"})"});
  Step failed = h.Read(kType, State("example.com", "h@x", nullptr, 3600));
  EXPECT_THAT(Summaries(failed.diags), ElementsAre("Error reading DNS zone"));
  EXPECT_EQ(failed.diags[0].detail, "boom (HTTP 500)");
}

TEST_F(DNSZoneTest, ImportTakesEverythingFromThePlatform) {
  Step imported = h.Import(kType, "z-1");
  ASSERT_FALSE(imported.diags.HasError()) << imported.diags.String();
  EXPECT_EQ(Attr(imported.value, "id"), Str("z-1"));
  h.fake.api.On("GET", kZone, {200, ZoneAnswer("example.com.", "h@x", 3600)});
  Step read = h.Read(kType, imported.value);
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  EXPECT_EQ(read.value, State("example.com.", "h@x", nullptr, 3600));
  // Written as the platform reports it, the configuration plans nothing.
  Step plan = h.Plan(kType, read.value, Config("example.com.", nullptr, nullptr, std::nullopt));
  ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
  EXPECT_EQ(plan.value, read.value);
}

// A create the platform took whose answer cannot be read: the zone is found again by its name
// when exactly one zone has it; otherwise the error says how to import it, and nothing is stored.
TEST_F(DNSZoneTest, ABrokenCreateAnswerIsFoundByNameOrLeftToAnImport) {
  struct Case {
    const char* name;
    fakes::Answer list;
    bool found;
  } cases[] = {
      {"the zone under another spelling", {200, R"({"zones":[{"id":"z-0","name":"other.com."},{"id":"z-1","name":"Example.COM."}]})"}, true},
      {"no such zone", {200, R"({"zones":[{"id":"z-0","name":"other.com."}]})"}, false},
      {"two zones of that name", {200, R"({"zones":[{"id":"z-1","name":"example.com."},{"id":"z-2","name":"example.com"}]})"}, false},
      {"the list refused", {500, R"({"message":"down"})"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.fake.api.Reset();
    h.fake.api.On("POST", kZones, {201, R"({"id":7,"name":"example.com."})"});
    h.fake.api.On("GET", kZones, c.list);
    h.fake.api.On("GET", kZone, {200, ZoneAnswer("example.com.", "h@x", 3600)});
    Step made = h.Create(kType, Config("example.com", nullptr, nullptr, std::nullopt));
    EXPECT_EQ(h.fake.api.Requests("POST", kZones).size(), 1u) << "the create is sent once";
    if (c.found) {
      ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
      EXPECT_THAT(made.diags.String(), HasSubstr("DNS zone created; its answer could not be read"));
      EXPECT_EQ(Attr(made.value, "id"), Str("z-1"));
      EXPECT_EQ(Attr(made.value, "name"), Str("example.com"));
      EXPECT_EQ(Attr(made.value, "status"), Str("ACTIVE"));
    } else {
      EXPECT_THAT(Summaries(made.diags), ElementsAre("Error creating DNS zone"));
      EXPECT_THAT(made.diags.String(), HasSubstr("terraform import ze5_dns_zone.<name> <id>"));
      EXPECT_TRUE(made.value.IsNull());
    }
  }
}

TEST_F(DNSZoneTest, DeleteTreatsNotFoundAsSuccess) {
  struct Case {
    int status;
    std::vector<std::string> summaries;
  } cases[] = {{204, {}}, {404, {}}, {409, {"Error deleting DNS zone"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    h.fake.api.Reset();
    h.fake.api.On("DELETE", kZone, {c.status, c.status >= 400 ? R"({"message":"x"})" : ""});
    EXPECT_EQ(Summaries(h.Destroy(kType, State("example.com", "h@x", nullptr, 3600)).diags), c.summaries);
    EXPECT_EQ(h.fake.api.Requests("DELETE", kZone).size(), 1u);
  }
}

}  // namespace
}  // namespace ze5::provider::testing
