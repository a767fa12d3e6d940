// The platform's DNS zones and their record sets with memory, for the real-host tests. As the
// platform does, a zone is stored under the name it was given plus a trailing dot when it had
// none, gets the platform's SOA contact and ttl when none is given, and refuses names inside
// the platform's own namespace (422). Nothing changes a zone once made. A record set's name is
// qualified against its zone ("@" is the apex), its type folded to upper case and its values
// sorted; it takes the zone's ttl when none is given, needs at least one value, and changes by
// partial update; deleting a zone deletes its record sets. A test may delete a zone or a record
// set behind the host's back.
//
// The zones are listed too (GET /v1/dns/zones). Ids are "zone-N" and
// "rs-N" in order of creation.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/server.h"

namespace ze5::e2e {

inline const std::string kDNSZones = "/v1/dns/zones";

class DNSStore {
 public:
  explicit DNSStore(fakes::Server& api);
  DNSStore(const DNSStore&) = delete;
  DNSStore& operator=(const DNSStore&) = delete;

  // The zone as the platform answers it; null when there is none.
  nlohmann::json Zone(const std::string& id) const;
  // The record set as the platform answers it; null when there is none.
  nlohmann::json Record(const std::string& id) const;
  // Outside the host: the zone (with its record sets) or one record set is deleted.
  void DropZone(const std::string& id);
  void DropRecord(const std::string& id);
  // What a resolver would answer for `name` (with or without the trailing dot) and `type`: the
  // values of the record sets of every zone, in no particular order; empty when none.
  std::vector<std::string> Lookup(std::string name, const std::string& type) const;
  bool Empty() const;

 private:
  using Json = nlohmann::json;
  using Handler = fakes::Answer (DNSStore::*)(const fakes::Recorded& r, const std::string& id);

  // Registers `h` for (method, path), run under the store's lock.
  void Route(const std::string& method, const std::string& path, Handler h, const std::string& id = "");

  fakes::Answer CreateZone(const fakes::Recorded& r, const std::string&);
  fakes::Answer ListZones(const fakes::Recorded& r, const std::string&);
  fakes::Answer GetZone(const fakes::Recorded& r, const std::string& id);
  fakes::Answer DeleteZone(const fakes::Recorded& r, const std::string& id);
  fakes::Answer ListRecords(const fakes::Recorded& r, const std::string& zone);
  fakes::Answer CreateRecord(const fakes::Recorded& r, const std::string& zone);
  fakes::Answer UpdateRecord(const fakes::Recorded& r, const std::string& id);
  fakes::Answer DeleteRecord(const fakes::Recorded& r, const std::string& id);
  static void SetValues(Json& rs, const Json& values);
  void EraseZone(const std::string& id);

  fakes::Server& api_;
  mutable std::mutex mu_;
  int zones_made_ = 0;
  int records_made_ = 0;
  std::map<std::string, Json> zones_;
  std::map<std::string, Json> records_;
};

}  // namespace ze5::e2e
