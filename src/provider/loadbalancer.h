// ze5_loadbalancer: one Octavia load balancer (OVN provider driver: TCP and UDP only) with the
// tree below it (per listener one pool, its health monitor and one member per backend), the
// security group that opens the listener ports on the VIP, and the public face (a floating IP
// on the VIP port and an edge exposure in front of it).
//
// The resource is split by facet: the model, its pure helpers and the listener tree
// (loadbalancer_model.cpp, loadbalancer_tree.cpp), the managed group (loadbalancer_group.cpp),
// the public face (loadbalancer_face.cpp) and the framework operations
// (resource_loadbalancer.cpp). They share this header; the tests use its pure functions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/elasticity.h"
#include "client/openstack.h"
#include "framework/model.h"
#include "provider/resource_base.h"

namespace ze5::provider {

struct loadBalancerListenerModel {
  tf::String protocol;
  tf::Int64 port;
  static constexpr auto Fields() {
    using M = loadBalancerListenerModel;
    return tf::Fields(tf::Field("protocol", &M::protocol), tf::Field("port", &M::port));
  }
};

struct loadBalancerMemberModel {
  tf::String address;
  tf::Int64 port;
  static constexpr auto Fields() {
    using M = loadBalancerMemberModel;
    return tf::Fields(tf::Field("address", &M::address), tf::Field("port", &M::port));
  }
};

struct loadBalancerHealthMonitorModel {
  tf::Bool enabled;
  tf::Int64 delay, timeout, max_retries;
  static constexpr auto Fields() {
    using M = loadBalancerHealthMonitorModel;
    return tf::Fields(tf::Field("enabled", &M::enabled), tf::Field("delay", &M::delay),
                      tf::Field("timeout", &M::timeout), tf::Field("max_retries", &M::max_retries));
  }
};

struct loadBalancerModel {
  tf::String id, name, description, vip_subnet_id;
  std::optional<std::vector<loadBalancerListenerModel>> listeners;  // the set; nullopt while null
  std::optional<std::vector<loadBalancerMemberModel>> members;      // the set; nullopt while null
  std::optional<loadBalancerHealthMonitorModel> health_monitor;     // nullopt while null
  tf::Bool manage_security_group, internet_facing;
  tf::String vip_address, vip_port_id, provisioning_status, operating_status, security_group_id,
      floating_ip_address, public_hostname, public_status, public_exposure_id;
  static constexpr auto Fields() {
    using M = loadBalancerModel;
    return tf::Fields(
        tf::Field("id", &M::id), tf::Field("name", &M::name), tf::Field("description", &M::description),
        tf::Field("vip_subnet_id", &M::vip_subnet_id), tf::Field("listeners", &M::listeners),
        tf::Field("members", &M::members), tf::Field("health_monitor", &M::health_monitor),
        tf::Field("manage_security_group", &M::manage_security_group),
        tf::Field("internet_facing", &M::internet_facing), tf::Field("vip_address", &M::vip_address),
        tf::Field("vip_port_id", &M::vip_port_id), tf::Field("provisioning_status", &M::provisioning_status),
        tf::Field("operating_status", &M::operating_status), tf::Field("security_group_id", &M::security_group_id),
        tf::Field("floating_ip_address", &M::floating_ip_address),
        tf::Field("public_hostname", &M::public_hostname), tf::Field("public_status", &M::public_status),
        tf::Field("public_exposure_id", &M::public_exposure_id));
  }
};

// The attribute types of the health-monitor object, built once before the first request.
extern const std::vector<std::pair<std::string, tf::Type>> lbHealthMonitorAttrTypes;

// ---- model and tree helpers ----

struct lbHealth {
  bool enabled = true;
  std::int64_t delay = 5, timeout = 3, max_retries = 3;
};
// The effective settings: defaults for an absent record and for null or unknown fields.
lbHealth lbHealthConfig(const std::optional<loadBalancerHealthMonitorModel>& hm);
// The first bound an enabled monitor breaks; "" when it is valid.
std::string lbHealthError(const std::optional<loadBalancerHealthMonitorModel>& hm);

// "<protocol>|<port>" and "<address>|<port>", texts as they stand (no case folding).
std::string lbListenerKey(std::string_view protocol, std::int64_t port);
std::string lbMemberKey(std::string_view address, std::int64_t port);
// An IP address in one form for every way of writing it (an IPv6 address in letters of either
// case, with or without its zeros); any other text as it stands.
std::string lbSameAddress(const std::string& address);
// Sorted copies, ascending by key compared as bytes (TCP|443 before TCP|80).
std::vector<loadBalancerListenerModel> sortedListeners(const std::vector<loadBalancerListenerModel>& in);
std::vector<loadBalancerMemberModel> sortedMembers(const std::vector<loadBalancerMemberModel>& in);

// The balancer's own fields from a platform record.
void applyLoadBalancerObject(loadBalancerModel& m, const client::LoadBalancer& lb);

// ASCII case-insensitive equality, as the platform compares protocols and statuses.
bool lbEqualFold(std::string_view a, std::string_view b);

// ---- managed security group ----

bool lbManagesSecurityGroup(const loadBalancerModel& m);
// One wanted inbound rule per listener, under its rule identity key.
std::map<std::string, client::SecurityGroupRule> lbListenerRules(
    const std::vector<loadBalancerListenerModel>& listeners);
// "TCP/443, TCP/80 and UDP/53"; "its listener ports" without a listener.
std::string lbListenerPortList(const std::vector<loadBalancerListenerModel>& listeners);
std::string lbSecurityGroupFailure(const loadBalancerModel& m, const Err& err);
std::string lbSecurityGroupDetachFailure(const loadBalancerModel& m, const Err& err);
std::string lbSecurityGroupOptOut(const loadBalancerModel& m);

// ---- public face ----

struct lbFacet {
  std::optional<client::FloatingIP> fip;         // the first floating IP on the VIP port
  std::vector<client::EdgeExposure> targeting;  // exposures targeting its address, by id
};

bool lbWantsPublic(const loadBalancerModel& m);
// The exposure name derived from the balancer's name: lower case, [a-z0-9-] kept, every other
// character (or invalid byte) one "-", "-" trimmed, at most 30 bytes.
std::string lbExposureName(std::string_view name);
// 443 when a TCP listener has it, else the lowest TCP port; none without a TCP listener.
std::optional<std::int64_t> lbPublicPort(const std::optional<std::vector<loadBalancerListenerModel>>& listeners);
std::string lbInternetFacingError(const loadBalancerModel& m);
// The description written on a floating IP made for a public face, and the test for it.
std::string lbFaceDescription(std::string_view name);
bool lbIsFaceFloatingIP(const client::FloatingIP& f);
std::string lbPublishFailure(const loadBalancerModel& m, const Err& err);
std::string lbDetachFailure(const loadBalancerModel& m, const Err& err);

// ---- the resource ----

class loadBalancerResource final : public ModelResource<loadBalancerModel> {
 public:
  loadBalancerResource() : ModelResource("loadbalancer") {}

