// ze5_bucket through the engine against the fake platform: versioning set and read back at
// create and update (and its warnings), the validator, usage figures from the bucket list,
// a bucket missing from the list on read and on update, import and delete.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "harness.h"

namespace ze5::provider::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Json = nlohmann::json;

// Collection path for listing and creating; the other bucket paths are built by appending to it.
// It has to be defined before kVersioning, because strings at namespace scope in one file are
// constructed in order of definition and the concatenation needs this one ready.
const std::string kBuckets = "/v1/object-storage/buckets";
const std::string kVersioning = kBuckets + "/logs/versioning";
constexpr const char* kType = "ze5_bucket";

// A null pointer becomes a typed null, so a table can tell an attribute left out (nullptr) from
// one set to the empty string ("").
tf::Value Opt(const char* s) { return s ? Str(s) : tf::Value::Null(tf::Type::String()); }
tf::Value Num(std::int64_t n) { return tf::Value::Number(n); }

std::string Listed(std::vector<Json> buckets) { return Json{{"buckets", buckets}}.dump(); }
// One entry of the bucket list. The modified time is part of the answer, but State() sets no
// attribute from it.
Json BucketJSON(const std::string& name, std::int64_t size, std::int64_t objects) {
  return {{"name", name}, {"size_bytes", size}, {"objects", objects}, {"modified", "2026-12-16T10:00:00Z"}};
}
std::string VersioningAnswer(const char* s) { return Json{{"status", s}}.dump(); }

class BucketTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no case runs against a provider
  // that was not configured.
  void SetUp() override { ASSERT_FALSE(h.Configure().HasError()); }

  // Only the two arguments a user can write; nullptr stands for a versioning that was left out.
  // The default name matches the bucket in kVersioning, so another name needs its own path.
  tf::Value Config(const char* versioning, const char* name = "logs") const {
    return h.ResourceConfig(kType, {{"name", Str(name)}, {"versioning", Opt(versioning)}});
  }
  // A complete state, in which id and name are the same string. The zero defaults fit a bucket
  // just created, since create fetches no usage figures.
  tf::Value State(const char* versioning, std::int64_t size = 0, std::int64_t objects = 0) const {
    return h.ResourceConfig(kType, {{"id", Str("logs")},
                                    {"name", Str("logs")},
                                    {"size_bytes", Num(size)},
                                    {"objects", Num(objects)},
                                    {"versioning", Opt(versioning)}});
  }
  // The three counters cover all requests recorded since the last Reset(), not since the last
  // step. A loop that expects one call per case therefore has to reset first.
  std::size_t Sets() const { return h.fake.api.Requests("PUT", kVersioning).size(); }
  std::size_t VersioningReads() const { return h.fake.api.Requests("GET", kVersioning).size(); }
  std::size_t Lists() const { return h.fake.api.Requests("GET", kBuckets).size(); }

  Harness h;
};

