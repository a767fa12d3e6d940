// The listener tree of a load balancer: per listener one pool of its own, that pool's health
// monitor and one member per backend. Octavia refuses writes below a balancer with a 409 while
// it is PENDING_*, so every write (also a delete that found its object gone) is followed by the
// wait for ACTIVE. Nothing is rolled back: what a failing call leaves behind shows in the next
// read, and the next update completes it.
#include <set>

#include "provider/loadbalancer.h"

namespace ze5::provider {
namespace {

// A delete whose 404 means the object is already gone.
Status IgnoreGone(Status st) {
  if (!st && IsNotFound(st.error())) return {};
  return st;
}

std::string MonitorType(std::string_view protocol) { return lbEqualFold(protocol, "UDP") ? "UDP-CONNECT" : "TCP"; }

}  // namespace

Status loadBalancerResource::waitActive(const Context& ctx, const std::string& lbID) const {
  return client_->WaitLoadBalancerStatus(ctx, lbID, {"ACTIVE"});
}

Status loadBalancerResource::createListenerTree(const Context& ctx, const std::string& lbID,
                                                const std::string& lbName, const std::string& vipSubnetID,
                                                const loadBalancerListenerModel& listener,
                                                const std::vector<loadBalancerMemberModel>& members,
                                                const std::optional<loadBalancerHealthMonitorModel>& hm) const {
  const std::string& protocol = listener.protocol.Get();
  const std::int64_t port = listener.port.Get();
  const std::string name = lbName + "-" + protocol + "-" + std::to_string(port);

  auto made = client_->ListenerCreate(ctx, lbID, name, protocol, port);
  if (!made) return Fail(made.error());
  if (auto st = waitActive(ctx, lbID); !st) return st;

  auto pool = client_->PoolCreate(ctx, made->ID, name + "-pool", protocol);
  if (!pool) return Fail(pool.error());
  if (auto st = waitActive(ctx, lbID); !st) return st;

  const lbHealth h = lbHealthConfig(hm);
  if (h.enabled) {
    auto mon = client_->HealthMonitorCreate(ctx, pool->ID, name + "-monitor", MonitorType(protocol), h.delay,
                                            h.timeout, h.max_retries);
    if (!mon) return Fail(mon.error());
    if (auto st = waitActive(ctx, lbID); !st) return st;
  }

  for (const loadBalancerMemberModel& m : sortedMembers(members)) {
    auto member = client_->MemberCreate(ctx, pool->ID, m.address.Get(), vipSubnetID, m.port.Get());
    if (!member) return Fail(member.error());
    if (auto st = waitActive(ctx, lbID); !st) return st;
  }
  return {};
}

Status loadBalancerResource::completeListenerPool(const Context& ctx, const std::string& lbID,
                                                  client::Listener& l) const {
  if (!l.DefaultPoolID.empty()) return {};
  auto pool = client_->PoolCreate(ctx, l.ID, l.Name + "-pool", l.Protocol);
  if (!pool) return Fail(pool.error());
  l.DefaultPoolID = pool->ID;
  return waitActive(ctx, lbID);
}

Status loadBalancerResource::deleteListenerTree(const Context& ctx, const std::string& lbID,
                                                const client::Listener& l) const {
  if (!l.DefaultPoolID.empty()) {
    auto pool = client_->PoolGet(ctx, l.DefaultPoolID);
    if (!pool && !IsNotFound(pool.error())) return Fail(pool.error());
    if (pool && !pool->HealthMonitorID.empty()) {
      if (auto st = IgnoreGone(client_->HealthMonitorDelete(ctx, pool->HealthMonitorID)); !st) return st;
      if (auto st = waitActive(ctx, lbID); !st) return st;
    }
    // Members go with their pool.
    if (auto st = IgnoreGone(client_->PoolDelete(ctx, l.DefaultPoolID)); !st) return st;
    if (auto st = waitActive(ctx, lbID); !st) return st;
  }
  if (auto st = IgnoreGone(client_->ListenerDelete(ctx, l.ID)); !st) return st;
  return waitActive(ctx, lbID);
}

Status loadBalancerResource::syncHealthMonitor(const Context& ctx, const std::string& lbID,
                                               const client::Listener& l,
                                               const std::optional<loadBalancerHealthMonitorModel>& hm) const {
  if (l.DefaultPoolID.empty()) return {};
  auto pool = client_->PoolGet(ctx, l.DefaultPoolID);
  if (!pool) return IsNotFound(pool.error()) ? Status{} : Fail(pool.error());

  const lbHealth h = lbHealthConfig(hm);
  if (h.enabled && !pool->HealthMonitorID.empty()) {
    auto mon = client_->HealthMonitorGet(ctx, pool->HealthMonitorID);
    if (!mon) return Fail(mon.error());
    if (mon->Delay == h.delay && mon->Timeout == h.timeout && mon->MaxRetries == h.max_retries) return {};
    if (auto st = client_->HealthMonitorUpdate(ctx, mon->ID, h.delay, h.timeout, h.max_retries); !st) return st;
    return waitActive(ctx, lbID);
  }
  if (h.enabled) {
    std::string stem = pool->Name;
    if (stem.ends_with("-pool")) stem.resize(stem.size() - 5);
    auto mon = client_->HealthMonitorCreate(ctx, pool->ID, stem + "-monitor", MonitorType(pool->Protocol), h.delay,
                                            h.timeout, h.max_retries);
    if (!mon) return Fail(mon.error());
    return waitActive(ctx, lbID);
  }
  if (!pool->HealthMonitorID.empty()) {
    if (auto st = IgnoreGone(client_->HealthMonitorDelete(ctx, pool->HealthMonitorID)); !st) return st;
    return waitActive(ctx, lbID);
  }
  return {};
}

Status loadBalancerResource::syncMembers(const Context& ctx, const std::string& lbID, const client::Listener& l,
                                         const std::string& vipSubnetID,
                                         const std::vector<loadBalancerMemberModel>& members) const {
  if (l.DefaultPoolID.empty()) return {};
  auto listed = client_->MemberList(ctx, l.DefaultPoolID);
  if (!listed) return IsNotFound(listed.error()) ? Status{} : Fail(listed.error());

  std::map<std::string, const loadBalancerMemberModel*> wanted;
  for (const loadBalancerMemberModel& m : members) wanted[lbMemberKey(m.address.Get(), m.port.Get())] = &m;

  // The new members join before the old ones leave, so the pool is never without a backend
  // that stays wanted (a blue/green swap never drops traffic). A new member the service would
  // take for one that leaves (the same address written otherwise, on the same port) waits for
  // that one's removal, as the service refuses a member twice in a pool.
  std::set<std::string> present, leaving;
  std::vector<const client::PoolMember*> going;
  for (const client::PoolMember& pm : *listed) {
    const std::string key = lbMemberKey(pm.Address, pm.ProtocolPort);
    present.insert(key);
    if (wanted.contains(key)) continue;
    going.push_back(&pm);
    leaving.insert(lbMemberKey(lbSameAddress(pm.Address), pm.ProtocolPort));
  }
  std::vector<const loadBalancerMemberModel*> later;
  auto add = [&](const loadBalancerMemberModel& m) -> Status {
    auto made = client_->MemberCreate(ctx, l.DefaultPoolID, m.address.Get(), vipSubnetID, m.port.Get());
    if (!made) return Fail(made.error());
    return waitActive(ctx, lbID);
  };
  for (const auto& [key, m] : wanted) {
    if (present.contains(key)) continue;
    if (leaving.contains(lbMemberKey(lbSameAddress(m->address.Get()), m->port.Get()))) {
      later.push_back(m);
      continue;
    }
    if (auto st = add(*m); !st) return st;
  }
  for (const client::PoolMember* pm : going) {
    if (auto st = IgnoreGone(client_->MemberDelete(ctx, l.DefaultPoolID, pm->ID)); !st) return st;
    if (auto st = waitActive(ctx, lbID); !st) return st;
  }
  for (const loadBalancerMemberModel* m : later)
    if (auto st = add(*m); !st) return st;
  return {};
}

Result<std::map<std::string, client::Listener>> loadBalancerResource::listenerTree(const Context& ctx,
                                                                                   const std::string& lbID) const {
  auto lb = client_->LoadBalancerGet(ctx, lbID);
  if (!lb) return Fail(lb.error());
  std::map<std::string, client::Listener> out;
  for (const client::IDRef& ref : lb->Listeners) {
    auto l = client_->ListenerGet(ctx, ref.ID);
    if (!l) {
      if (IsNotFound(l.error())) continue;
      return Fail(l.error());
    }
    out[lbListenerKey(l->Protocol, l->ProtocolPort)] = *l;
  }
  return out;
}

tf::Diagnostics loadBalancerResource::applyOctaviaTree(const Context& ctx, loadBalancerModel& m) const {
  tf::Diagnostics diags;
  auto lb = client_->LoadBalancerGet(ctx, m.id.Get());
  if (!lb) {
    AddCallError(diags, "Error reading load balancer", lb.error());
    return diags;
  }
  applyLoadBalancerObject(m, *lb);

  // The configured spelling of a protocol stays where the platform reports the same protocol in
  // other letters: the host holds the configuration's value.
  auto configuredProtocol = [&](const std::string& platform, std::int64_t port) {
    if (m.listeners)
      for (const loadBalancerListenerModel& l : *m.listeners)
        if (l.port.Get() == port && lbEqualFold(l.protocol.Get(), platform)) return l.protocol.Get();
    return platform;
  };

  // What each listener's tree holds. Every pool is read: a tree that an earlier apply left
  // incomplete must not hide behind the pools of the other listeners.
  struct Tree {
    loadBalancerListenerModel listener;
    bool pool = false, monitor = false;
    std::set<std::string> members;
  };
  std::vector<Tree> trees;
  std::vector<loadBalancerMemberModel> members;
  std::set<std::string> seenMembers;
  std::optional<client::HealthMonitor> monitor;
  for (const client::IDRef& ref : lb->Listeners) {
    auto l = client_->ListenerGet(ctx, ref.ID);
    if (!l) {
      if (IsNotFound(l.error())) continue;
      AddCallError(diags, "Error reading a load-balancer listener", l.error());
      return diags;
    }
    Tree& t = trees.emplace_back();
    t.listener = {tf::String(configuredProtocol(l->Protocol, l->ProtocolPort)), tf::Int64(l->ProtocolPort)};
    if (l->DefaultPoolID.empty()) continue;
    auto pool = client_->PoolGet(ctx, l->DefaultPoolID);
    if (!pool) {
      if (IsNotFound(pool.error())) continue;
      AddCallError(diags, "Error reading a load-balancer pool", pool.error());
      return diags;
    }
    t.pool = true;
    t.monitor = !pool->HealthMonitorID.empty();
    if (t.monitor && !monitor) {
      auto mon = client_->HealthMonitorGet(ctx, pool->HealthMonitorID);
      if (!mon && !IsNotFound(mon.error())) {
        AddCallError(diags, "Error reading the load-balancer health monitor", mon.error());
        return diags;
      }
      if (mon) monitor = *mon;
      else t.monitor = false;
    }
    auto listed = client_->MemberList(ctx, l->DefaultPoolID);
    if (!listed && !IsNotFound(listed.error())) {
      AddCallError(diags, "Error reading the load-balancer members", listed.error());
      return diags;
    }
    if (listed)
      for (const client::PoolMember& pm : *listed) {
        const std::string key = lbMemberKey(pm.Address, pm.ProtocolPort);
        t.members.insert(key);
        if (seenMembers.insert(key).second) members.push_back({tf::String(pm.Address), tf::Int64(pm.ProtocolPort)});
      }
  }

  // A listener is listed only with a complete tree: a pool holding every member and, when any
  // pool has a monitor, a monitor of its own. One that a failed apply left without its pool, a
  // member or its monitor is missing from the read-back, so the next plan shows it and the next
  // update completes it in place.
  bool hasPool = false, anyMonitor = false;
  for (const Tree& t : trees) {
    hasPool = hasPool || t.pool;
    anyMonitor = anyMonitor || t.monitor;
  }
  std::vector<loadBalancerListenerModel> listeners;
  for (const Tree& t : trees)
    if (t.pool && t.monitor == anyMonitor && t.members == seenMembers) listeners.push_back(t.listener);

  // An empty set the configuration holds stays empty rather than turning null.
  const bool emptyListeners = m.listeners && m.listeners->empty();
  const bool emptyMembers = m.members && m.members->empty();
  m.listeners = listeners.empty() ? (emptyListeners ? m.listeners : std::nullopt)
                                  : std::optional(sortedListeners(listeners));
  m.members = members.empty() ? (emptyMembers ? m.members : std::nullopt) : std::optional(sortedMembers(members));

  if (monitor) {
    m.health_monitor = loadBalancerHealthMonitorModel{tf::Bool(true), tf::Int64(monitor->Delay),
                                                      tf::Int64(monitor->Timeout), tf::Int64(monitor->MaxRetries)};
  } else if (hasPool) {
    const lbHealth h = lbHealthConfig(m.health_monitor);
    m.health_monitor =
        loadBalancerHealthMonitorModel{tf::Bool(false), tf::Int64(h.delay), tf::Int64(h.timeout), tf::Int64(h.max_retries)};
  }
  return diags;
}

}  // namespace ze5::provider
