// The platform's DNS zones with memory, for the real-host tests. As the platform does, a zone
// is stored under the name it was given plus a trailing dot when it had none, gets the
// platform's SOA contact and ttl when none is given, and refuses names inside the platform's
// own namespace (422). Nothing changes a zone once made; a test may delete one behind the
// host's back.
//
// Ids are "zone-N" in order of creation.
#pragma once

#include <map>
#include <mutex>
#include <string>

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
  // Outside the host: the zone is deleted.
  void DropZone(const std::string& id);
  bool Empty() const;

 private:
  using Json = nlohmann::json;
  using Handler = fakes::Answer (DNSStore::*)(const fakes::Recorded& r, const std::string& id);

  // Registers `h` for (method, path), run under the store's lock.
  void Route(const std::string& method, const std::string& path, Handler h, const std::string& id = "");

  fakes::Answer CreateZone(const fakes::Recorded& r, const std::string&);
  fakes::Answer GetZone(const fakes::Recorded& r, const std::string& id);
  fakes::Answer DeleteZone(const fakes::Recorded& r, const std::string& id);

  fakes::Server& api_;
  mutable std::mutex mu_;
  int zones_made_ = 0;
  std::map<std::string, Json> zones_;
};

}  // namespace ze5::e2e