TEST_F(BucketTest, CreateSetsVersioningOnlyWhenAskedAndReadsItBack) {
  // The read field is the answer to the status read after the create, sets the number of PUT calls
  // expected, and diags the summaries in order. With nothing configured and no readable status,
  // the state gets the placeholder "unset", a word the validator refuses in a configuration.
  struct Case {
    const char* name;
    const char* versioning;
    fakes::Answer read;
    std::size_t sets;
    tf::Value want;
    std::vector<std::string> diags;
  } cases[] = {
      {"unset: the platform's status", nullptr, {200, VersioningAnswer("Suspended")}, 0, Str("Suspended"), {}},
      {"unset, an empty status", nullptr, {200, "{}"}, 0, Str(""), {}},
      {"unset, unreadable", nullptr, {500, R"({"detail":"boom"})"}, 0, Str("unset"),
       {"Bucket versioning state unavailable"}},
      {"enabled", "enabled", {200, VersioningAnswer("enabled")}, 1, Str("enabled"), {}},
      // Set, but not readable: the configured value stands.
      {"enabled, unreadable", "enabled", {500, R"({"detail":"boom"})"}, 1, Str("enabled"),
       {"Bucket versioning state unavailable"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the requests of the case before, so the exact counts below start from zero. The
    // answers are registered after it for the same reason: each case stands on its own.
    h.fake.api.Reset();
    h.fake.api.On("POST", kBuckets, {201, R"({"name":"logs"})"});
    h.fake.api.On("PUT", kVersioning, {200, "{}"});
    h.fake.api.On("GET", kVersioning, c.read);
    Step made = h.Create(kType, Config(c.versioning));
    // A failed status read must pass this check: it yields a warning, and only the summaries
    // compared below show it.
    ASSERT_FALSE(made.diags.HasError()) << made.diags.String();
    EXPECT_EQ(Summaries(made.diags), c.diags);
    if (!c.diags.empty()) {
      EXPECT_THAT(made.diags[0].detail,
                  HasSubstr("The bucket exists and is managed; its versioning state could not be read back: boom"));
    }
    auto created = h.fake.api.Requests("POST", kBuckets);
    ASSERT_EQ(created.size(), 1u);
    // The create body holds the name alone, even in the cases that ask for versioning. That
    // setting travels in a separate PUT, which is why it can fail after the bucket exists.
    EXPECT_EQ(Json::parse(created[0].body), Json({{"name", "logs"}}));
    // Fatal, because the block below takes the first PUT by index.
    ASSERT_EQ(Sets(), c.sets);
    if (c.sets) {
      EXPECT_EQ(Json::parse(h.fake.api.Requests("PUT", kVersioning)[0].body), Json({{"status", "enabled"}}));
    }
    EXPECT_EQ(VersioningReads(), 1u);
    EXPECT_EQ(made.value, State(c.want.AsString().c_str()));
    // Create never lists the buckets, so the size and object count expected above are zeros and
    // not platform figures.
    EXPECT_EQ(Lists(), 0u);
  }
}

TEST_F(BucketTest, CreateFailures) {
  h.fake.api.On("POST", kBuckets, {409, R"({"detail":"bucket name taken"})"});
  // A refused POST ends the create at once: no state value comes back and no versioning call
  // follows, although "enabled" was asked for.
  Step taken = h.Create(kType, Config("enabled"));
  EXPECT_THAT(Summaries(taken.diags), ElementsAre("Error creating bucket"));
  // Only the start is compared here, so the detail may go on after the HTTP status.
  EXPECT_THAT(taken.diags[0].detail, ::testing::StartsWith("bucket name taken (HTTP 409)"));
  EXPECT_TRUE(taken.value.IsNull());
  EXPECT_EQ(Sets(), 0u);

  // The bucket exists but its versioning was refused: it stays tracked (the host taints it),
  // with no versioning claimed.
  h.fake.api.On("POST", kBuckets, {201, "{}"});
  h.fake.api.On("PUT", kVersioning, {403, R"({"detail":"versioning not allowed"})"});
  Step refused = h.Create(kType, Config("enabled"));
  EXPECT_THAT(Summaries(refused.diags), ElementsAre("Error setting bucket versioning"));
  EXPECT_EQ(refused.diags[0].detail, "versioning not allowed (HTTP 403)");
  // The POST was answered with an empty object, so the id and name in this state cannot come from
  // the answer; they follow from the configured name. Having them is what lets a later destroy
  // address the bucket.
  EXPECT_EQ(refused.value, State(nullptr));
  // After a refused PUT the status is not read back.
  EXPECT_EQ(VersioningReads(), 0u);
}

TEST_F(BucketTest, ValidatorTakesEnabledOrSuspendedOnly) {
  // The server call below takes an encoded value, and encoding needs the type from the resource's
  // schema.
  const tf::Type t = h.ResourceSchema(kType).ValueType();
  // Null and unknown both pass: one means the argument is absent, the other that its value cannot
  // be judged before apply. The match is case-sensitive, so "Enabled" is refused here even though
  // the same spelling in a platform answer counts as enabled.
  struct Case {
    tf::Value versioning;
    bool refused;
  } cases[] = {{Str("enabled"), false},
               {Str("suspended"), false},
               {tf::Value::Null(tf::Type::String()), false},
               {tf::Value::Unknown(tf::Type::String()), false},
               {Str("Enabled"), true},
               {Str("unset"), true},
               {Str(""), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.versioning.String());
    const tf::Value config = h.ResourceConfig(kType, {{"name", Str("logs")}, {"versioning", c.versioning}});
    auto r = h.server->ValidateResourceConfig(Context::Background(), {kType, Encode(config, t)});
    EXPECT_EQ(r.diags.HasError(), c.refused) << r.diags.String();
    if (c.refused) {
      EXPECT_EQ(r.diags[0].summary, "Invalid Attribute Value Match");
      EXPECT_THAT(r.diags[0].detail, HasSubstr("\"enabled\""));
    }
  }
  // Validation has to work without the platform. As nothing is reset in this test, the check also
  // covers the configure step in SetUp.
  EXPECT_TRUE(h.fake.api.Requests().empty());
}

TEST_F(BucketTest, VersioningChangesInPlaceAndARemovedOneChangesNothing) {
  const tf::Value prior = State("enabled", 2048, 3);
  std::vector<tf::Path> replace;
  // With the argument removed, the plan keeps "enabled" from the prior state and equals it
  // entirely, so there is nothing to apply. Removing the line does not suspend versioning.
  Step unchanged = h.Plan(kType, prior, Config(nullptr), &replace);
  EXPECT_EQ(unchanged.value, prior);

  h.fake.api.On("PUT", kVersioning, {200, "{}"});
  h.fake.api.On("GET", kVersioning, {200, VersioningAnswer("suspended")});
  // The first entry's name begins with "logs" but is another bucket. A prefix match would store 1
  // and 1 where 4096 and 5 are expected.
  h.fake.api.On("GET", kBuckets, {200, Listed({BucketJSON("logs-old", 1, 1), BucketJSON("logs", 4096, 5)})});
  Step plan = h.Plan(kType, prior, Config("suspended"), &replace);
  ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
  EXPECT_TRUE(replace.empty());
  // An update in place keeps the id known in the plan, so resources that refer to it see no
  // change.
  EXPECT_EQ(Attr(plan.value, "id"), Str("logs"));
  Step applied = h.Apply(kType, prior, plan.value, Config("suspended"));
  ASSERT_TRUE(applied.diags.Empty()) << applied.diags.String();
  // The usage figures move from 2048 and 3 to the listed 4096 and 5: an update refreshes them
  // along with the versioning.
  EXPECT_EQ(applied.value, State("suspended", 4096, 5));
  ASSERT_EQ(Sets(), 1u);
  EXPECT_EQ(Json::parse(h.fake.api.Requests("PUT", kVersioning)[0].body), Json({{"status", "suspended"}}));
  EXPECT_EQ(VersioningReads(), 1u);
  EXPECT_EQ(Lists(), 1u);

  // A renamed bucket is another bucket.
  h.Plan(kType, prior, Config("enabled", "logs-2"), &replace);
  // Versioning equals the prior value in this plan, so the name alone has to cause the
  // replacement.
  EXPECT_THAT(replace, ElementsAre(tf::Path::Root("name")));
}

TEST_F(BucketTest, UpdateFailures) {
  const tf::Value prior = State("enabled", 2048, 3);
  const tf::Value config = Config("suspended");
  // One plan serves all four applies below. Each starts again from the same prior state, so no
  // outcome depends on the failure before it.
  Step plan = h.Plan(kType, prior, config);

  h.fake.api.On("PUT", kVersioning, {500, R"({"detail":"boom"})"});
  Step unset = h.Apply(kType, prior, plan.value, config);
  EXPECT_THAT(Summaries(unset.diags), ElementsAre("Error setting bucket versioning"));
  // Nothing changed on the platform, so the whole prior state comes back, with the old versioning
  // and the old figures 2048 and 3.
  EXPECT_EQ(unset.value, prior);
  // A refused PUT stops the update before the bucket list is fetched.
  EXPECT_EQ(Lists(), 0u);

  // Set, but the read-back fails: a warning, the configured value, and the usage figures.
  h.fake.api.On("PUT", kVersioning, {200, "{}"});
  h.fake.api.On("GET", kVersioning, {502, R"({"detail":"gateway"})"});
  h.fake.api.On("GET", kBuckets, {200, Listed({BucketJSON("logs", 10, 1)})});
  Step warned = h.Apply(kType, prior, plan.value, config);
  EXPECT_THAT(Summaries(warned.diags), ElementsAre("Bucket versioning state unavailable"));
  EXPECT_EQ(warned.value, State("suspended", 10, 1));

  // Gone from the list meanwhile: no figures are made up; an error, and the state as it was.
  h.fake.api.On("GET", kVersioning, {200, VersioningAnswer("suspended")});
  h.fake.api.On("GET", kBuckets, {200, Listed({BucketJSON("other", 10, 1)})});
  Step gone = h.Apply(kType, prior, plan.value, config);
  EXPECT_THAT(Summaries(gone.diags), ElementsAre("Bucket not found"));
  EXPECT_THAT(gone.diags[0].detail, HasSubstr("\"logs\""));
  // The PUT was accepted, yet the state still says "enabled", so a later plan with this
  // configuration asks for "suspended" again.
  EXPECT_EQ(gone.value, prior);

  // A list that fails says nothing about whether the bucket exists, so it has its own summary,
  // apart from the "Bucket not found" of a list that lacks it.
  h.fake.api.On("GET", kBuckets, {503, R"({"detail":"storage down"})"});
  Step unlisted = h.Apply(kType, prior, plan.value, config);
  EXPECT_THAT(Summaries(unlisted.diags), ElementsAre("Error reading bucket"));
  EXPECT_EQ(unlisted.value, prior);
}

TEST_F(BucketTest, ReadTakesUsageAndVersioningFromThePlatform) {
  // Starts with versioning and both figures different from the platform's, so the comparison after
  // the read shows each one being overwritten.
  const tf::Value state = State("enabled");
  h.fake.api.On("GET", kBuckets, {200, Listed({BucketJSON("logs", 123456, 42)})});
  h.fake.api.On("GET", kVersioning, {200, VersioningAnswer("suspended")});
  Step read = h.Read(kType, state);
  ASSERT_TRUE(read.diags.Empty()) << read.diags.String();
  EXPECT_EQ(read.value, State("suspended", 123456, 42));

  h.fake.api.On("GET", kVersioning, {500, R"({"detail":"boom"})"});
  Step warned = h.Read(kType, state);
  // Read words this summary without "state", unlike create and update, which report "Bucket
  // versioning state unavailable".
  EXPECT_THAT(Summaries(warned.diags), ElementsAre("Bucket versioning unavailable"));
  EXPECT_EQ(warned.diags[0].detail, "Read the bucket, but its versioning state could not be read: boom (HTTP 500)");
  // The two calls are judged separately: the listed figures are stored, while versioning keeps the
  // value from the prior state.
  EXPECT_EQ(warned.value, State("enabled", 123456, 42));

  // Not listed: gone. A list that fails, a 404 too, is an error that writes nothing.
  h.fake.api.On("GET", kBuckets, {200, Listed({BucketJSON("logs-2", 1, 1)})});
  Step gone = h.Read(kType, state);
  EXPECT_TRUE(gone.diags.Empty());
  // A null value without diagnostics tells the engine to drop the resource from the state, and the
  // next plan then creates it. This is why only a list that succeeded may lead here.
  EXPECT_TRUE(gone.value.IsNull());
  for (int status : {404, 500}) {
    h.fake.api.On("GET", kBuckets, {status, R"({"detail":"storage down"})"});
    Step failed = h.Read(kType, state);
    EXPECT_THAT(Summaries(failed.diags), ElementsAre("Error reading bucket"));
  }
}

TEST_F(BucketTest, ImportByNameAndDelete) {
  // No answers are registered yet: the import sets id and name from the given string, and the read
  // that follows fills in the rest.
  Step imported = h.Import(kType, "logs");
  ASSERT_FALSE(imported.diags.HasError());
  EXPECT_EQ(Attr(imported.value, "id"), Str("logs"));
  EXPECT_EQ(Attr(imported.value, "name"), Str("logs"));
  h.fake.api.On("GET", kBuckets, {200, Listed({BucketJSON("logs", 7, 1)})});
  h.fake.api.On("GET", kVersioning, {200, VersioningAnswer("enabled")});
  EXPECT_EQ(h.Read(kType, imported.value).value, State("enabled", 7, 1));

  // The name is one path segment, whatever it holds.
  const std::string odd = kBuckets + "/a%2Fb%3Fc/versioning";
  // The list is searched for the raw name, while the path carries it percent-encoded: the slash
  // becomes %2F and the question mark %3F. Unencoded, "a/b?c" would split into two segments and a
  // query string.
  h.fake.api.On("GET", kBuckets, {200, Listed({BucketJSON("a/b?c", 7, 1)})});
  h.fake.api.On("GET", odd, {200, VersioningAnswer("enabled")});
  Step escaped = h.Read(kType, h.Import(kType, "a/b?c").value);
  // Checks for warnings too, since a status request sent to a wrong path could show up as a mere
  // warning.
  EXPECT_TRUE(escaped.diags.Empty()) << escaped.diags.String();
  EXPECT_EQ(Attr(escaped.value, "versioning"), Str("enabled"));
  EXPECT_EQ(h.fake.api.Requests("GET", odd).size(), 1u);

  const std::string one = kBuckets + "/logs";
  h.fake.api.On("DELETE", one, {404, R"({"detail":"no such bucket"})"});
  // A 404 means the bucket is already gone, which is what destroy wants, so it ends without any
  // diagnostic.
  EXPECT_TRUE(h.Destroy(kType, State("enabled")).diags.Empty());
  h.fake.api.On("DELETE", one, {409, R"({"detail":"bucket not empty"})"});
  Step full = h.Destroy(kType, State("enabled"));
  EXPECT_THAT(Summaries(full.diags), ElementsAre("Error deleting bucket"));
  EXPECT_EQ(full.diags[0].detail, "bucket not empty (HTTP 409)");
  // Two destroys, two requests: neither the 404 nor the 409 is retried.
  EXPECT_EQ(h.fake.api.Requests("DELETE", one).size(), 2u);
}

// The platform takes the versioning call but reports another status: the state holds what it
// reports and the apply fails saying so, on create (the bucket stays tracked, to be replaced)
// and on update (the next plan asks again). The same status in another case is the one asked.
TEST_F(BucketTest, AVersioningThePlatformDidNotTakeIsStoredAsReportedAndFailsTheApply) {
  // The state takes the asked spelling when the report differs only in case ("Enabled" is stored
  // as "enabled"), and otherwise the report exactly as it came, even when it is empty.
  struct Case {
    const char* asked;
    const char* reported;
    const char* want;  // the state's versioning
    bool fails;
  } cases[] = {
      {"enabled", "suspended", "suspended", true},
      {"suspended", "", "", true},
      {"enabled", "Enabled", "enabled", false},
      {"suspended", "suspended", "suspended", false},
  };
  for (const Case& c : cases) {
    for (bool update : {false, true}) {
      SCOPED_TRACE(std::string(c.asked) + " reported as \"" + c.reported + "\"" + (update ? ", update" : ", create"));
      h.fake.api.Reset();
      h.fake.api.On("POST", kBuckets, {201, R"({"name":"logs"})"});
      h.fake.api.On("PUT", kVersioning, {200, "{}"});
      h.fake.api.On("GET", kVersioning, {200, VersioningAnswer(c.reported)});
      h.fake.api.On("GET", kBuckets, {200, Listed({BucketJSON("logs", 10, 1)})});
      // An update needs a prior versioning other than the one asked, or there would be no change
      // to send: asking for "enabled" starts from "suspended" and the reverse. A null prior makes
      // the same plan and apply a create.
      const tf::Value prior = update ? State(std::string(c.asked) == "enabled" ? "suspended" : "enabled", 10, 1)
                                     : tf::Value::Null(h.ResourceSchema(kType).ValueType());
      Step plan = h.Plan(kType, prior, Config(c.asked));
      ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
      Step applied = h.Apply(kType, prior, plan.value, Config(c.asked));
      EXPECT_EQ(Sets(), 1u);
      // The list holds 10 and 1 in both rounds, but only the update reads it; a create stays at
      // zeros. The state is checked before the diagnostics because it is written even when the
      // apply fails.
      EXPECT_EQ(applied.value, State(c.want, update ? 10 : 0, update ? 1 : 0));
      if (!c.fails) {
        EXPECT_TRUE(applied.diags.Empty()) << applied.diags.String();
        continue;
      }
      ASSERT_THAT(Summaries(applied.diags), ElementsAre("Bucket versioning not applied"));
      EXPECT_THAT(applied.diags[0].detail,
                  HasSubstr("accepted versioning \"" + std::string(c.asked) + "\" for the bucket \"logs\" but "
                            "reports \"" + c.reported + "\""));
    }
  }

  // A refresh that finds the status in another case keeps the state's spelling.
  h.fake.api.Reset();
  h.fake.api.On("GET", kBuckets, {200, Listed({BucketJSON("logs", 0, 0)})});
  h.fake.api.On("GET", kVersioning, {200, VersioningAnswer("Enabled")});
  // The listed figures equal the state's zeros, so the spelling of the status is the only thing
  // that could differ. Storing "Enabled" would show a change on every plan against a configuration
  // that says "enabled".
  Step read = h.Read(kType, State("enabled"));
  ASSERT_FALSE(read.diags.HasError()) << read.diags.String();
  EXPECT_EQ(read.value, State("enabled"));
}

}  // namespace
}  // namespace ze5::provider::testing
