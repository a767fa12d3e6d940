// DNS zones, their delegation check and record sets against the fake platform.
#include "client/dns.h"

#include "fakes/client_fixture.h"

namespace ze5::client::testing {
namespace {

// Runs the DNS zone, delegation and record set operations through the case table of OpsTest. A row
// scripts one answer, and its lambda makes the call and checks the result; RunCases then compares
// the one request that was sent. The zone sample and the Sets builder supply answers, while the
// two path constants supply the escaped routes. The rows also fix which failures count as absence
// and which stay errors.
constexpr const char* kZone = R"({"id":"zone-1","name":"example.com.","status":"ACTIVE","ttl":3600,
  "serial":1700000001,"description":"main zone","email":"ops@example.com","created_at":"2026-01-02T03:04:05Z",
  "updated_at":null,"pool_id":"ignored"})";

// Expands to /v1/dns/zones/z%2F1%20x, so a row that uses it also tests that the id is escaped. It
// must stay above kSetsPath, which is built from it when the program starts.
const std::string kZonePath = std::string("/v1/dns/zones/") + kOddSeg;
const std::string kSetsPath = kZonePath + "/recordsets";

// Holds the values of kZone, so the two have to be changed together. The id is a parameter because
// a read by kOddID must be answered with that id instead of "zone-1".
void ExpectZone(const DNSZone& z, const std::string& id = "zone-1") {
  EXPECT_EQ(z.ID, id);
  EXPECT_EQ(z.Name, "example.com.");
  EXPECT_EQ(z.Status, "ACTIVE");
  EXPECT_EQ(z.TTL, 3600);
  EXPECT_EQ(z.Serial, 1700000001);
  EXPECT_EQ(z.Description, "main zone");
  EXPECT_EQ(z.Email, "ops@example.com");
  EXPECT_EQ(z.CreatedAt, "2026-01-02T03:04:05Z");
  // The sample has null here, and null must decode to an empty string rather than fail.
  EXPECT_EQ(z.UpdatedAt, "");
}

// Builds a listing with one record set per id, in the order given. The sets differ only in id and
// description.
std::string Sets(std::initializer_list<const char*> ids) {
  // Starts as an explicit array, so that a call without ids would still yield [] and not null.
  Json list = Json::array();
  for (const char* id : ids) {
    // The description repeats the id, which lets a test see that the whole matching set was taken
    // and not just its id.
    list.push_back({{"id", id}, {"zone_id", "zone-1"}, {"name", "www.example.com."}, {"type", "A"},
                    {"records", {"192.0.2.1", "192.0.2.2"}}, {"ttl", 300}, {"status", "ACTIVE"},
                    {"description", std::string("set ") + id}});
  }
  return Json{{"recordsets", list}, {"links", Json::object()}}.dump();
}