  void Schema(tf::SchemaResponse& resp) override;

  // Listener tree (loadbalancer_tree.cpp). Every write is followed by the wait for ACTIVE.
  Status createListenerTree(const Context& ctx, const std::string& lbID, const std::string& lbName,
                            const std::string& vipSubnetID, const loadBalancerListenerModel& listener,
                            const std::vector<loadBalancerMemberModel>& members,
                            const std::optional<loadBalancerHealthMonitorModel>& hm) const;
  // A kept listener whose tree stopped before its pool gets the pool it lacks (named after the
  // listener); its members and monitor are then brought in line by the syncs.
  Status completeListenerPool(const Context& ctx, const std::string& lbID, client::Listener& l) const;
  Status deleteListenerTree(const Context& ctx, const std::string& lbID, const client::Listener& l) const;
  Status syncHealthMonitor(const Context& ctx, const std::string& lbID, const client::Listener& l,
                           const std::optional<loadBalancerHealthMonitorModel>& hm) const;
  Status syncMembers(const Context& ctx, const std::string& lbID, const client::Listener& l,
                     const std::string& vipSubnetID, const std::vector<loadBalancerMemberModel>& members) const;
  Result<std::map<std::string, client::Listener>> listenerTree(const Context& ctx, const std::string& lbID) const;
  tf::Diagnostics applyOctaviaTree(const Context& ctx, loadBalancerModel& m) const;

