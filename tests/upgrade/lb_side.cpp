/*
 * Keeps the balancer's two fake stores behind a pointer, so their headers stay out of lb_side.h,
 * and turns what they still hold into one phrase.
 */
#include "lb_side.h"

#include "loadbalancer_store.h"
#include "security_group_store.h"

namespace ze5::upgrade {

struct LoadBalancerSide::Stores {
  explicit Stores(fakes::Server& api) : lbs(api, 0), groups(api) {}
  e2e::LoadBalancerStore lbs;  // settles at once: the plug-in waits on the real clock
  e2e::SecurityGroupStore groups;
};

LoadBalancerSide::LoadBalancerSide(fakes::Server& api) : stores_(std::make_unique<Stores>(api)) {}
// Defaulted here, not in the header: unique_ptr can only delete Stores where the struct is
// complete.
LoadBalancerSide::~LoadBalancerSide() = default;

void LoadBalancerSide::ReleaseFloatingIP(const std::string& address) { stores_->lbs.ReleaseFloatingIP(address); }

std::string LoadBalancerSide::Left() const {
  std::string out;
  auto add = [&out](const std::string& what) { out += (out.empty() ? "left on the platform: " : ", ") + what; };
  const auto fips = stores_->lbs.FloatingIPs();
  const auto exposures = stores_->lbs.Exposures();
  for (const auto& f : fips) add("floating IP " + f.value("floating_ip_address", f.value("id", "")));
  for (const auto& e : exposures) add("exposure " + e.value("id", "") + " (" + e.value("name", "") + ")");
  // Reached when the store holds something that neither list shows, so that it is still reported.
  if (!stores_->lbs.Empty() && fips.empty() && exposures.empty()) add("the balancer, its tree or its VIP port");
  if (!stores_->groups.Empty()) add("a security group");
  return out;
}

}  // namespace ze5::upgrade
