// DNS zones of the platform, their delegation check and their record sets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/json.h"

namespace ze5::client {

struct DNSZone {
  std::string ID;           // "id"
  std::string Name;         // "name"
  std::string Status;       // "status"
  std::int64_t TTL = 0;     // "ttl"
  std::int64_t Serial = 0;  // "serial"
  std::string Description;  // "description"
  std::string Email;        // "email"
  std::string CreatedAt;    // "created_at"
  std::string UpdatedAt;    // "updated_at"
};

// A record set of a zone.
struct DNSRecord {
  std::string ID;                    // "id"
  std::string ZoneID;                // "zone_id"
  std::string Name;                  // "name"
  std::string Type;                  // "type"
  std::vector<std::string> Records;  // "records"
  std::int64_t TTL = 0;              // "ttl"
  std::string Status;                // "status"
  std::string Description;           // "description"
  std::string CreatedAt;             // "created_at"
  std::string UpdatedAt;             // "updated_at"
};

// A partial update of a record set: what is left out stays as the platform holds it. An empty
// list or text that is present is sent, and so clears the value.
struct DNSRecordChange {
  std::optional<std::vector<std::string>> Records;
  std::int64_t TTL = 0;  // sent only when greater than 0
  std::optional<std::string> Description;
};

// The platform's check of a zone's delegation at its parent.
struct DNSDelegation {
  std::string Status;                 // "status"
  std::string Zone;                   // "zone"
  std::string ZoneID;                 // "zone_id"
  std::vector<std::string> Expected;  // "expected"
  std::vector<std::string> Observed;  // "observed"
  std::vector<std::string> Missing;   // "missing"
  std::vector<std::string> Extra;     // "extra"
  std::int64_t TTL = 0;               // "ttl"
};

// A DNS name as the platform keeps it unique: in lower case, without its trailing dot.
std::string DNSNameKey(std::string_view name);
bool SameDNSName(std::string_view a, std::string_view b);

void from_json(const Json& j, DNSZone& v);
void from_json(const Json& j, DNSRecord& v);
void from_json(const Json& j, DNSDelegation& v);

}  // namespace ze5::client
