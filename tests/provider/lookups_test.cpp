// The six lookups through the engine against the fake platform: filters, the exactly-one-key
// rule, ambiguous counts, the DNS trailing-dot rule and delegation warning, empty lists.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.h"

namespace ze5::provider::testing {
namespace {

using ::testing::ElementsAre;

// Builds a string list, or a set when `set` is true. No items gives an empty, typed collection
// rather than null, so `StrList({})` checks for "present but empty".
tf::Value StrList(std::vector<const char*> items, bool set = false) {
  std::vector<tf::Value> v;
  for (const char* i : items) v.push_back(Str(i));
  return set ? tf::Value::Set(tf::Type::String(), v) : tf::Value::List(tf::Type::String(), v);
}

// gtest builds a new fixture for each test, so canned replies and recorded requests do not carry
// over. A fatal failure in `SetUp` also skips the test body, so no lookup runs on a provider that
// failed to configure.
class LookupTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(h.Configure().HasError()); }
  Harness h;
};

TEST_F(LookupTest, ImagesFilterByExactNameAndKeepEveryMatch) {
  // The near misses are deliberate: i2 differs from "ubuntu" in case and i3 by a trailing space. A
  // comparison that folded case or trimmed would return more than i1 and i4.
  h.fake.api.On("GET", kProxy + "image/v2/images",
                {200, R"({"images":[
                  {"id":"i1","name":"ubuntu","status":"active","visibility":"public","size":10,"min_disk":2,
                   "min_ram":512,"created_at":"t1","tags":["lts","x"]},
                  {"id":"i2","name":"Ubuntu"},
                  {"id":"i3","name":"ubuntu "},
                  {"id":"i4","name":"ubuntu"}]})"});
  struct Case {
    const char* name;
    // A default-constructed value is null and stands for an unset filter. It has to give the same
    // four images as the empty string.
    tf::Value filter;
    std::vector<const char*> ids;
  } cases[] = {
      {"no filter", tf::Value(), {"i1", "i2", "i3", "i4"}},
      {"empty filter", Str(""), {"i1", "i2", "i3", "i4"}},
      {"exact and case-sensitive", Str("ubuntu"), {"i1", "i4"}},
      {"no match", Str("debian"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Step s = h.Lookup("ze5_images", {{"name", c.filter}});
    ASSERT_TRUE(s.diags.Empty()) << s.diags.String();
    // The filter comes back in the result as it was given, so "" stays "" and does not become
    // null. The unset case needs a null of string type here, because the table holds an untyped
    // one.
    EXPECT_EQ(Attr(s.value, "name"), c.filter.IsNull() ? tf::Value::Null(tf::Type::String()) : c.filter);
    const tf::Value images = Attr(s.value, "images");
    ASSERT_TRUE(images.IsKnown());
    std::vector<std::string> ids;
    for (const tf::Value& i : images.Elements()) ids.push_back(Attr(i, "id").AsString());
    // Comparing vectors checks the order too: matches keep the order of the reply, and "no match"
    // gives a known, empty list.
    EXPECT_EQ(ids, std::vector<std::string>(c.ids.begin(), c.ids.end()));
  }
  // With no filter, element 0 is i1, which has every field set, and element 1 is i2, which has
  // just an id and a name.
  Step all = h.Lookup("ze5_images", {});
  const tf::Value first = Attr(all.value, "images").Elements()[0];
  EXPECT_EQ(Attr(first, "size_bytes"), tf::Value::Number(10));
  EXPECT_EQ(Attr(first, "min_disk_gb"), tf::Value::Number(2));
  EXPECT_EQ(Attr(first, "min_ram_mb"), tf::Value::Number(512));
  EXPECT_EQ(Attr(first, "tags"), StrList({"lts", "x"}));
  // No tags and no values: empty list and zero values, not null.
  const tf::Value second = Attr(all.value, "images").Elements()[1];
  EXPECT_EQ(Attr(second, "tags"), StrList({}));
  EXPECT_EQ(Attr(second, "status"), Str(""));
  EXPECT_EQ(Attr(second, "size_bytes"), tf::Value::Number(0));

  // Registering the same method and path again takes over from the earlier reply, so this step
  // must come after the checks that need the image list.
  h.fake.api.On("GET", kProxy + "image/v2/images", {500, R"({"message":"glance down"})"});
  Step failed = h.Lookup("ze5_images", {});
  EXPECT_THAT(Summaries(failed.diags), ElementsAre("Error listing images"));
  // The detail is the `message` of the reply body followed by the HTTP status in parentheses.
  EXPECT_EQ(failed.diags[0].detail, "glance down (HTTP 500)");
}

TEST_F(LookupTest, FlavorsCarryTheirSizes) {
  // f2 is there to be filtered out. The size fields change names on the way: `ram` 4096 becomes
  // `ram_mb` and `disk` 20 becomes `disk_gb`.
  h.fake.api.On("GET", kProxy + "compute/v2.1/flavors/detail",
                {200, R"({"flavors":[{"id":"f1","name":"m1","vcpus":2,"ram":4096,"disk":20},{"id":"f2","name":"m2"}]})"});
  Step s = h.Lookup("ze5_flavors", {{"name", Str("m1")}});
  ASSERT_TRUE(s.diags.Empty()) << s.diags.String();
  const tf::Value flavors = Attr(s.value, "flavors");
  // Fatal, because the lines below index element 0.
  ASSERT_EQ(flavors.Length(), 1u);
  EXPECT_EQ(Attr(flavors.Elements()[0], "vcpus"), tf::Value::Number(2));
  EXPECT_EQ(Attr(flavors.Elements()[0], "ram_mb"), tf::Value::Number(4096));
  EXPECT_EQ(Attr(flavors.Elements()[0], "disk_gb"), tf::Value::Number(20));

  h.fake.api.On("GET", kProxy + "compute/v2.1/flavors/detail", {502, R"({"message":"nova down"})"});
  EXPECT_THAT(Summaries(h.Lookup("ze5_flavors", {}).diags), ElementsAre("Error listing flavors"));
}

TEST_F(LookupTest, ProjectReportsWhoamiWithEmptyListsNotNull) {
  // The available projects arrive as objects and come out as a plain list of their ids, in reply
  // order: t1, t2.
  h.fake.api.On("GET", "/v1/whoami", {200, R"({"user_id":"u1","tenant_id":"t1","tenant_name":"Team",
      "tenant_source":"tenant-map","all_projects":false,"tier":1,"credential_id":"c1",
      "roles":["viewer","operator"],"projects":{"current":"t1","available":[{"project_id":"t1"},{"project_id":"t2"}]}})"});
  Step s = h.Lookup("ze5_project", {});
  ASSERT_TRUE(s.diags.Empty()) << s.diags.String();
  EXPECT_EQ(Attr(s.value, "id"), Str("t1"));
  EXPECT_EQ(Attr(s.value, "tenant_id"), Str("t1"));
  EXPECT_EQ(Attr(s.value, "tenant_name"), Str("Team"));
  EXPECT_EQ(Attr(s.value, "tenant_source"), Str("tenant-map"));
  EXPECT_EQ(Attr(s.value, "all_projects"), tf::Value::Bool(false));
  EXPECT_EQ(Attr(s.value, "tier"), tf::Value::Number(1));
  EXPECT_EQ(Attr(s.value, "user_id"), Str("u1"));
  EXPECT_EQ(Attr(s.value, "roles"), StrList({"viewer", "operator"}));
  EXPECT_EQ(Attr(s.value, "projects"), StrList({"t1", "t2"}));

  // A reply without a tenant, roles or projects is still a success. The id becomes "" and both
  // lists are empty, so configurations can iterate over them without a null check.
  h.fake.api.On("GET", "/v1/whoami", {200, R"({"all_projects":true})"});
  Step admin = h.Lookup("ze5_project", {});
  ASSERT_TRUE(admin.diags.Empty()) << admin.diags.String();
  EXPECT_EQ(Attr(admin.value, "id"), Str(""));
  EXPECT_EQ(Attr(admin.value, "roles"), StrList({}));
  EXPECT_EQ(Attr(admin.value, "projects"), StrList({}));

  h.fake.api.On("GET", "/v1/whoami", {401, R"({"message":"bad token"})"});
  EXPECT_THAT(Summaries(h.Lookup("ze5_project", {}).diags), ElementsAre("Error reading whoami"));
}

// The exactly-one-key rule and the ambiguous counts, the same in the three one-object lookups.
TEST_F(LookupTest, OneObjectLookupsNeedExactlyOneKeyAndOneMatch) {
  // Two servers share the name "web" to make it ambiguous, while "Db" is there to be missed by a
  // search for "db", since names compare case-sensitively.
  h.fake.api.On("GET", kProxy + "compute/v2.1/servers/detail",
                {200, R"({"servers":[{"id":"s1","name":"web"},{"id":"s2","name":"web"},{"id":"s3","name":"Db"}]})"});
  h.fake.api.On("GET", kProxy + "network/v2.0/networks", {200, R"({"networks":[{"id":"n1","name":"net"}]})"});
  // These names differ just in the trailing dot, so a search for "a.example." matches both and is
  // ambiguous. The tolerance covers a single dot: "a.example.." still has one too many and finds
  // nothing.
  h.fake.api.On("GET", "/v1/dns/zones", {200, R"({"zones":[{"id":"z1","name":"a.example."},{"id":"z2","name":"a.example"}]})"});
  struct Case {
    const char* type;
    // Keys to set in the configuration. An empty string counts as unset, so `id` and `name` both
    // "" fail like no keys at all. A quote inside a name is escaped in the message, as the `n"et`
    // case shows.
    std::vector<std::pair<std::string, tf::Value>> attrs;
    const char* summary;
    const char* detail;
  } cases[] = {
      {"ze5_server", {}, "Invalid server lookup", "Exactly one of id / name must be set."},
      {"ze5_server", {{"id", Str("")}, {"name", Str("")}}, "Invalid server lookup", "Exactly one of id / name must be set."},
      {"ze5_server", {{"id", Str("s1")}, {"name", Str("web")}}, "Invalid server lookup",
       "Exactly one of id / name must be set."},
      {"ze5_network", {}, "Invalid network lookup", "Exactly one of id / name must be set."},
      {"ze5_dns_zone", {{"id", Str("z1")}, {"name", Str("x")}}, "Invalid DNS zone lookup",
       "Exactly one of id / name must be set."},
      {"ze5_server", {{"name", Str("web")}}, "Ambiguous server lookup", "2 servers named \"web\" — use the id"},
      {"ze5_server", {{"name", Str("db")}}, "Server not found", "No server named \"db\"."},
      {"ze5_network", {{"name", Str("n\"et")}}, "Network not found", "No network named \"n\\\"et\"."},
      {"ze5_dns_zone", {{"name", Str("a.example.")}}, "Ambiguous DNS zone lookup",
       "2 zones named \"a.example.\" — use the id."},
      {"ze5_dns_zone", {{"name", Str("a.example..")}}, "DNS zone not found", "No zone named \"a.example..\"."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.summary + " " + c.detail);
    Step s = h.Lookup(c.type, c.attrs);
    // Fatal, so that `diags[0]` below exists. It also requires that a refused lookup reports one
    // error and nothing after it.
    ASSERT_EQ(s.diags.Size(), 1u) << s.diags.String();
    EXPECT_EQ(s.diags[0].summary, c.summary);
    EXPECT_EQ(s.diags[0].detail, c.detail);
    // The error belongs to the lookup as a whole, so it points at no single attribute.
    EXPECT_FALSE(s.diags[0].path);
  }
  // Listing by name sends the name as the query.
  auto listed = h.fake.api.Requests("GET", kProxy + "compute/v2.1/servers/detail");
  // The canned reply holds all three servers whatever the query, so the "db" case also shows that
  // names are matched again on the returned list and the query is not relied on alone.
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed[0].query, "name=web");
}

