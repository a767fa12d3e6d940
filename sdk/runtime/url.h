// URL handling of the request pipeline: parsing the operation's URL text, the two escapes
// (query component, path segment), and reading and writing query strings.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "sdk/runtime/params.h"

namespace ze5api {

struct URLParts {
  std::string scheme;
  bool has_authority = false;  // "//" followed
  std::string host;            // host[:port], userinfo included
  std::string path;            // as written: escapes are kept
  std::string raw_query;
  std::string fragment;
  bool has_fragment = false;

  std::string String() const;
};

// Parses an absolute or relative URL. Fails on control characters, a bad percent escape, a
// missing scheme before ":" or a non-numeric port.
ze5::Result<URLParts> ParseURL(std::string_view text);

// Query component escape: letters, digits and "-_.~" stay, a blank becomes "+", every other byte
// "%XX" (upper-case hexadecimal).
std::string QueryEscape(std::string_view s);
// Path segment escape: letters, digits and "-_.~$&+:=@" stay, every other byte (among them "/",
// "?", "%", the blank and each byte of a non-ASCII character) "%XX".
std::string PathEscape(std::string_view s);

// Reads a query string; pairs that cannot be read (bad escapes, ";" in a key) are dropped.
QueryValues ParseQuery(std::string_view raw);
// Keys in ascending byte order, each key's values in order, "k=v" joined by "&".
std::string EncodeQuery(const QueryValues& values);
// Turns "%5B" and "%5D" back into "[" and "]" in the key part of every pair.
std::string UnescapeQueryKeys(std::string_view encoded);

}  // namespace ze5api
