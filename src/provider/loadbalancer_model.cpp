// The load balancer's model helpers: effective health-monitor settings and their bounds, the
// listener and member keys with their sort orders, and the copy of the balancer's own fields.
#include <arpa/inet.h>

#include <algorithm>

#include "provider/loadbalancer.h"

namespace ze5::provider {

// The names and order match the fields that applyOctaviaTree fills when it builds a
// loadBalancerHealthMonitorModel by position: enabled, delay, timeout, max_retries. Change both
// together.
const std::vector<std::pair<std::string, tf::Type>> lbHealthMonitorAttrTypes = {
    {"enabled", tf::Type::Bool()},
    {"delay", tf::Type::Number()},
    {"timeout", tf::Type::Number()},
    {"max_retries", tf::Type::Number()},
};

// Starts from the defaults lbHealth carries and overrides them field by field, so a block that
// sets only delay keeps the default timeout and max_retries. An absent block yields the defaults
// unchanged.
lbHealth lbHealthConfig(const std::optional<loadBalancerHealthMonitorModel>& hm) {
  lbHealth out;
  if (!hm) return out;
  if (hm->enabled.IsKnown()) out.enabled = hm->enabled.Get();
  if (hm->delay.IsKnown()) out.delay = hm->delay.Get();
  if (hm->timeout.IsKnown()) out.timeout = hm->timeout.Get();
  if (hm->max_retries.IsKnown()) out.max_retries = hm->max_retries.Get();
  return out;
}

// Checks the effective values, defaults included, and returns the first problem found; the empty
// string means no problem. A disabled monitor passes with any numbers, since none is created from
// them.
std::string lbHealthError(const std::optional<loadBalancerHealthMonitorModel>& hm) {
  const lbHealth h = lbHealthConfig(hm);
  if (!h.enabled) return "";
  if (h.delay < 1) return "health_monitor.delay must be at least 1 second";
  if (h.timeout < 1) return "health_monitor.timeout must be at least 1 second";
  if (h.max_retries < 1 || h.max_retries > 10)
    return "health_monitor.max_retries must be within 1-10 \u2014 Octavia's own bound";
  return "";
}

// The protocol is taken as written: "TCP" with 443 gives "TCP|443", while "tcp" gives a different
// key. Callers that want the letters' case ignored must compare with lbEqualFold.
std::string lbListenerKey(std::string_view protocol, std::int64_t port) {
  return std::string(protocol) + "|" + std::to_string(port);
}

std::string lbMemberKey(std::string_view address, std::int64_t port) {
  return std::string(address) + "|" + std::to_string(port);
}

std::vector<loadBalancerListenerModel> sortedListeners(const std::vector<loadBalancerListenerModel>& in) {
  std::vector<loadBalancerListenerModel> out = in;
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    // The order is that of the key text, not of the port number: "TCP|443" comes before "TCP|80"
    // because '4' sorts before '8'.
    return lbListenerKey(a.protocol.Get(), a.port.Get()) < lbListenerKey(b.protocol.Get(), b.port.Get());
  });
  return out;
}

std::vector<loadBalancerMemberModel> sortedMembers(const std::vector<loadBalancerMemberModel>& in) {
  std::vector<loadBalancerMemberModel> out = in;
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return lbMemberKey(a.address.Get(), a.port.Get()) < lbMemberKey(b.address.Get(), b.port.Get());
  });
  return out;
}

void applyLoadBalancerObject(loadBalancerModel& m, const client::LoadBalancer& lb) {
  m.name = tf::String(lb.Name);
  // An explicitly empty description stays empty; otherwise the platform's "none" is null.
  const bool configuredEmpty = m.description.IsKnown() && m.description.Get().empty();
  m.description = !lb.Description.empty() ? tf::String(lb.Description)
                  : configuredEmpty       ? tf::String("")
                                          : tf::String::Null();
  // An empty subnet in the answer keeps the value the model already holds, whereas the fields
  // below are overwritten even with empty text.
  if (!lb.VIPSubnetID.empty()) m.vip_subnet_id = tf::String(lb.VIPSubnetID);
  m.vip_address = tf::String(lb.VIPAddress);
  m.vip_port_id = tf::String(lb.VIPPortID);
  m.provisioning_status = tf::String(lb.ProvisioningStatus);
  m.operating_status = tf::String(lb.OperatingStatus);
}

// Gives different spellings of one address the same text by parsing to bytes and printing them
// again: "2001:DB8:0::1" becomes "2001:db8::1". Text that parses as neither family comes back
// unchanged.
std::string lbSameAddress(const std::string& address) {
  unsigned char bytes[16];
  char text[INET6_ADDRSTRLEN];
  // inet_pton stops at the first NUL, so without this check text with a NUL after a valid address
  // would be taken for that address.
  if (address.find('\0') != std::string::npos) return address;
  for (int family : {AF_INET, AF_INET6})
    if (inet_pton(family, address.c_str(), bytes) == 1 && inet_ntop(family, bytes, text, sizeof text)) return text;
  return address;
}

bool lbEqualFold(std::string_view a, std::string_view b) {
  // Equal lengths are what keep b[i] in range in the loop below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace ze5::provider
