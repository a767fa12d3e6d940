// The networking service's floating IPs with memory, for the real-host tests. Addresses come
// from the external networks of a NetworkStore and sit on its ports; as in the service, an
// address is refused on a network that is not external and on a port that already carries
// one, and releasing an associated address needs no disassociation. A test may release or
// disassociate an address behind the host's back.
//
// Ids are "fip-N", addresses "203.0.113.N", in order of allocation.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/server.h"
#include "network_store.h"

namespace ze5::e2e {

inline const std::string kFloatingIPs = "/v1/openstack/network/v2.0/floatingips";

class FloatingIPStore {
 public:
  FloatingIPStore(fakes::Server& api, const NetworkStore& network);
  FloatingIPStore(const FloatingIPStore&) = delete;
  FloatingIPStore& operator=(const FloatingIPStore&) = delete;

  // The address as the service would answer it; null when there is none.
  nlohmann::json Floating(const std::string& id) const;

  // Outside the host: the address is released, or taken off its port.
  void Drop(const std::string& id);
  void Disassociate(const std::string& id);

  // The floating address that sits on the port carrying `fixed` ("" when none).
  std::string FloatingOn(const std::string& fixed) const;

  // No address is left.
  bool Empty() const;

 private:
  using Json = nlohmann::json;
  using Handler = fakes::Answer (FloatingIPStore::*)(const fakes::Recorded& r, const std::string& id);

  // Registers `h` for (method, path), run under the store's lock (then the network store's).
  void Route(const std::string& method, const std::string& path, Handler h, const std::string& id = "");
  // Puts `fip` on `port` ("" takes it off); a refusal when the port cannot take it.
  std::optional<fakes::Answer> Place(Json& fip, const std::string& port) const;

  fakes::Answer Allocate(const fakes::Recorded& r, const std::string&);
  fakes::Answer Get(const fakes::Recorded& r, const std::string& id);
  fakes::Answer Update(const fakes::Recorded& r, const std::string& id);
  fakes::Answer Release(const fakes::Recorded& r, const std::string& id);

  fakes::Server& api_;
  const NetworkStore& network_;
  mutable std::mutex mu_;
  int allocated_ = 0;
  std::map<std::string, Json> fips_;
};

}  // namespace ze5::e2e
