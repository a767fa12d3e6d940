// The load balancer's managed security group. The OVN driver puts only the project's default
// group on the VIP port, which admits no inbound traffic; the resource keeps a group of its
// own ("<name>-lb") with one inbound rule per listener port beside the port's other groups.
// Rules are added, never pruned: the networking service records no author, so a rule written
// here cannot be told from a like rule written by hand.
#include <algorithm>
#include <set>

#include "provider/loadbalancer.h"
#include "provider/rule_key.h"

namespace ze5::provider {
namespace {

const std::string kDescriptionHead = "listener ports for load balancer ";
const std::string kDescriptionTail = " (managed by ZE5)";

std::string GroupName(const loadBalancerModel& m) { return m.name.Get() + "-lb"; }
std::string GroupDescription(const loadBalancerModel& m) { return kDescriptionHead + m.name.Get() + kDescriptionTail; }

// The description this resource writes on a group it made, under any balancer name: a rename of
// the balancer that stopped before the group step leaves the group with the old name in both.
bool DescribesOwnGroup(const std::string& d) {
  return d.size() > kDescriptionHead.size() + kDescriptionTail.size() && d.starts_with(kDescriptionHead) &&
         d.ends_with(kDescriptionTail);
}

std::string LowerASCII(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string UpperASCII(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// "<protocol>/<port>" of an inbound rule that opens a port; none for any other rule.
std::optional<std::string> OpensPort(const client::SecurityGroupRule& r) {
  if (!lbEqualFold(r.Direction, "ingress") || !r.PortRangeMin || !r.PortRangeMax) return std::nullopt;
  return LowerASCII(r.Protocol + "/" + std::to_string(*r.PortRangeMin));
}

// The wanted rules of the listeners, in key order, whose port the group does not open. The
// read and the apply judge a group by this one test, so a plan shows the group out of place
// exactly when the apply has a rule to add to it.
std::vector<client::SecurityGroupRule> MissingRules(const client::SecurityGroup& group,
                                                    const std::vector<loadBalancerListenerModel>& listeners) {
  std::set<std::string> open;
  for (const client::SecurityGroupRule& r : group.Rules)
    if (auto text = OpensPort(r)) open.insert(*text);
  std::vector<client::SecurityGroupRule> out;
  for (const auto& [key, rule] : lbListenerRules(listeners))
    if (!open.contains(*OpensPort(rule))) out.push_back(rule);
  return out;
}

bool Contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

const std::vector<loadBalancerListenerModel>& ListenersOf(const loadBalancerModel& m) {
  static const std::vector<loadBalancerListenerModel> none;
  return m.listeners ? *m.listeners : none;
}

bool HasText(const tf::String& s) { return s.IsKnown() && !s.Get().empty(); }

}  // namespace

bool lbManagesSecurityGroup(const loadBalancerModel& m) {
  return !m.manage_security_group.IsKnown() || m.manage_security_group.Get();
}

std::map<std::string, client::SecurityGroupRule> lbListenerRules(
    const std::vector<loadBalancerListenerModel>& listeners) {
  std::map<std::string, client::SecurityGroupRule> out;
  for (const loadBalancerListenerModel& l : listeners) {
    client::SecurityGroupRule r;
    r.Direction = "ingress";
    r.Ethertype = "IPv4";
    r.Protocol = LowerASCII(l.protocol.Get());
    r.PortRangeMin = l.port.Get();
    r.PortRangeMax = l.port.Get();
    r.RemoteIPPrefix = "0.0.0.0/0";
    out.emplace(apiRuleKey(r), std::move(r));
  }
  return out;
}

std::string lbListenerPortList(const std::vector<loadBalancerListenerModel>& listeners) {
  if (listeners.empty()) return "its listener ports";
  std::vector<std::string> items;
  for (const loadBalancerListenerModel& l : sortedListeners(listeners))
    items.push_back(UpperASCII(l.protocol.Get()) + "/" + std::to_string(l.port.Get()));
  std::string out = items.front();
  for (std::size_t i = 1; i < items.size(); ++i) out += (i + 1 == items.size() ? " and " : ", ") + items[i];
  return out;
}

std::string lbSecurityGroupFailure(const loadBalancerModel& m, const Err& err) {
  const std::string clause = HasText(m.security_group_id)
                                 ? "the security group " + m.security_group_id.Get() +
                                       " exists but does not (yet) open every listener port on the VIP port"
                                 : "no security group was created";
  return err.text() + ". The load balancer " + m.id.Get() + " (VIP " + m.vip_address.Get() +
         ") is built and is NOT rolled back; " + clause + ". Until a security group allowing " +
         lbListenerPortList(ListenersOf(m)) + " is attached to the VIP port " + m.vip_port_id.Get() +
         ", the VIP refuses traffic even though it reads ACTIVE and its members read ONLINE \u2014 that is Octavia "
         "putting the project's default group, which allows no ingress, on the port. State records "
         "manage_security_group = false, so the next plan shows it going false \u2192 true and the next apply "
         "retries this hop IN PLACE \u2014 nothing is destroyed and the VIP does not move. Or finish by hand: "
         "`ze5 network sg create " +
         GroupName(m) + "`, a rule per listener port, then attach it to the port " + m.vip_port_id.Get() + ".";
}

std::string lbSecurityGroupDetachFailure(const loadBalancerModel& m, const Err& err) {
  return err.text() + ". The load balancer " + m.id.Get() + " keeps working and is not touched; the security group " +
         m.security_group_id.Get() + " may still be on its VIP port " + m.vip_port_id.Get() +
         ". State KEEPS manage_security_group = true so the next plan still shows true \u2192 false and the next "
         "apply retries the removal \u2014 without that the diff would vanish and the group would stay for good. "
         "Or finish by hand: detach it from the port and `ze5 network sg delete " +
         m.security_group_id.Get() + "`.";
}

std::string lbSecurityGroupOptOut(const loadBalancerModel& m) {
  std::string ports = lbListenerPortList(ListenersOf(m));
  if (ports == "its listener ports") ports = "any port";
  return "manage_security_group = false, so this resource created and attached nothing. Octavia puts the "
         "project's DEFAULT security group on the VIP port " +
         m.vip_port_id.Get() + " and that group allows no ingress: the load balancer " + m.id.Get() + " (VIP " +
         m.vip_address.Get() + ") will read ACTIVE, its members will read ONLINE, and it will refuse traffic on " +
         ports +
         " until you attach a security group of your own that allows them. security_group_id is null because "
         "this platform manages none. Set manage_security_group = true to have the " +
         Quote(GroupName(m)) + " group built and attached for you.";
}

Status loadBalancerResource::attachSecurityGroup(const Context& ctx, loadBalancerModel& m) const {
  const std::string portID = m.vip_port_id.Get();
  if (portID.empty())
    return Fail("the load balancer reports no VIP port, so there is nothing to attach a security group to");
  const std::string name = GroupName(m);

  std::optional<client::SecurityGroup> group;
  if (HasText(m.security_group_id)) {
    auto got = client_->SecurityGroupGet(ctx, m.security_group_id.Get());
    if (got) {
      group = *got;
    } else if (!IsNotFound(got.error())) {
      return Fail(Err::Wrap(
          "reading the listener security group " + m.security_group_id.Get() + ": " + got.error().text(), got.error()));
    }
  }
  if (group && group->Name != name) {
    if (auto st = client_->SecurityGroupUpdate(ctx, group->ID, name, GroupDescription(m)); !st)
      return Fail(Err::Wrap("renaming the listener security group " + group->ID + " to " + Quote(name) + ": " +
                                st.error().text(),
                            st.error()));
  }
  if (!group) {
    auto left = leftoverSecurityGroup(ctx, m);
    if (!left) return Fail(left.error());
    group = *left;
  }
  if (!group) {
    auto made = client_->SecurityGroupCreate(ctx, name, GroupDescription(m));
    if (!made)
      return Fail(Err::Wrap("creating the listener security group " + Quote(name) + ": " + made.error().text(),
                            made.error()));
    group = *made;
  }
  m.security_group_id = tf::String(group->ID);

  if (auto st = syncSecurityGroupRules(ctx, *group, ListenersOf(m)); !st) return st;

  auto port = client_->PortGet(ctx, portID);
  if (!port)
    return Fail(Err::Wrap("reading the VIP port " + portID + " to attach the security group: " + port.error().text(),
                          port.error()));
  if (Contains(port->SecurityGroups, group->ID)) return {};
  std::vector<std::string> groups = port->SecurityGroups;
  groups.push_back(group->ID);
  if (auto upd = client_->PortUpdateSecurityGroups(ctx, portID, groups); !upd)
    return Fail(Err::Wrap("attaching the security group " + group->ID + " to the VIP port " + portID + ": " +
                              upd.error().text(),
                          upd.error()));
  return {};
}

Result<std::optional<client::SecurityGroup>> loadBalancerResource::leftoverSecurityGroup(
    const Context& ctx, const loadBalancerModel& m) const {
  const std::string name = GroupName(m);
  auto groups = client_->SecurityGroupList(ctx, {{"name", {name}}});
  if (!groups)
    return Fail(Err::Wrap("looking up the listener security group " + Quote(name) + ": " + groups.error().text(),
                          groups.error()));
  std::vector<client::SecurityGroup> ours;
  for (const client::SecurityGroup& g : *groups)
    if (g.Name == name && DescribesOwnGroup(g.Description)) ours.push_back(g);
  if (ours.empty()) return std::nullopt;
  // The groups that live balancers of this name carry are theirs (a replacement made before its
  // predecessor goes builds its own, which outlives the predecessor's).
  auto balancers = client_->LoadBalancerList(ctx, {{"name", {m.name.Get()}}});
  if (!balancers)
    return Fail(Err::Wrap("looking up the load balancers named " + Quote(m.name.Get()) + ": " +
                              balancers.error().text(),
                          balancers.error()));
  std::set<std::string> carried;
  for (const client::LoadBalancer& lb : *balancers) {
    if (lb.VIPPortID.empty() || lbEqualFold(lb.ProvisioningStatus, "DELETED")) continue;
    auto port = client_->PortGet(ctx, lb.VIPPortID);
    if (!port && IsNotFound(port.error())) continue;
    if (!port)
      return Fail(Err::Wrap("reading the VIP port " + lb.VIPPortID + " of the load balancer " + lb.ID + ": " +
                                port.error().text(),
                            port.error()));
    carried.insert(port->SecurityGroups.begin(), port->SecurityGroups.end());
  }
  for (const client::SecurityGroup& g : ours)
    if (!carried.contains(g.ID)) return g;
  return std::nullopt;
}

Status loadBalancerResource::syncSecurityGroupRules(const Context& ctx, const client::SecurityGroup& group,
                                                    const std::vector<loadBalancerListenerModel>& listeners) const {
  for (const client::SecurityGroupRule& rule : MissingRules(group, listeners)) {
    if (auto made = client_->SecurityGroupRuleCreate(ctx, group.ID, rule); !made)
      return Fail(Err::Wrap("opening " + rule.Protocol + "/" + std::to_string(*rule.PortRangeMin) +
                                " on the security group " + group.ID + ": " + made.error().text(),
                            made.error()));
  }
  return {};
}

Status loadBalancerResource::detachSecurityGroup(const Context& ctx, const std::string& vipPortID,
                                                 const std::string& groupID,
                                                 const std::vector<std::string>& acceptedNames) const {
  if (groupID.empty()) return {};
  auto group = client_->SecurityGroupGet(ctx, groupID);
  if (!group) {
    if (IsNotFound(group.error())) return {};
    return Fail(Err::Wrap("reading the security group " + groupID + ": " + group.error().text(), group.error()));
  }
  std::vector<std::string> names;
  for (const std::string& n : acceptedNames)
    if (!n.empty()) names.push_back(n);
  if (!Contains(names, group->Name) && !DescribesOwnGroup(group->Description)) {
    std::string joined;
    for (const std::string& n : names) joined += (joined.empty() ? "" : " or ") + n;
    return Fail("the security group " + groupID + " is named " + Quote(group->Name) +
                ", which is not a name this load balancer derives (" + joined +
                ") \u2014 it was not created here and is not deleted here");
  }
  if (!vipPortID.empty()) {
    auto port = client_->PortGet(ctx, vipPortID);
    if (!port && !IsNotFound(port.error()))
      return Fail(Err::Wrap(
          "reading the VIP port " + vipPortID + " to detach the security group: " + port.error().text(), port.error()));
    if (port && Contains(port->SecurityGroups, groupID)) {
      std::vector<std::string> rest;
      for (const std::string& g : port->SecurityGroups)
        if (g != groupID) rest.push_back(g);
      if (auto upd = client_->PortUpdateSecurityGroups(ctx, vipPortID, rest); !upd)
        return Fail(Err::Wrap("detaching the security group " + groupID + " from the VIP port " + vipPortID + ": " +
                                  upd.error().text(),
                              upd.error()));
    }
  }
  if (auto st = client_->SecurityGroupDelete(ctx, groupID); !st && !IsNotFound(st.error()))
    return Fail(Err::Wrap("deleting the security group " + groupID + " (" + group->Name + "): " + st.error().text(),
                          st.error()));
  return {};
}

Result<bool> loadBalancerResource::securityGroupIsOurs(const Context& ctx, const loadBalancerModel& m) const {
  const std::string groupID = HasText(m.security_group_id) ? m.security_group_id.Get() : "";
  const std::string vipPortID = m.vip_port_id.Get();
  if (groupID.empty()) return false;
  auto group = client_->SecurityGroupGet(ctx, groupID);
  if (!group) return IsNotFound(group.error()) ? Result<bool>(false) : Fail(group.error());
  // The description this resource writes marks a group it made, also one an attach left
  // before the port or one still under the balancer's old name; any other group counts only
  // while it has the derived name and sits on the VIP port.
  if (DescribesOwnGroup(group->Description)) return true;
  if (group->Name != GroupName(m)) return false;
  if (vipPortID.empty()) return false;
  auto port = client_->PortGet(ctx, vipPortID);
  if (!port) return IsNotFound(port.error()) ? Result<bool>(false) : Fail(port.error());
  return Contains(port->SecurityGroups, groupID);
}

tf::Diagnostics loadBalancerResource::applySecurityGroupFacet(const Context& ctx, loadBalancerModel& m) const {
  tf::Diagnostics diags;
  const bool manages = lbManagesSecurityGroup(m);
  const std::string prior = m.security_group_id.IsKnown() ? m.security_group_id.Get() : "";
  m.manage_security_group = tf::Bool(false);
  m.security_group_id = tf::String::Null();
  if (m.vip_port_id.Get().empty() || (!manages && prior.empty())) return diags;

  auto port = client_->PortGet(ctx, m.vip_port_id.Get());
  if (!port) {
    if (!IsNotFound(port.error())) AddCallError(diags, "Error reading the load balancer's VIP port", port.error());
    return diags;
  }
  const bool priorOnPort = !prior.empty() && Contains(port->SecurityGroups, prior);
  std::vector<std::string> candidates;
  if (priorOnPort) candidates.push_back(prior);
  for (const std::string& g : port->SecurityGroups)
    if (g != prior) candidates.push_back(g);

  const std::string name = GroupName(m);
  for (const std::string& id : manages ? candidates : std::vector<std::string>{}) {
    auto group = client_->SecurityGroupGet(ctx, id);
    if (!group) {
      if (IsNotFound(group.error())) continue;
      AddCallError(diags, "Error reading a security group on the load balancer's VIP port", group.error());
      return diags;
    }
    if (group->Name == name) {
      // In place only while it opens every listener port: a rule deleted outside leaves the
      // group tracked but reading false, so the next plan shows the facet switching on and the
      // apply adds the missing rules to this same group.
      m.manage_security_group = tf::Bool(MissingRules(*group, ListenersOf(m)).empty());
      m.security_group_id = tf::String(group->ID);
      return diags;
    }
    // The tracked group under another name (a rename not yet carried to it): it stays tracked,
    // reading false, so that the next attach renames it rather than making a second group.
    if (id == prior) {
      m.security_group_id = tf::String(group->ID);
      return diags;
    }
  }
  // An attach that stopped half-way (state keeps the group's id while manage_security_group
  // reads false), after creating the group or on a group already on the port. The id stays while
  // the group is on the port, or exists under the derived name or with the description written
  // here, so that the next attach completes that group, and an opt-out or a destroy removes it,
  // instead of a second one being made.
  if (!prior.empty() && (!manages || !priorOnPort)) {
    auto group = client_->SecurityGroupGet(ctx, prior);
    if (!group) {
      if (!IsNotFound(group.error()))
        AddCallError(diags, "Error reading the load balancer's security group", group.error());
      return diags;
    }
    if (group->Name == name || priorOnPort || DescribesOwnGroup(group->Description))
      m.security_group_id = tf::String(group->ID);
  }
  return diags;
}

}  // namespace ze5::provider
