/*
 * Narrows the shared URL parser to absolute URLs with a host, and recognises loopback hosts from
 * the text alone, without a name lookup.
 */
#include "client/url.h"

#include <arpa/inet.h>

#include <string>
#include <utility>

namespace ze5::client {

std::optional<URLParts> ParseAbsoluteURL(std::string_view url) {
  auto p = ParseURL(url);
  if (!p || p->scheme.empty() || !p->has_authority || p->Hostname().empty()) return std::nullopt;
  return std::move(*p);
}

bool IsLoopbackHost(std::string_view hostname) {
  if (hostname == "localhost") return true;
  // inet_pton needs a terminated string, which a string_view does not promise.
  std::string h(hostname);
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

}  // namespace ze5::client
