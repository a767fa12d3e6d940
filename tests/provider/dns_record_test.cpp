// ze5_dns_record through the engine against the fake platform: what a create and a partial
// update send and keep, the read-back of values, names and descriptions, removal with the
// record set or its zone, the composite import identifier and delete.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "harness.h"

namespace ze5::provider::testing {
namespace {

using ::testing::ElementsAre;
using Json = nlohmann::json;

// Each path is fixed to zone z-1. The collection takes the POST of a create and the GET of a read,
// which lists the whole zone; the single-set path below takes PATCH and DELETE. kSet is built from
// kSets at start-up, so kSets must stay defined first.
const std::string kSets = "/v1/dns/zones/z-1/recordsets";
const std::string kSet = kSets + "/rs-1";
constexpr const char* kType = "ze5_dns_record";

Json RecordJson(const std::vector<std::string>& values, std::int64_t ttl, const std::string& description = "",
                const std::string& id = "rs-1") {
  return {{"id", id},         {"zone_id", "z-1"}, {"name", "www.example.com."}, {"type", "A"},
          {"records", values}, {"ttl", ttl},      {"status", "ACTIVE"},         {"description", description},
          {"created_at", "t0"}, {"updated_at", "t1"}};
}
// Body for the POST and PATCH answers, which carry one bare record set; a GET needs the wrapped
// form of ListAnswer.
std::string RecordAnswer(const std::vector<std::string>& values, std::int64_t ttl, const std::string& description = "") {
  return RecordJson(values, ttl, description).dump();
}
std::string ListAnswer(std::vector<Json> sets) { return Json{{"recordsets", sets}}.dump(); }

// Keeps unset apart from empty: nullptr becomes a typed null and "" an empty string. The
// description cases depend on that difference, both in what is sent and in what the state holds.
tf::Value Opt(const char* s) { return s ? Str(s) : tf::Value::Null(tf::Type::String()); }
tf::Value Num(std::optional<std::int64_t> n) {
  return n ? tf::Value::Number(static_cast<double>(*n)) : tf::Value::Null(tf::Type::Number());
}
// An empty vector gives an empty list, not a null one, so Config({}, ...) means "records = []".
tf::Value Values(const std::vector<std::string>& v) {
  std::vector<tf::Value> items;
  for (const auto& s : v) items.push_back(tf::Value::String(s));
  return tf::Value::List(tf::Type::String(), items);
}

// The test framework builds a new fixture for each test, so no harness or fake platform is shared
// between tests. A failed ASSERT in SetUp skips the test body, so none runs against an
// unconfigured provider.
class DNSRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(h.Configure().HasError()); }

  // Leaves out id and status, which come from the platform. The defaults for name, type and zone
  // match those in State, so a test that overrides one of them changes just that attribute against
  // the prior.
  tf::Value Config(const std::vector<std::string>& values, std::optional<std::int64_t> ttl, const char* description,
                   const char* name = "www", const char* type = "A", const char* zone = "z-1") {
    return h.ResourceConfig(kType, {{"zone_id", Str(zone)},
                                    {"name", Str(name)},
                                    {"type", Str(type)},
                                    {"records", Values(values)},
                                    {"ttl", Num(ttl)},
                                    {"description", Opt(description)}});
  }
  // Stands both for the prior state of an update, read or delete and for the expected result of a
  // read after import. The id and zone must agree with kSet, or the requests would miss the
  // answers set up on it.
  tf::Value State(const std::vector<std::string>& values, std::int64_t ttl, const char* description,
                  const char* name = "www") {
    return h.ResourceConfig(kType, {{"id", Str("rs-1")},
                                    {"zone_id", Str("z-1")},
                                    {"name", Str(name)},
                                    {"type", Str("A")},
                                    {"records", Values(values)},
                                    {"ttl", Num(ttl)},
                                    {"description", Opt(description)},
                                    {"status", Str("ACTIVE")}});
  }

  Harness h;
};

