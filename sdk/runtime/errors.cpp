/*
 * Trims white space by moving two indexes inward; blank input makes them meet, giving an empty
 * string.
 */
#include "sdk/runtime/errors.h"

#include <cctype>

namespace ze5api {

std::string TrimSpace(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

}  // namespace ze5api
