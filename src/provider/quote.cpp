// Texts quoted the way the platform's tooling prints names in its messages (Go's %q).
#include <cstdint>
#include <cstdio>

#include "provider/resource_base.h"

namespace ze5::provider {
namespace {

// The length of the valid UTF-8 sequence at s[i] and its code point, or 0 when invalid.
std::size_t DecodeRune(std::string_view s, std::size_t i, char32_t& r) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  r = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    r = (r << 6) | (b(k) & 0x3F);
  }
  const char32_t min = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
  if (n > 1 && (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF))) return 0;
  return n;
}

// Runes outside ASCII that are not printable (C1 controls and the invisible format characters
// that could hide a difference between two names).
bool Unprintable(char32_t r) {
  return (r >= 0x80 && r <= 0x9F) || r == 0xAD || r == 0x2028 || r == 0x2029 || r == 0xFEFF ||
         (r >= 0x200B && r <= 0x200F);
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  char buf[16];
  for (std::size_t i = 0; i < s.size();) {
    char32_t r = 0;
    const std::size_t n = DecodeRune(s, i, r);
    if (n == 0) {  // a byte that is not UTF-8
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
      out += buf;
      ++i;
      continue;
    }
    if (n == 1) {
      switch (r) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r < 0x20 || r == 0x7F) {
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(r));
            out += buf;
          } else {
            out += static_cast<char>(r);
          }
      }
    } else if (Unprintable(r)) {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
      out += buf;
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
  return out;
}

}  // namespace ze5::provider