  // Managed security group (loadbalancer_group.cpp).
  Status attachSecurityGroup(const Context& ctx, loadBalancerModel& m) const;
  Status syncSecurityGroupRules(const Context& ctx, const client::SecurityGroup& group,
                                const std::vector<loadBalancerListenerModel>& listeners) const;
  Status detachSecurityGroup(const Context& ctx, const std::string& vipPortID, const std::string& groupID,
                             const std::vector<std::string>& acceptedNames) const;
  // A group this resource made under the derived name (its name and the description it writes)
  // that no live balancer of this name carries: left by a balancer deleted outside, and taken
  // again instead of a second group of the name being made.
  Result<std::optional<client::SecurityGroup>> leftoverSecurityGroup(const Context& ctx,
                                                                     const loadBalancerModel& m) const;
  // Whether the group state tracks is this balancer's own, for the delete to remove.
  Result<bool> securityGroupIsOurs(const Context& ctx, const loadBalancerModel& m) const;
  tf::Diagnostics applySecurityGroupFacet(const Context& ctx, loadBalancerModel& m) const;

  // Public face (loadbalancer_face.cpp).
  // Fills `out` as far as it got: a failing exposure list leaves the floating IP in it.
  Status discoverPublicFacet(const Context& ctx, const std::string& vipPortID, lbFacet& out) const;
  // `prior` is the state before this apply (none on create): its name, and what it proves of the
  // exposures this balancer made (the recorded exposure id, its floating IP's address).
  Status attachPublicFacet(const Context& ctx, loadBalancerModel& m, const loadBalancerModel* prior) const;
  // The kept text when the floating IP stayed for exposures of others; "" otherwise. The
  // exposure of `recordedID` is deleted too when it no longer targets the VIP port's floating IP
  // and its address sits on no other port. `published`: the balancer publishes (or did until
  // this apply), so the exposures of `ownNames` on the VIP port's floating IP and that floating
  // IP are its own; otherwise only a floating IP made for a public face is.
  Result<std::string> detachPublicFacet(const Context& ctx, const std::string& vipPortID,
                                        const std::vector<std::string>& ownNames, const std::string& recordedID,
                                        bool published) const;
  tf::Diagnostics applyPublicFacet(const Context& ctx, loadBalancerModel& m) const;

  // The tree read-back, then (without an error) the face's.
  tf::Diagnostics applyTree(const Context& ctx, loadBalancerModel& m) const;

 protected:
  void OnCreate(const Context& ctx, const tf::CreateRequest& req, loadBalancerModel& plan,
                tf::CreateResponse& resp) override;
  void OnRead(const Context& ctx, loadBalancerModel& state, tf::ReadResponse& resp) override;
  void OnUpdate(const Context& ctx, const tf::UpdateRequest& req, loadBalancerModel& plan, loadBalancerModel& prior,
                tf::UpdateResponse& resp) override;
  void OnDelete(const Context& ctx, loadBalancerModel& state, tf::DeleteResponse& resp) override;

 private:
  // State after an update whose read-back failed: the prior record with the group's and the
  // face's outcome of this update.
  void keepFacets(const loadBalancerModel& prior, const loadBalancerModel& m, bool internetFacing,
                  tf::UpdateResponse& resp) const;
  Status waitActive(const Context& ctx, const std::string& lbID) const;
};

}  // namespace ze5::provider
