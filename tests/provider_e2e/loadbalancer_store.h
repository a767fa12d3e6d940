// What a load balancer touches, with memory: the load-balancing service (balancers, listeners,
// pools, members, health monitors), the VIP ports it makes, the site's external network, the
// floating IPs on those ports and the edge's exposures. Security groups come from a
// SecurityGroupStore on the same server.
//
// The service's rules that the resource's step order depends on are kept: every write below a
// balancer leaves it PENDING_UPDATE, and a write while it is not ACTIVE answers 409; a listener
// needs a free protocol and port, a pool takes one monitor, a port one floating IP. A balancer
// settles (to ACTIVE, or ERROR when a test asked for it) after `pending_reads` reads of it.
// Deleting a balancer cascades to its tree and its VIP port, and takes floating IPs off it.
//
// Ids are "lb-N", "listener-N", "pool-N", "member-N", "hm-N", "vip-port-N", "fip-N", "exp-N".
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "edge_paths.h"
#include "fakes/server.h"

namespace ze5::e2e {

inline const std::string kLoadBalancers = "/v1/openstack/load-balancer/v2/lbaas/loadbalancers";
inline const std::string kLBListeners = "/v1/openstack/load-balancer/v2/lbaas/listeners";
inline const std::string kLBPools = "/v1/openstack/load-balancer/v2/lbaas/pools";
inline const std::string kLBMonitors = "/v1/openstack/load-balancer/v2/lbaas/healthmonitors";
inline const std::string kLBPorts = "/v1/openstack/network/v2.0/ports";
inline const std::string kLBFloatingIPs = "/v1/openstack/network/v2.0/floatingips";
inline const std::string kLBNetworks = "/v1/openstack/network/v2.0/networks";

// The group the service puts on every VIP port.
inline const std::string kDefaultGroup = "default-sg";

class LoadBalancerStore {
 public:
  explicit LoadBalancerStore(fakes::Server& api, int pending_reads = 1);
  LoadBalancerStore(const LoadBalancerStore&) = delete;
  LoadBalancerStore& operator=(const LoadBalancerStore&) = delete;

  // The balancer as the service answers it; null when there is none.
  nlohmann::json LoadBalancer(const std::string& id) const;
  nlohmann::json Port(const std::string& id) const;
  // "<protocol>|<port>" of the balancer's listeners, in id order.
  std::vector<std::string> ListenerKeys(const std::string& lb) const;
  // "<address>|<port>" of the members of the listener's pool, in id order; a listener with no
  // pool has none.
  std::vector<std::string> Members(const std::string& lb, const std::string& listenerKey) const;
  // The monitor of the listener's pool; null when there is none.
  nlohmann::json Monitor(const std::string& lb, const std::string& listenerKey) const;
  nlohmann::json Pool(const std::string& lb, const std::string& listenerKey) const;
  std::vector<nlohmann::json> FloatingIPs() const;
  std::vector<nlohmann::json> Exposures() const;
  // How many objects of a kind ("lb", "listener", ...) were ever made.
  int Made(const std::string& kind) const;
  // How many member deletes left their pool without a member.
  int EmptiedPools() const;

  // Behind the host's back.
  void FailNextWrite();  // the balancer written next settles in ERROR
  void SetStatus(const std::string& lb, const std::string& status);
  void Drop(const std::string& lb);  // deleted with everything beneath it
  // As the service holds a balancer after a write made elsewhere: PENDING_UPDATE (with the new
  // description) or PENDING_DELETE for `hold`, refusing writes meanwhile; then ACTIVE, or gone.
  void UpdateElsewhere(const std::string& lb, const std::string& description, std::chrono::milliseconds hold);
  void DeleteElsewhere(const std::string& lb, std::chrono::milliseconds hold);
  // Changed outside the host: the balancer's `key` now holds `value`, as the service answers it.
  void ChangeBalancer(const std::string& lb, const std::string& key, nlohmann::json value);
  void DropPool(const std::string& lb, const std::string& listenerKey);
  std::string AddFloatingIP(const std::string& port);  // answers the address
  void ReleaseFloatingIP(const std::string& address);  // exposures targeting it stay
  void MoveFloatingIP(const std::string& address, const std::string& port);
  std::string AddExposure(const std::string& name, const std::string& target_ip, std::int64_t port);

  // No balancer, tree object, VIP port, floating IP or exposure is left.
  bool Empty() const;

 private:
  using Json = nlohmann::json;
  using Objects = std::map<std::string, Json>;
  using Handler = std::function<fakes::Answer(const fakes::Recorded&)>;

  void Route(const std::string& method, const std::string& path, Handler h);
  std::string NextID(const std::string& kind);
  // The balancer a write goes to; an answer when it cannot take one.
  std::optional<fakes::Answer> BeginWrite(const std::string& lb);
  Json ShowLB(const std::string& id) const;
  std::string ListenerID(const std::string& lb, const std::string& key) const;
  void ErasePool(const std::string& id);
  void EraseLB(const std::string& id);
  // Ends a hold of UpdateElsewhere or DeleteElsewhere whose time has come.
  void Settle(const std::string& lb);

  fakes::Answer CreateLB(const fakes::Recorded& r);
  fakes::Answer CreateListener(const fakes::Recorded& r);
  fakes::Answer CreatePool(const fakes::Recorded& r);
  fakes::Answer CreateMember(const fakes::Recorded& r, const std::string& pool);
  fakes::Answer CreateMonitor(const fakes::Recorded& r);
  fakes::Answer CreateFloatingIP(const fakes::Recorded& r);
  fakes::Answer CreateExposure(const fakes::Recorded& r);
  void ServeExposure(const std::string& id);
  void ServeFloatingIP(const std::string& id);

  fakes::Server& api_;
  const int pending_reads_;
  mutable std::mutex mu_;
  std::map<std::string, int> made_;
  bool fail_next_ = false;
  int emptied_ = 0;
  std::map<std::string, int> reads_left_;        // per balancer: reads before it settles
  std::map<std::string, std::string> settle_to_;  // per balancer
  struct Hold {
    std::chrono::steady_clock::time_point until;
    bool erase;  // gone at the end, rather than ACTIVE
  };
  std::map<std::string, Hold> holds_;  // per balancer
  Objects lbs_, listeners_, pools_, members_, monitors_, ports_, fips_, exposures_;
};

}  // namespace ze5::e2e