TEST_F(LookupTest, ServerByIdOrNameFillsTheOtherKey) {
  // The slash in the id must be sent as %2F. Unescaped, "s/1" would split into two path segments
  // and miss this reply.
  h.fake.api.On("GET", kProxy + "compute/v2.1/servers/s%2F1",
                {200, R"({"server":{"id":"s/1","name":"web","status":"ACTIVE","image":{"id":"img"},
                          "flavor":{"id":"f1"},"key_name":"k1","tags":["b","a"],"created":"t"}})"});
  Step by_id = h.Lookup("ze5_server", {{"id", Str("s/1")}});
  ASSERT_TRUE(by_id.diags.Empty()) << by_id.diags.String();
  EXPECT_EQ(Attr(by_id.value, "name"), Str("web"));
  EXPECT_EQ(Attr(by_id.value, "image_id"), Str("img"));
  EXPECT_EQ(Attr(by_id.value, "flavor_id"), Str("f1"));
  EXPECT_EQ(Attr(by_id.value, "key_pair"), Str("k1"));
  // The reply has the tags as b, a. They are compared as a set, so that order must not matter.
  EXPECT_EQ(Attr(by_id.value, "tags"), StrList({"a", "b"}, true));

  // Found by name: no image, flavor id or key name are null; no tags an empty set. The list
  // names the flavor only, and by name nothing looks its id up, even where the flavor list
  // would have it.
  h.fake.api.On("GET", kProxy + "compute/v2.1/servers/detail",
                {200, R"({"servers":[{"id":"s2","name":"db","status":"BUILD","image":"",
                          "flavor":{"original_name":"m1"}}]})"});
  h.fake.api.On("GET", kProxy + "compute/v2.1/flavors/detail", {200, R"({"flavors":[{"id":"f1","name":"m1"}]})"});
  Step by_name = h.Lookup("ze5_server", {{"name", Str("db")}});
  ASSERT_TRUE(by_name.diags.Empty()) << by_name.diags.String();
  EXPECT_EQ(Attr(by_name.value, "id"), Str("s2"));
  // Here `image` is an empty string where the reply by id had an object. Both forms must be read,
  // and the empty string means no image, hence null.
  EXPECT_TRUE(Attr(by_name.value, "image_id").IsNull());
  EXPECT_TRUE(Attr(by_name.value, "flavor_id").IsNull());
  EXPECT_TRUE(Attr(by_name.value, "key_pair").IsNull());
  EXPECT_EQ(Attr(by_name.value, "tags"), StrList({}, true));

  h.fake.api.On("GET", kProxy + "compute/v2.1/servers/nope", {404, R"({"itemNotFound":{"message":"not here"}})"});
  Step missing = h.Lookup("ze5_server", {{"id", Str("nope")}});
  // A 404 on a server id is reported as a read error carrying the status, unlike the DNS zone
  // lookup, which has its own "not found" summary.
  EXPECT_THAT(Summaries(missing.diags), ElementsAre("Error reading server"));
  EXPECT_THAT(missing.diags[0].detail, ::testing::HasSubstr("(HTTP 404)"));
}

