// NAT gateways: a router's shared way out for servers without public addresses.
#pragma once

#include <string>

#include "client/json.h"

namespace ze5::client {

struct NatGateway {
  std::string ID;         // "id"
  std::string ProjectID;  // "project_id"
  std::string RouterID;   // "router_id"
  std::string Status;     // "status"
  std::string CreatedAt;  // "created_at"
};

void from_json(const Json& j, NatGateway& v);

}  // namespace ze5::client
