// The little URL handling the client needs: splitting a base URL, path-segment escaping.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ze5::client {

struct URLParts {
  std::string scheme;
  std::string hostname;  // without brackets for an IPv6 literal
  std::string port;      // "" when none
};

// Parses scheme://[userinfo@]host[:port][/path][?query][#fragment]; none when it does not have
// that shape (no scheme, no host, a port that is not a number).
std::optional<URLParts> ParseURL(std::string_view url);

// Whether the host is a loopback address or "localhost".
bool IsLoopbackHost(std::string_view hostname);

// Escapes one path segment: "a/b" -> "a%2Fb", " " -> "%20".
std::string PathEscape(std::string_view segment);

}  // namespace ze5::client
