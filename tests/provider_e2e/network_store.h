// The networking service with memory, for the real-host tests: networks, subnets, routers
// (with an external gateway), router interfaces and the ports they create. Every object is
// remembered between the host's calls and answers 404 once deleted; a test may drop one behind
// the host's back. The service's refusals that our deletion order depends on are kept: a
// network with subnets, a subnet with a router port on it and a router with interfaces answer
// 409.
//
// Only network-service paths are served, so the store can share one fakes::Server with the
// compute and volume fakes. Ids are "net-N", "subnet-N", "router-N", "port-N" and, for the
// platform's external networks, "ext-N", in order of creation; lists come in the order of
// their ids as text.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/server.h"

namespace ze5::e2e {

inline const std::string kNetworks = "/v1/openstack/network/v2.0/networks";
inline const std::string kSubnets = "/v1/openstack/network/v2.0/subnets";
inline const std::string kRouters = "/v1/openstack/network/v2.0/routers";
inline const std::string kPorts = "/v1/openstack/network/v2.0/ports";

// The list filters of a query ("router%3Aexternal=true&name=x"), decoded, in order.
std::vector<std::pair<std::string, std::string>> ListFilters(const std::string& query);

class NetworkStore {
 public:
  explicit NetworkStore(fakes::Server& api);
  NetworkStore(const NetworkStore&) = delete;
  NetworkStore& operator=(const NetworkStore&) = delete;

  // An external (router:external) network of the platform that a router's gateway may name;
  // answers its id.
  std::string AddExternalNetwork(const std::string& name);
  // Whether add_router_interface answers the new port's id (the default). The service may leave
  // it out; the provider then finds the port among the router's ports.
  void SetInterfaceAnswersPort(bool answers);
  // A port of a device outside this store (a server, a load balancer) with one fixed address on
  // no subnet of the store; listed by device_id and readable by id, and counted by Empty().
  // Answers its id.
  std::string AddPort(const std::string& device, const std::string& address);
  // The device's ports go with it (a server deleted).
  void DropPortsOf(const std::string& device);

  // The object as the service would answer it; null when there is none.
  nlohmann::json Network(const std::string& id) const;
  nlohmann::json Subnet(const std::string& id) const;
  nlohmann::json Router(const std::string& id) const;
  nlohmann::json Port(const std::string& id) const;
  // The id of the router's port on the subnet; "" when the subnet is not plugged into the router.
  std::string InterfacePort(const std::string& router, const std::string& subnet) const;

  // Deleted outside the host: a network takes its subnets and their ports with it, a router
  // its ports.
  void DropNetwork(const std::string& id);
  void DropSubnet(const std::string& id);  // with the ports on it
  void DropRouter(const std::string& id);
  void DropInterface(const std::string& router, const std::string& subnet);
  // Changed outside the host: the router's gateway moved to another external network.
  void MoveGateway(const std::string& router, const std::string& network);

  // No tenant network, subnet, router or port is left (the external networks stay).
  bool Empty() const;

 private:
  using Json = nlohmann::json;
  using Objects = std::map<std::string, Json>;
  // A handler of one route; `id` is the object of the path ("" for a collection).
  using Handler = fakes::Answer (NetworkStore::*)(const fakes::Recorded& r, const std::string& id);

  // Registers `h` for (method, path), run under the store's lock. A handler may register the
  // routes of a new object: the lock order is always the store's, then the server's.
  void Route(const std::string& method, const std::string& path, Handler h, const std::string& id = "");
  std::string NextID(const std::string& kind);
  void ServeNetwork(const std::string& id);
  void ServeSubnet(const std::string& id);
  void ServeRouter(const std::string& id);
  // Checks a router body's external_gateway_info and stores it into `router`; a refusal otherwise.
  std::optional<fakes::Answer> SetGateway(Json& router, const Json& info) const;
  void ErasePortsWhere(const std::string& key, const std::string& value);
  void EraseSubnet(const std::string& id);

  fakes::Answer CreateNetwork(const fakes::Recorded& r, const std::string&);
  fakes::Answer ListNetworks(const fakes::Recorded& r, const std::string&);
  fakes::Answer GetNetwork(const fakes::Recorded& r, const std::string& id);
  fakes::Answer RenameNetwork(const fakes::Recorded& r, const std::string& id);
  fakes::Answer DeleteNetwork(const fakes::Recorded& r, const std::string& id);
  fakes::Answer CreateSubnet(const fakes::Recorded& r, const std::string&);
  fakes::Answer GetSubnet(const fakes::Recorded& r, const std::string& id);
  fakes::Answer DeleteSubnet(const fakes::Recorded& r, const std::string& id);
  fakes::Answer CreateRouter(const fakes::Recorded& r, const std::string&);
  fakes::Answer GetRouter(const fakes::Recorded& r, const std::string& id);
  fakes::Answer UpdateRouter(const fakes::Recorded& r, const std::string& id);
  fakes::Answer DeleteRouter(const fakes::Recorded& r, const std::string& id);
  fakes::Answer AddInterface(const fakes::Recorded& r, const std::string& router);
  fakes::Answer RemoveInterface(const fakes::Recorded& r, const std::string& router);
  fakes::Answer ListPorts(const fakes::Recorded& r, const std::string&);
  fakes::Answer GetPort(const fakes::Recorded& r, const std::string& id);

  fakes::Server& api_;
  mutable std::mutex mu_;
  std::map<std::string, int> created_;  // per kind of id
  bool answer_port_ = true;
  Objects networks_, subnets_, routers_, ports_;
};

}  // namespace ze5::e2e
