// URL handling of the request pipeline: the URL parser and the two escapes (query component, path
// segment) are the shared ones of src/common; reading and writing query strings is the SDK's own.
#pragma once

#include <string>
#include <string_view>

#include "common/url.h"
#include "sdk/runtime/params.h"

namespace ze5api {

using ze5::ParseURL;
using ze5::PathEscape;
using ze5::QueryEscape;
using ze5::URLParts;

// Reads a query string; pairs that cannot be read (bad escapes, ";" in a key) are dropped.
QueryValues ParseQuery(std::string_view raw);
// Keys in ascending byte order, each key's values in order, "k=v" joined by "&".
std::string EncodeQuery(const QueryValues& values);
// Turns "%5B" and "%5D" back into "[" and "]" in the key part of every pair.
std::string UnescapeQueryKeys(std::string_view encoded);

}  // namespace ze5api
