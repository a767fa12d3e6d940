// The little URL handling the client adds to the shared one (common/url.h): absolute URLs and
// loopback hosts. Path segments are escaped with PathEscape: "a/b" -> "a%2Fb", " " -> "%20".
#pragma once

#include <optional>
#include <string_view>

#include "common/url.h"

namespace ze5::client {

using ze5::PathEscape;

// Parses scheme://[userinfo@]host[:port][/path][?query][#fragment]; none when the text does not
// parse or is not of that shape (no scheme, no host).
std::optional<URLParts> ParseAbsoluteURL(std::string_view url);

// Whether the host is a loopback address or "localhost".
bool IsLoopbackHost(std::string_view hostname);

}  // namespace ze5::client