TEST_F(LookupTest, NetworkByNameOrId) {
  h.fake.api.On("GET", kProxy + "network/v2.0/networks",
                {200, R"({"networks":[{"id":"n1","name":"ext","status":"ACTIVE","router:external":true,
                           "shared":true,"project_id":"p1","subnets":["sn1","sn2"]}]})"});
  Step s = h.Lookup("ze5_network", {{"name", Str("ext")}});
  ASSERT_TRUE(s.diags.Empty()) << s.diags.String();
  EXPECT_EQ(Attr(s.value, "id"), Str("n1"));
  // Read from the key `router:external`, whose colon is part of the name.
  EXPECT_EQ(Attr(s.value, "external"), tf::Value::Bool(true));
  EXPECT_EQ(Attr(s.value, "shared"), tf::Value::Bool(true));
  EXPECT_EQ(Attr(s.value, "subnet_ids"), StrList({"sn1", "sn2"}));
  EXPECT_EQ(Attr(s.value, "project_id"), Str("p1"));

  // This reply carries just an id and a name. The missing project becomes null, but missing
  // subnets become an empty list.
  h.fake.api.On("GET", kProxy + "network/v2.0/networks/n2", {200, R"({"network":{"id":"n2","name":"private"}})"});
  Step by_id = h.Lookup("ze5_network", {{"id", Str("n2")}});
  ASSERT_TRUE(by_id.diags.Empty()) << by_id.diags.String();
  EXPECT_EQ(Attr(by_id.value, "name"), Str("private"));
  EXPECT_TRUE(Attr(by_id.value, "project_id").IsNull());
  EXPECT_EQ(Attr(by_id.value, "subnet_ids"), StrList({}));

  h.fake.api.On("GET", kProxy + "network/v2.0/networks/n3", {500, R"({"message":"x"})"});
  EXPECT_THAT(Summaries(h.Lookup("ze5_network", {{"id", Str("n3")}}).diags), ElementsAre("Error reading network"));
}

