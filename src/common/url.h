// URLs as Go's net/url reads and writes them: parsing (with its error texts), the query-component
// and path-segment escapes, and query-component unescaping.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace ze5 {

struct URLParts {
  std::string scheme;                   // lower case
  bool has_authority = false;           // "//" followed the scheme
  std::optional<std::string> userinfo;  // before "@" in the authority, as written
  std::string host;                     // host[:port], brackets of an IPv6 literal kept
  std::string path;                     // as written: escapes are kept
  std::string raw_query;
  std::string fragment;
  bool has_fragment = false;

  // The host without port and brackets ("::1" for "[::1]:8443").
  std::string Hostname() const;
  // The port's digits, "" when none.
  std::string Port() const;
  std::string String() const;
};

// Parses an absolute or relative URL. Fails, worded as Go's url.Parse, on control characters, a
// bad percent escape, a missing scheme before ":", a non-numeric port, an unclosed "[" or a
// relative path whose first segment holds ":".
Result<URLParts> ParseURL(std::string_view text);

// Query component escape: letters, digits and "-_.~" stay, a blank becomes "+", every other byte
// "%XX" (upper-case hexadecimal).
std::string QueryEscape(std::string_view s);
// Path segment escape: letters, digits and "-_.~$&+:=@" stay, every other byte (among them "/",
// "?", "%", the blank and each byte of a non-ASCII character) "%XX".
std::string PathEscape(std::string_view s);
// Reverses QueryEscape ("+" is a blank); none on a malformed "%" escape.
std::optional<std::string> QueryUnescape(std::string_view s);

}  // namespace ze5