TEST_F(DNSRecordTest, CreateSendsTheValuesAndKeepsThePlannedOnes) {
  // `body` is the exact JSON the create must send, `answer` what the platform returns, and the
  // want_ values what the state must hold. They differ on purpose: with no ttl configured the body
  // has no ttl key, yet the state ends with the 3600 of the answer.
  struct Case {
    const char* name;
    std::vector<std::string> values;
    std::optional<std::int64_t> ttl;
    const char* description;
    Json body;
    std::string answer;
    tf::Value want_records, want_ttl, want_description;
  } cases[] = {
      {"values only", {"192.0.2.1"}, std::nullopt, nullptr,
       {{"name", "www"}, {"type", "A"}, {"records", {"192.0.2.1"}}}, RecordAnswer({"192.0.2.1"}, 3600),
       Values({"192.0.2.1"}), Num(3600), Opt(nullptr)},
      {"everything", {"192.0.2.2", "192.0.2.1"}, 60, "web",
       {{"name", "www"}, {"type", "A"}, {"records", {"192.0.2.2", "192.0.2.1"}}, {"ttl", 60}, {"description", "web"}},
       // Reported in another order: the planned order stands.
       RecordAnswer({"192.0.2.1", "192.0.2.2"}, 60, "web"), Values({"192.0.2.2", "192.0.2.1"}), Num(60), Str("web")},
      // An empty list is still sent, as []; no ttl is sent, and the state holds the platform's
      // (a ttl of 0 never gets this far: the configuration's check refuses it).
      {"no values", {}, std::nullopt, "", {{"name", "www"}, {"type", "A"}, {"records", Json::array()}},
       RecordAnswer({}, 3600), Values({}), Num(3600), Str("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The count of exactly one request below holds only if the requests of the earlier cases are
    // dropped first.
    h.fake.api.Reset();
    h.fake.api.On("POST", kSets, {201, c.answer});
    Step made = h.Create(kType, Config(c.values, c.ttl, c.description));
    ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
    auto sent = h.fake.api.Requests("POST", kSets);
    ASSERT_EQ(sent.size(), 1u);
    // Compared as parsed JSON, so key order is irrelevant but a surplus key fails. In "no values"
    // the description is "" and the expected body has no description key: a create does not send
    // an empty one.
    EXPECT_EQ(Json::parse(sent[0].body), c.body);
    EXPECT_EQ(Attr(made.value, "id"), Str("rs-1"));
    EXPECT_EQ(Attr(made.value, "name"), Str("www"));  // as written, not the platform's qualified form
    EXPECT_EQ(Attr(made.value, "records"), c.want_records);
    EXPECT_EQ(Attr(made.value, "ttl"), c.want_ttl);
    // The answer says "" both when the description was null and when it was "". The state must
    // keep whichever was configured, since a planned value may not change during apply.
    EXPECT_EQ(Attr(made.value, "description"), c.want_description);
    EXPECT_EQ(Attr(made.value, "status"), Str("ACTIVE"));
  }

  // A validation error arrives as a list under "detail"; its msg and the status make up the
  // diagnostic's text. The value stays null, so no record set is stored for a create that was
  // refused.
  h.fake.api.Reset();
  h.fake.api.On("POST", kSets, {422, R"({"detail":[{"msg":"invalid A record"}]})"});
  Step refused = h.Create(kType, Config({"nope"}, std::nullopt, nullptr));
  EXPECT_THAT(Summaries(refused.diags), ElementsAre("Error creating DNS record"));
  EXPECT_EQ(refused.diags[0].detail, "invalid A record (HTTP 422)");
  EXPECT_TRUE(refused.value.IsNull());
}

TEST_F(DNSRecordTest, UpdateSendsAPartialChangeInPlace) {
  // Shared by the cases and by the two failures at the end. Its description "web" is what makes a
  // null description in a configuration a removal that has to be sent.
  const tf::Value prior = State({"192.0.2.1"}, 60, "web");
  struct Case {
    const char* name;
    tf::Value config;
    Json body;
    std::string answer;
    tf::Value want_ttl, want_description;
  } cases[] = {
      {"description", Config({"192.0.2.1"}, 60, "front"),
       {{"records", {"192.0.2.1"}}, {"ttl", 60}, {"description", "front"}},
       RecordAnswer({"192.0.2.1"}, 60, "front"), Num(60), Str("front")},
      // A removed description is sent empty, so the platform clears it as the state says; a
      // removed ttl is not sent (the platform's value, which the plan does not know, stands).
      {"ttl and description removed", Config({"192.0.2.9"}, std::nullopt, nullptr),
       {{"records", {"192.0.2.9"}}, {"description", ""}}, RecordAnswer({"192.0.2.9"}, 60, ""), Num(60),
       Opt(nullptr)},
      {"description emptied", Config({"192.0.2.1"}, 60, ""), {{"records", {"192.0.2.1"}}, {"ttl", 60}, {"description", ""}},
       RecordAnswer({"192.0.2.1"}, 60, ""), Num(60), Str("")},
      // Emptied values are sent as [], the clear the plan asks for.
      {"values emptied", Config({}, 60, "web"), {{"records", Json::array()}, {"ttl", 60}, {"description", "web"}},
       RecordAnswer({}, 60, "web"), Num(60), Str("web")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.fake.api.Reset();
    h.fake.api.On("PATCH", kSet, {200, c.answer});
    // Filled by the plan with the attributes that force a replacement. It must stay empty here, as
    // the update is to go out as one PATCH on the existing id.
    std::vector<tf::Path> replace;
    Step plan = h.Plan(kType, prior, c.config, &replace);
    ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
    EXPECT_TRUE(replace.empty());
    // Apply receives the plan's own value, not a hand-built one, so the case also covers how the
    // plan marks a removed ttl. With the ttl gone from the configuration, the 60 in the result can
    // only be taken from the answer.
    Step up = h.Apply(kType, prior, plan.value, c.config);
    ASSERT_FALSE(up.diags.HasError()) << up.diags.String();
    auto sent = h.fake.api.Requests("PATCH", kSet);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Json::parse(sent[0].body), c.body);
    EXPECT_EQ(Attr(up.value, "records"), Attr(c.config, "records"));
    EXPECT_EQ(Attr(up.value, "ttl"), c.want_ttl);
    EXPECT_EQ(Attr(up.value, "description"), c.want_description);
    EXPECT_EQ(Attr(up.value, "id"), Str("rs-1"));
  }

  // Neither set before nor now: nothing to clear, nothing sent for it.
  {
    // Differs from "ttl and description removed" only in the prior: there null follows "web" and
    // sends "", here null follows null and the key must be absent.
    const tf::Value bare = State({"192.0.2.1"}, 60, nullptr);
    h.fake.api.Reset();
    h.fake.api.On("PATCH", kSet, {200, RecordAnswer({"192.0.2.2"}, 60)});
    const tf::Value config = Config({"192.0.2.2"}, 60, nullptr);
    Step plan = h.Plan(kType, bare, config);
    Step up = h.Apply(kType, bare, plan.value, config);
    ASSERT_FALSE(up.diags.HasError()) << up.diags.String();
    auto sent = h.fake.api.Requests("PATCH", kSet);
    ASSERT_EQ(sent.size(), 1u);
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping and
    // would split the macro's arguments at the commas inside them.
    EXPECT_EQ(Json::parse(sent[0].body), (Json{{"records", {"192.0.2.2"}}, {"ttl", 60}}));
  }

  // A platform that refuses to empty the values: its error is the result, the state the prior.
  h.fake.api.Reset();
  h.fake.api.On("PATCH", kSet, {422, R"({"detail":[{"msg":"records must not be empty"}]})"});
  {
    const tf::Value config = Config({}, 60, "web");
    Step plan = h.Plan(kType, prior, config);
    Step failed = h.Apply(kType, prior, plan.value, config);
    EXPECT_THAT(Summaries(failed.diags), ElementsAre("Error updating DNS record"));
    EXPECT_EQ(failed.diags[0].detail, "records must not be empty (HTTP 422)");
    // The whole value is compared, so no planned attribute may slip into the state when the PATCH
    // fails.
    EXPECT_EQ(failed.value, prior);
  }

  h.fake.api.Reset();
  // This error carries a plain "message" instead of a "detail" list; both forms must end as text
  // followed by the status.
  h.fake.api.On("PATCH", kSet, {409, R"({"message":"zone busy"})"});
  const tf::Value config = Config({"192.0.2.3"}, 60, "web");
  Step plan = h.Plan(kType, prior, config);
  Step failed = h.Apply(kType, prior, plan.value, config);
  EXPECT_THAT(Summaries(failed.diags), ElementsAre("Error updating DNS record"));
  EXPECT_EQ(failed.diags[0].detail, "zone busy (HTTP 409)");
  EXPECT_EQ(failed.value, prior);
}

// Each configuration differs from the prior in one attribute, and the matcher wants exactly that
// one path, so an attribute wrongly marked for replacement fails as well. Only plans are made;
// nothing is applied.
TEST_F(DNSRecordTest, ZoneNameOrTypeReplaceTheRecordSet) {
  const tf::Value prior = State({"192.0.2.1"}, 60, nullptr);
  struct Case {
    tf::Value config;
    const char* path;
  } cases[] = {
      {Config({"192.0.2.1"}, 60, nullptr, "www", "A", "z-2"), "zone_id"},
      {Config({"192.0.2.1"}, 60, nullptr, "api"), "name"},
      {Config({"192.0.2.1"}, 60, nullptr, "www", "AAAA"), "type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<tf::Path> replace;
    Step plan = h.Plan(kType, prior, c.config, &replace);
    ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
    EXPECT_THAT(replace, ElementsAre(tf::Path::Root(c.path)));
  }
}

TEST_F(DNSRecordTest, ReadFindsTheRecordSetInItsZonesList) {
  // The state's order survives only if both lists hold the same values equally often. {"b","a"}
  // against {"a","b"} stays {"b","a"}; {"a"} against {"a","a"} must become {"a","a"}, which a
  // comparison ignoring repeats would miss. For the description, null against "" stays null, while
  // "web" against "" becomes "".
  struct Case {
    const char* name;
    std::vector<std::string> state_values, platform_values, want_values;
    const char* state_description;
    const char* platform_description;
    tf::Value want_description;
  } cases[] = {
      {"same values, other order", {"b", "a"}, {"a", "b"}, {"b", "a"}, nullptr, "", Opt(nullptr)},
      {"values changed outside", {"a", "b"}, {"c", "a"}, {"c", "a"}, nullptr, "set outside", Str("set outside")},
      {"a value added outside", {"a"}, {"a", "a"}, {"a", "a"}, "web", "", Str("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h.fake.api.Reset();
    // rs-0 comes first with value "x" and ttl 5, so a read that took the first entry instead of
    // matching the id would show those. The ttl of 120 differs from the state's 60 to prove that
    // it is taken from the platform.
    h.fake.api.On("GET", kSets,
                  {200, ListAnswer({RecordJson({"x"}, 5, "", "rs-0"),
                                    RecordJson(c.platform_values, 120, c.platform_description)})});
    Step read = h.Read(kType, State(c.state_values, 60, c.state_description));
    ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
    EXPECT_EQ(Attr(read.value, "records"), Values(c.want_values));
    EXPECT_EQ(Attr(read.value, "description"), c.want_description);
    EXPECT_EQ(Attr(read.value, "ttl"), Num(120));
    EXPECT_EQ(Attr(read.value, "name"), Str("www"));
  }

  struct Gone {
    const char* name;
    fakes::Answer list;
  } gone[] = {
      {"not in the list", {200, ListAnswer({RecordJson({"x"}, 5, "", "rs-0")})}},
      {"zone gone", {404, R"({"detail":"zone not found"})"}},
  };
  // There is no Reset in this loop, so the new answer has to take the place of the earlier one for
  // the same path; the list left from above still holds rs-1. Empty() is stricter than HasError():
  // a record set that is gone must not even raise a warning.
  for (const Gone& g : gone) {
    SCOPED_TRACE(g.name);
    h.fake.api.On("GET", kSets, g.list);
    Step read = h.Read(kType, State({"a"}, 60, nullptr));
    EXPECT_TRUE(read.diags.Empty()) << read.diags.String();
    EXPECT_TRUE(read.value.IsNull());
  }
  // A server error says nothing about whether the record set exists, so it must be reported and
  // not be taken for a removal as the 404 is.
  h.fake.api.On("GET", kSets, {500, R"({"message":"boom"})"});
  Step failed = h.Read(kType, State({"a"}, 60, nullptr));
  EXPECT_THAT(Summaries(failed.diags), ElementsAre("Error reading DNS record"));
  EXPECT_EQ(failed.diags[0].detail, "boom (HTTP 500)");
}

TEST_F(DNSRecordTest, ImportTakesZoneAndRecordSetIds) {
  // The id is split at its first slash, so "z-1/rs/1" gives zone z-1 and set "rs/1". A missing
  // slash or an empty part on either side is refused.
  struct Case {
    std::string id;
    const char* zone;  // nullptr: refused
    const char* set;
  } cases[] = {
      {"z-1/rs-1", "z-1", "rs-1"},
      {"z-1/rs/1", "z-1", "rs/1"},
      {"rs-1", nullptr, nullptr},
      {"/rs-1", nullptr, nullptr},
      {"z-1/", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Step imported = h.Import(kType, c.id);
    if (!c.zone) {
      EXPECT_THAT(Summaries(imported.diags), ElementsAre("Unexpected import id"));
      EXPECT_EQ(imported.diags[0].detail, "expected \"<zone-id>/<recordset-id>\", got \"" + c.id +
                                              "\" — a record cannot be located without its zone");
      continue;
    }
    ASSERT_FALSE(imported.diags.HasError()) << imported.diags.String();
    EXPECT_EQ(Attr(imported.value, "zone_id"), Str(c.zone));
    EXPECT_EQ(Attr(imported.value, "id"), Str(c.set));
  }

  // Import supplies just the two ids and the read that follows fills in the rest. With no earlier
  // name to keep, the state takes the qualified one, and the "" reported as description is stored
  // as null.
  Step imported = h.Import(kType, "z-1/rs-1");
  h.fake.api.On("GET", kSets, {200, ListAnswer({RecordJson({"192.0.2.1"}, 60)})});
  Step read = h.Read(kType, imported.value);
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  EXPECT_EQ(read.value, State({"192.0.2.1"}, 60, nullptr, "www.example.com."));
  // The ttl is left out of the configuration, yet the plan must equal what was read, with its ttl
  // of 60: an unset ttl alone is no change.
  Step plan = h.Plan(kType, read.value, Config({"192.0.2.1"}, std::nullopt, nullptr, "www.example.com."));
  ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
  EXPECT_EQ(plan.value, read.value);
}

// A 404 means the record set is already gone, which is what a delete is after. Other failures are
// reported, as the 500 shows.
TEST_F(DNSRecordTest, DeleteTreatsNotFoundAsSuccess) {
  struct Case {
    int status;
    std::vector<std::string> summaries;
  } cases[] = {{204, {}}, {404, {}}, {500, {"Error deleting DNS record"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    h.fake.api.Reset();
    h.fake.api.On("DELETE", kSet, {c.status, c.status >= 400 ? R"({"message":"x"})" : ""});
    EXPECT_EQ(Summaries(h.Destroy(kType, State({"a"}, 60, nullptr)).diags), c.summaries);
    // One request for each status, so a 500 is reported after a single attempt.
    EXPECT_EQ(h.fake.api.Requests("DELETE", kSet).size(), 1u);
  }
}

}  // namespace
}  // namespace ze5::provider::testing
