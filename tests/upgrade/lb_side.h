// The load balancer's platform of the upgrade stack: its store and the security groups it
// manages. Kept apart because the balancer's store names its paths as the edge's store does.
#pragma once

#include <memory>
#include <string>

#include "fakes/server.h"

namespace ze5::upgrade {

class LoadBalancerSide {
 public:
  explicit LoadBalancerSide(fakes::Server& api);
  ~LoadBalancerSide();
  LoadBalancerSide(const LoadBalancerSide&) = delete;
  LoadBalancerSide& operator=(const LoadBalancerSide&) = delete;

  // Outside the host: the address is released; the exposures targeting it stay.
  void ReleaseFloatingIP(const std::string& address);
  // What is left, one phrase; "" when nothing is.
  std::string Left() const;

 private:
  struct Stores;
  std::unique_ptr<Stores> stores_;
};

}  // namespace ze5::upgrade
