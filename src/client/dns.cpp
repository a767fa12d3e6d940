/*
 * Turns calls on DNS zones and their record sets into requests under /v1/dns/zones and decodes the
 * JSON answers into plain structs. Ids are checked first, then the path and body are built, and Do
 * gets a decoder that fills a local struct; the struct is returned only after success. The shapes
 * at the top say what an answer must carry and which field has to match what was asked for. A
 * single record set is read by listing its zone and picking the id, while updates and deletes
 * address it directly.
 */
#include "client/dns.h"

#include "client/answer_shape.h"
#include "client/client.h"
#include "client/opsupport.h"
#include "client/url.h"

namespace ze5::client {

namespace {

// Callers append fixed suffixes such as /recordsets after the escaped id. An empty id would leave
// just "/v1/dns/zones/", so each caller runs RequireID first.
std::string ZonePath(std::string_view id) { return "/v1/dns/zones/" + PathEscape(id); }

// What the DNS resources act on: a zone's id and name (its settings are kept from the state), a
// record set's identity, values and ttl (compared with the plan's) and its status.
constexpr Need kZoneNeeds[] = {{"id", Kind::Text}, {"name", Kind::Text}};
constexpr Shape kZoneShape{"DNS zone", "id", kZoneNeeds};
constexpr Need kRecordNeeds[] = {{"id", Kind::Text},      {"name", Kind::Text}, {"type", Kind::Text},
                                 {"records", Kind::List}, {"ttl", Kind::Number}, {"status", Kind::Text}};
// Applied to single entries of the "recordsets" list in DNSRecordGet, not to the answer as a
// whole.
constexpr Shape kRecordShape{"DNS record set", "id", kRecordNeeds};
// An update's answer is checked for its identity only: the planned values stand for the rest.
constexpr Shape kRecordAnswer{"DNS record set", "id", {}};
// A zone's name comes back with or without its trailing dot and in any letter case.
constexpr Shape kZoneMade{"DNS zone", "name", {}, &SameDNSName};

}  // namespace

// Only one trailing dot is removed: "Example.COM." becomes "example.com", "a.." becomes "a." and
// "." becomes the empty string. The empty check must come first because back() on an empty string
// is undefined.
std::string DNSNameKey(std::string_view name) {
  std::string s = ToLower(name);
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

bool SameDNSName(std::string_view a, std::string_view b) { return DNSNameKey(a) == DNSNameKey(b); }

// The JSON library finds these overloads by argument-dependent lookup, so they have to stay in the
// namespace of the structs and cannot move into the anonymous one above.
void from_json(const Json& j, DNSZone& v) {
  RequireObject(j, "DNSZone");
  Field(j, "id", v.ID);
  Field(j, "name", v.Name);
  Field(j, "status", v.Status);
  Field(j, "ttl", v.TTL);
  Field(j, "serial", v.Serial);
  Field(j, "description", v.Description);
  Field(j, "email", v.Email);
  Field(j, "created_at", v.CreatedAt);
  Field(j, "updated_at", v.UpdatedAt);
}

// Decodes a created or updated record set as well as the entries of a listing, so a change here
// affects all of these paths.
void from_json(const Json& j, DNSRecord& v) {
  RequireObject(j, "DNSRecord");
  Field(j, "id", v.ID);
  Field(j, "zone_id", v.ZoneID);
  Field(j, "name", v.Name);
  Field(j, "type", v.Type);
  Field(j, "records", v.Records);
  Field(j, "ttl", v.TTL);
  Field(j, "status", v.Status);
  Field(j, "description", v.Description);
  Field(j, "created_at", v.CreatedAt);
  Field(j, "updated_at", v.UpdatedAt);
}

void from_json(const Json& j, DNSDelegation& v) {
  RequireObject(j, "DNSDelegation");
  Field(j, "status", v.Status);
  Field(j, "zone", v.Zone);
  Field(j, "zone_id", v.ZoneID);
  Field(j, "expected", v.Expected);
  Field(j, "observed", v.Observed);
  Field(j, "missing", v.Missing);
  Field(j, "extra", v.Extra);
  Field(j, "ttl", v.TTL);
}

Result<DNSZone> Client::DNSZoneCreate(const Context& ctx, std::string_view name, std::string_view email,
                                      std::string_view description, std::int64_t ttl) const {
  // The library reads a list of pairs that start with a string as an object, so even this single
  // pair gives {"name": ...} and not an array.
  Json body = {{"name", name}};
  if (!email.empty()) body["email"] = email;
  if (!description.empty()) body["description"] = description;
  // A ttl of 0 or less means "not chosen" and is left out; 300 adds "ttl": 300.
  if (ttl > 0) body["ttl"] = ttl;
  DNSZone z;
  // The new id is not known yet, so the answer is matched by name. SameDNSName lets a request for
  // "Example.com" accept an answer for "example.com.".
  if (auto s = Do(ctx, "POST", "/v1/dns/zones", &body, IntoShaped(nullptr, z, kZoneMade, std::string(name))); !s) {
    return Fail(s.error());
  }
  // kZoneMade does not ask for an id, so it is checked here: without one the new zone could not be
  // read or deleted later.
  if (z.ID.empty()) return Fail(NoIDError("DNS zone"));
  return z;
}

Result<std::optional<DNSZone>> Client::DNSZoneGet(const Context& ctx, std::string_view id) const {
  if (auto s = RequireID("zone id", id); !s) return Fail(s.error());
  DNSZone z;
  if (auto s = Do(ctx, "GET", ZonePath(id), nullptr, IntoShaped(nullptr, z, kZoneShape, std::string(id))); !s) {
    // Only "not found" becomes an empty optional. Other failures stay errors, so a failed request
    // is not mistaken for a deleted zone.
    if (IsNotFound(s.error())) return std::nullopt;
    return Fail(s.error());
  }
  return z;
}

Result<std::vector<DNSZone>> Client::DNSZoneList(const Context& ctx) const {
  std::vector<DNSZone> zones;
  // Entries are not held against kZoneShape here, unlike the zone that DNSZoneGet returns.
  if (auto s = Do(ctx, "GET", "/v1/dns/zones", nullptr, IntoKey("zones", zones)); !s) return Fail(s.error());
  return zones;
}

Result<DNSDelegation> Client::DNSZoneDelegation(const Context& ctx, std::string_view id) const {
  if (auto s = RequireID("zone id", id); !s) return Fail(s.error());
  DNSDelegation d;
  // A missing zone is an error here, not an empty result as in DNSZoneGet.
  if (auto s = Do(ctx, "GET", ZonePath(id) + "/delegation", nullptr, Into(d)); !s) return Fail(s.error());
  return d;
}

Status Client::DNSZoneDelete(const Context& ctx, std::string_view id) const {
  if (auto s = RequireID("zone id", id); !s) return s;
  return Do(ctx, "DELETE", ZonePath(id));
}

Result<DNSRecord> Client::DNSRecordCreate(const Context& ctx, std::string_view zone, std::string_view name,
                                          std::string_view type, const std::vector<std::string>& records,
                                          std::int64_t ttl, std::string_view description) const {
  if (auto s = RequireID("zone id", zone); !s) return Fail(s.error());
  // "records" starts as an empty array so that an empty vector is still sent as [] and the key is
  // never absent.
  Json body = {{"name", name}, {"type", type}, {"records", Json::array()}};
  for (const auto& r : records) body["records"].push_back(r);
  if (ttl > 0) body["ttl"] = ttl;
  if (!description.empty()) body["description"] = description;
  DNSRecord r;
  if (auto s = Do(ctx, "POST", ZonePath(zone) + "/recordsets", &body, Into(r)); !s) return Fail(s.error());
  if (r.ID.empty()) return Fail(NoIDError("DNS record set"));
  return r;
}

Result<std::optional<DNSRecord>> Client::DNSRecordGet(const Context& ctx, std::string_view zone,
                                                      std::string_view id) const {
  if (auto s = RequireID("zone id", zone); !s) return Fail(s.error());
  // Entries stay raw JSON so that PickShaped can hold them against kRecordShape; a DNSRecord would
  // no longer show which keys were missing.
  std::vector<Json> sets;
  if (auto s = Do(ctx, "GET", ZonePath(zone) + "/recordsets", nullptr, IntoKey("recordsets", sets)); !s) {
    // The zone itself is gone, and its record sets with it.
    if (IsNotFound(s.error())) return std::nullopt;
    return Fail(s.error());
  }
  return PickShaped<DNSRecord>(sets, kRecordShape, id);
}

Result<std::vector<DNSRecord>> Client::DNSRecordList(const Context& ctx, std::string_view zone) const {
  if (auto s = RequireID("zone id", zone); !s) return Fail(s.error());
  std::vector<DNSRecord> sets;
  if (auto s = Do(ctx, "GET", ZonePath(zone) + "/recordsets", nullptr, IntoKey("recordsets", sets)); !s) {
    return Fail(s.error());
  }
  return sets;
}

Result<DNSRecord> Client::DNSRecordUpdate(const Context& ctx, std::string_view zone, std::string_view id,
                                          const std::vector<std::string>& records, std::int64_t ttl,
                                          std::string_view description) const {
  DNSRecordChange change;
  change.TTL = ttl;
  // Empty arguments mean "leave as it is" in this overload: no records and a ttl of 60 send
  // {"ttl": 60}. To clear a value, call the DNSRecordChange overload with a present but empty one.
  if (!records.empty()) change.Records = records;
  if (!description.empty()) change.Description = std::string(description);
  return DNSRecordUpdate(ctx, zone, id, change);
}

Result<DNSRecord> Client::DNSRecordUpdate(const Context& ctx, std::string_view zone, std::string_view id,
                                          const DNSRecordChange& change) const {
  if (auto s = RequireID("zone id", zone); !s) return Fail(s.error());
  if (auto s = RequireID("record id", id); !s) return Fail(s.error());
  // Starts as an object because a default Json is null; a change with nothing set then sends {}
  // and not null.
  Json body = Json::object();
  if (change.Records) body["records"] = *change.Records;
  if (change.TTL > 0) body["ttl"] = change.TTL;
  if (change.Description) body["description"] = *change.Description;
  DNSRecord r;
  // Only the id is sure to be in the answer, so callers should not rely on the other fields of the
  // returned record.
  if (auto s = Do(ctx, "PATCH", ZonePath(zone) + "/recordsets/" + PathEscape(id), &body,
                  IntoShaped(nullptr, r, kRecordAnswer, std::string(id)));
      !s) {
    return Fail(s.error());
  }
  return r;
}

Status Client::DNSRecordDelete(const Context& ctx, std::string_view zone, std::string_view id) const {
  if (auto s = RequireID("zone id", zone); !s) return s;
  // An empty record id would aim the DELETE at the recordsets collection path.
  if (auto s = RequireID("record id", id); !s) return s;
  return Do(ctx, "DELETE", ZonePath(zone) + "/recordsets/" + PathEscape(id));
}

}  // namespace ze5::client