TEST_F(LookupTest, DNSZoneMatchesAcrossTheTrailingDotAndReportsDelegation) {
  h.fake.api.On("GET", "/v1/dns/zones",
                {200, R"({"zones":[{"id":"z1","name":"example.com.","status":"ACTIVE","ttl":300,"serial":7,
                          "email":"admin@example.com"},{"id":"z2","name":"other.org"}]})"});
  // Delegation is a second request, made with the id of the zone that the name search found.
  h.fake.api.On("GET", "/v1/dns/zones/z1/delegation",
                {200, R"({"status":"partial","expected":["ns1.","ns2."],"missing":["ns2."],"observed":["ns1."]})"});
  Step s = h.Lookup("ze5_dns_zone", {{"name", Str("example.com")}});
  ASSERT_TRUE(s.diags.Empty()) << s.diags.String();
  EXPECT_EQ(Attr(s.value, "id"), Str("z1"));
  // The result holds the name as the platform spells it, with the dot, and not the "example.com"
  // that was asked for.
  EXPECT_EQ(Attr(s.value, "name"), Str("example.com."));
  EXPECT_EQ(Attr(s.value, "ttl"), tf::Value::Number(300));
  EXPECT_EQ(Attr(s.value, "serial"), tf::Value::Number(7));
  EXPECT_EQ(Attr(s.value, "delegation_status"), Str("partial"));
  // The nameservers are the expected ones, not the observed: ns2. is listed although the check did
  // not see it.
  EXPECT_EQ(Attr(s.value, "nameservers"), StrList({"ns1.", "ns2."}));
  EXPECT_EQ(Attr(s.value, "delegation_missing"), StrList({"ns2."}));

  // The other way round, by id, with a failing delegation check: a warning and "unknown".
  h.fake.api.On("GET", "/v1/dns/zones/z2", {200, R"({"id":"z2","name":"other.org"})"});
  // Only the delegation request fails. The zone itself was read, so the lookup must still return
  // it.
  h.fake.api.On("GET", "/v1/dns/zones/z2/delegation", {503, R"({"message":"resolver down"})"});
  Step warned = h.Lookup("ze5_dns_zone", {{"id", Str("z2")}});
  ASSERT_EQ(warned.diags.Size(), 1u);
  EXPECT_EQ(warned.diags[0].severity, tf::Severity::Warning);
  EXPECT_EQ(warned.diags[0].summary, "DNS delegation unavailable");
  EXPECT_EQ(warned.diags[0].detail, "Read the zone, but the delegation check failed: resolver down (HTTP 503)");
  EXPECT_EQ(Attr(warned.value, "name"), Str("other.org"));
  EXPECT_EQ(Attr(warned.value, "delegation_status"), Str("unknown"));
  // Null marks the lists as not known. An empty `delegation_missing` would read as if no
  // nameserver were missing.
  EXPECT_TRUE(Attr(warned.value, "nameservers").IsNull());
  EXPECT_TRUE(Attr(warned.value, "delegation_missing").IsNull());

  // The delegation check for z2 still fails, so this lookup carries the warning as well. That is
  // why the id is checked here and not that the diagnostics are empty.
  Step trailing = h.Lookup("ze5_dns_zone", {{"name", Str("other.org.")}});
  EXPECT_EQ(Attr(trailing.value, "id"), Str("z2"));

  // A 404 by id is turned into the same "not found" summary that a search by name gives, with the
  // id quoted in the detail.
  h.fake.api.On("GET", "/v1/dns/zones/z9", {404, R"({"message":"zone not found"})"});
  Step missing = h.Lookup("ze5_dns_zone", {{"id", Str("z9")}});
  EXPECT_THAT(Summaries(missing.diags), ElementsAre("DNS zone not found"));
  EXPECT_EQ(missing.diags[0].detail, "No zone with id \"z9\".");

  // A failed listing must be told apart from an empty one: it is an error of its own and not "DNS
  // zone not found".
  h.fake.api.On("GET", "/v1/dns/zones", {500, R"({"message":"designate down"})"});
  EXPECT_THAT(Summaries(h.Lookup("ze5_dns_zone", {{"name", Str("x")}}).diags), ElementsAre("Error listing DNS zones"));
}

}  // namespace
}  // namespace ze5::provider::testing