// The optional tail of a row is the expected body, the query and the exact-body flag. A row that
// ends after its lambda expects a request without a body.
TEST_F(OpsTest, DNSOperations) {
  RunCases({
      {"zone create sends every field given", Service::API, "POST", "/v1/dns/zones", {201, kZone},
       [](const Client& c, const Context& ctx) {
         auto r = c.DNSZoneCreate(ctx, "example.com.", "ops@example.com", "main zone", 3600);
         // ASSERT leaves only the lambda, so the runner still goes on to check the request after a
         // failed call.
         ASSERT_TRUE(r) << r.error().text();
         ExpectZone(*r);
       },
       R"({"name":"example.com.","email":"ops@example.com","description":"main zone","ttl":3600})"},
      {"zone create with ttl 0 and no email or description sends only the name", Service::API, "POST",
       "/v1/dns/zones", {201, kZone},
       [](const Client& c, const Context& ctx) { ASSERT_TRUE(c.DNSZoneCreate(ctx, "example.com.", "", "", 0)); },
       R"({"name":"example.com."})"},
      {"zone create answered without an id fails", Service::API, "POST", "/v1/dns/zones", {201, R"({"name":"x."})"},
       [](const Client& c, const Context& ctx) {
         // The ttl of -5 is missing from the expected body, as 0 is in the row before: only a
         // positive value is sent.
         auto r = c.DNSZoneCreate(ctx, "x.", "", "", -5);
         ASSERT_FALSE(r);
         // The name in the answer matches, but without an id the zone could not be addressed
         // later, so the create is reported as failed although the status was 201.
         EXPECT_EQ(r.error().text(), "DNS zone created but the platform returned no id");
       },
       R"({"name":"x."})"},
      {"zone get escapes the id into one segment", Service::API, "GET", kZonePath,
       {200, AnsweredFor(kZone, nullptr, kOddID)},
       [](const Client& c, const Context& ctx) {
         // A zone is not wrapped in an outer object, hence the nullptr where the volume answers
         // name their wrapper.
         auto r = c.DNSZoneGet(ctx, kOddID);
         ASSERT_TRUE(r) << r.error().text();
         ASSERT_TRUE(r->has_value());
         ExpectZone(**r, kOddID);
       }},
      {"zone get of a deleted zone is absent", Service::API, "GET", kZonePath, {404, R"({"detail":"zone not found"})"},
       [](const Client& c, const Context& ctx) {
         // The 404 becomes a successful result with nothing in it, so callers have to test both
         // the result and the optional inside.
         auto r = c.DNSZoneGet(ctx, kOddID);
         ASSERT_TRUE(r) << r.error().text();
         EXPECT_FALSE(r->has_value());
       }},
      {"zone get passes other failures on", Service::API, "GET", kZonePath, {500, R"({"detail":"db down"})"},
       [](const Client& c, const Context& ctx) {
         auto r = c.DNSZoneGet(ctx, kOddID);
         ASSERT_FALSE(r);
         // Only 404 is turned into absence. A 500 has to keep its status, or an outage would look
         // like a deleted zone.
         EXPECT_EQ(PlatformError(r.error()).Status, 500);
         EXPECT_EQ(r.error().text(), "db down (HTTP 500)");
       }},
      {"zone list reads the zones envelope", Service::API, "GET", "/v1/dns/zones",
       {200, std::string(R"({"zones":[)") + kZone + R"(,{"id":"zone-2","name":"b.org."}]})"},
       [](const Client& c, const Context& ctx) {
         auto r = c.DNSZoneList(ctx);
         ASSERT_TRUE(r) << r.error().text();
         // Has to be an ASSERT, since the lines below index both elements.
         ASSERT_EQ(r->size(), 2u);
         ExpectZone((*r)[0]);
         EXPECT_EQ((*r)[1].ID, "zone-2");
         // The second zone has no ttl and decodes to 0. A list tolerates such entries.
         EXPECT_EQ((*r)[1].TTL, 0);
       }},
      {"zone list without the envelope is empty", Service::API, "GET", "/v1/dns/zones", {200, R"({"total":0})"},
       [](const Client& c, const Context& ctx) {
         // A missing "zones" key reads as no zones, not as a malformed answer.
         auto r = c.DNSZoneList(ctx);
         ASSERT_TRUE(r) << r.error().text();
         EXPECT_TRUE(r->empty());
       }},
      {"delegation check", Service::API, "GET", kZonePath + "/delegation",
       {200, R"({"status":"partial","zone":"example.com.","zone_id":"zone-1","expected":["ns1.ze5.net.","ns2.ze5.net."],
                 "observed":["ns1.ze5.net.","ns.old.net."],"missing":["ns2.ze5.net."],"extra":["ns.old.net."],"ttl":86400})"},
       [](const Client& c, const Context& ctx) {
         auto r = c.DNSZoneDelegation(ctx, kOddID);
         ASSERT_TRUE(r) << r.error().text();
         EXPECT_EQ(r->Status, "partial");
         EXPECT_EQ(r->Zone, "example.com.");
         EXPECT_EQ(r->ZoneID, "zone-1");
         EXPECT_EQ(r->Expected, (std::vector<std::string>{"ns1.ze5.net.", "ns2.ze5.net."}));
         EXPECT_EQ(r->Observed, (std::vector<std::string>{"ns1.ze5.net.", "ns.old.net."}));
         // The sample is consistent: ns2 is expected but not observed, so it is missing, and
         // ns.old is observed but not expected, so it is extra.
         EXPECT_EQ(r->Missing, (std::vector<std::string>{"ns2.ze5.net."}));
         EXPECT_EQ(r->Extra, (std::vector<std::string>{"ns.old.net."}));
         EXPECT_EQ(r->TTL, 86400);
       }},
      {"delegation check of a missing zone is an error", Service::API, "GET", kZonePath + "/delegation",
       {404, R"({"detail":"zone not found"})"},
       [](const Client& c, const Context& ctx) {
         // Unlike a zone read, this result has no empty form, so the 404 stays an error.
         auto r = c.DNSZoneDelegation(ctx, kOddID);
         ASSERT_FALSE(r);
         EXPECT_EQ(PlatformError(r.error()).Status, 404);
       }},
      {"zone delete", Service::API, "DELETE", kZonePath, {204},
       [](const Client& c, const Context& ctx) {
         auto s = c.DNSZoneDelete(ctx, kOddID);
         // The message is evaluated only when the check fails, so error() is not called on a
         // success.
         EXPECT_TRUE(s) << s.error().text();
       }},
      {"record create with ttl and description", Service::API, "POST", kSetsPath,
       {201, R"({"id":"rs-1","zone_id":"zone-1","name":"www.example.com.","type":"A","records":["192.0.2.1"],
                 "ttl":300,"status":"PENDING","description":"web","created_at":"2026-01-02T03:04:05Z",
                 "updated_at":"2026-01-02T03:04:06Z","version":1})"},
       [](const Client& c, const Context& ctx) {
         // Both optional values are given and sent. In the next row a ttl of -1 and an empty
         // description drop out, but the empty record list is still sent as [].
         auto r = c.DNSRecordCreate(ctx, kOddID, "www.example.com.", "A", {"192.0.2.1"}, 300, "web");
         ASSERT_TRUE(r) << r.error().text();
         EXPECT_EQ(r->ID, "rs-1");
         EXPECT_EQ(r->ZoneID, "zone-1");
         EXPECT_EQ(r->Name, "www.example.com.");
         EXPECT_EQ(r->Type, "A");
         EXPECT_EQ(r->Records, (std::vector<std::string>{"192.0.2.1"}));
         EXPECT_EQ(r->TTL, 300);
         EXPECT_EQ(r->Status, "PENDING");
         EXPECT_EQ(r->Description, "web");
         EXPECT_EQ(r->CreatedAt, "2026-01-02T03:04:05Z");
         EXPECT_EQ(r->UpdatedAt, "2026-01-02T03:04:06Z");
       },
       R"({"name":"www.example.com.","type":"A","records":["192.0.2.1"],"ttl":300,"description":"web"})"},
      {"record create with ttl -1 and no records sends records [] and no ttl", Service::API, "POST", kSetsPath,
       {201, R"({"id":"rs-2"})"},
       [](const Client& c, const Context& ctx) { ASSERT_TRUE(c.DNSRecordCreate(ctx, kOddID, "t.", "TXT", {}, -1, "")); },
       R"({"name":"t.","type":"TXT","records":[]})"},
      {"record get picks the matching set", Service::API, "GET", kSetsPath, {200, Sets({"rs-1", "rs-2", "rs-3"})},
       [](const Client& c, const Context& ctx) {
         // The request goes to the listing of the zone, and the client picks the set by id from
         // the three returned.
         auto r = c.DNSRecordGet(ctx, kOddID, "rs-2");
         ASSERT_TRUE(r) << r.error().text();
         ASSERT_TRUE(r->has_value());
         EXPECT_EQ((*r)->ID, "rs-2");
         EXPECT_EQ((*r)->Description, "set rs-2");
         EXPECT_EQ((*r)->Records, (std::vector<std::string>{"192.0.2.1", "192.0.2.2"}));
       }},
      {"record get without a match is absent", Service::API, "GET", kSetsPath, {200, Sets({"rs-1", "rs-3"})},
       [](const Client& c, const Context& ctx) {
         // The list holds "rs-1", so this shows that ids are compared with letter case.
         auto r = c.DNSRecordGet(ctx, kOddID, "RS-1");
         ASSERT_TRUE(r) << r.error().text();
         EXPECT_FALSE(r->has_value());
       }},
      {"record get of a gone zone is absent", Service::API, "GET", kSetsPath, {404, R"({"detail":"zone not found"})"},
       [](const Client& c, const Context& ctx) {
         // A zone that is gone takes its record sets with it, so the 404 on the listing also means
         // absent.
         auto r = c.DNSRecordGet(ctx, kOddID, "rs-1");
         ASSERT_TRUE(r) << r.error().text();
         EXPECT_FALSE(r->has_value());
       }},
      {"record get passes a refused listing on", Service::API, "GET", kSetsPath, {403, R"({"detail":"forbidden"})"},
       [](const Client& c, const Context& ctx) {
         auto r = c.DNSRecordGet(ctx, kOddID, "rs-1");
         ASSERT_FALSE(r);
         // A refused listing says nothing about whether the set exists, so it must not read as
         // absent.
         EXPECT_EQ(PlatformError(r.error()).Status, 403);
       }},
      {"record update sends what is given", Service::API, "PATCH", kSetsPath + "/rs%2F1",
       {200, R"({"id":"rs/1","records":["192.0.2.9"],"ttl":60})"},
       [](const Client& c, const Context& ctx) {
         // An update leaves out what is empty, including the record list, unlike a create. With
         // {}, 0 and "" the next row expects exactly {}, compared byte for byte.
         auto r = c.DNSRecordUpdate(ctx, kOddID, "rs/1", {"192.0.2.9"}, 60, "new");
         ASSERT_TRUE(r) << r.error().text();
         EXPECT_EQ(r->Records, (std::vector<std::string>{"192.0.2.9"}));
         EXPECT_EQ(r->TTL, 60);
       },
       R"({"records":["192.0.2.9"],"ttl":60,"description":"new"})"},
      {"record update with nothing to change sends the empty object", Service::API, "PATCH", kSetsPath + "/rs%2F1",
       {200, R"({"id":"rs/1"})"},
       [](const Client& c, const Context& ctx) { ASSERT_TRUE(c.DNSRecordUpdate(ctx, kOddID, "rs/1", {}, 0, "")); },
       "{}", "", true},
      {"record delete", Service::API, "DELETE", kSetsPath + "/rs%2F1", {204},
       [](const Client& c, const Context& ctx) {
         // Zone id and record set id are escaped separately, so "rs/1" ends the path as "rs%2F1".
         auto s = c.DNSRecordDelete(ctx, kOddID, "rs/1");
         EXPECT_TRUE(s) << s.error().text();
       }},
  });
}

}  // namespace
}  // namespace ze5::client::testing
