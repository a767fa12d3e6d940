/*
 * Converts between raw query strings and a map from each key to its decoded values. ParseQuery
 * decodes and EncodeQuery escapes, while UnescapeQueryKeys edits text that is already encoded, so
 * it belongs after EncodeQuery.
 */
#include "sdk/runtime/url.h"

#include <utility>

namespace ze5api {

QueryValues ParseQuery(std::string_view raw) {
  QueryValues out;
  while (!raw.empty()) {
    std::string_view pair = raw.substr(0, raw.find('&'));
    // With no "&" left the pair is the whole rest, so raw becomes empty and the loop ends.
    raw = pair.size() == raw.size() ? std::string_view() : raw.substr(pair.size() + 1);
    if (pair.empty()) continue;
    // This runs before decoding, so a literal ";" in key or value drops the pair, while an escaped
    // one passes.
    if (pair.find(';') != std::string_view::npos) continue;
    std::string_view k = pair, v;
    // Only the first "=" splits: "a=b=c" gives the value "b=c", and a bare "a" gets an empty
    // value.
    if (auto eq = pair.find('='); eq != std::string_view::npos) {
      k = pair.substr(0, eq);
      v = pair.substr(eq + 1);
    }
    auto key = ze5::QueryUnescape(k);
    auto value = ze5::QueryUnescape(v);
    if (!key || !value) continue;
    out[*key].push_back(std::move(*value));
  }
  return out;
}

std::string EncodeQuery(const QueryValues& values) {
  std::string out;
  for (const auto& [k, vs] : values) {  // std::map: ascending byte order
    const std::string key = QueryEscape(k);
    for (const auto& v : vs) {
      if (!out.empty()) out += '&';
      out += key + "=" + QueryEscape(v);
    }
  }
  return out;
}

std::string UnescapeQueryKeys(std::string_view encoded) {
  std::string out;
  std::size_t start = 0;
  while (start <= encoded.size()) {
    auto amp = encoded.find('&', start);
    std::string_view pair = encoded.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    const auto eq = pair.find('=');
    std::string key(pair.substr(0, eq));
    for (std::size_t p; (p = key.find("%5B")) != std::string::npos;) key.replace(p, 3, "[");
    for (std::size_t p; (p = key.find("%5D")) != std::string::npos;) key.replace(p, 3, "]");
    out += key;
    // The value is copied from its "=" on, still escaped.
    if (eq != std::string_view::npos) out += pair.substr(eq);
    if (amp == std::string_view::npos) break;
    out += '&';
    start = amp + 1;
  }
  return out;
}

}  // namespace ze5api
