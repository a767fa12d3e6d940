#include "common/text.h"

#include <algorithm>
#include <cstdint>

#include "common/utf8.h"

namespace ze5 {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SpaceASCII(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// "\x", "\u" or "\U" followed by `digits` lower-case hexadecimal digits of v.
void AppendEscape(std::string& out, char kind, std::uint32_t v, int digits) {
  out += '\\';
  out += kind;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kLowerHex[(v >> shift) & 0xF];
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const Rune r = DecodeRune(s, i);
    if (r.width == 0) {  // a byte that is not UTF-8
      AppendEscape(out, 'x', static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    switch (r.value) {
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
        if (IsPrint(r.value)) {
          out.append(s.substr(i, r.width));
        } else if (r.value < 0x20 || r.value == 0x7F) {
          AppendEscape(out, 'x', r.value, 2);
        } else if (r.value < 0x10000) {
          AppendEscape(out, 'u', r.value, 4);
        } else {
          AppendEscape(out, 'U', r.value, 8);
        }
    }
    i += r.width;
  }
  out += '"';
  return out;
}

namespace {

// The length of the longest prefix of `s` of at most `max_bytes` bytes that does not end inside a
// UTF-8 sequence (a byte that is not UTF-8 counts as a character of its own).
std::size_t WholePrefix(std::string_view s, std::size_t max_bytes) {
  std::size_t i = 0;
  while (i < s.size()) {
    const Rune r = DecodeRune(s, i);
    const std::size_t w = r.width == 0 ? 1 : r.width;
    if (i + w > max_bytes) break;
    i += w;
  }
  return i;
}

}  // namespace

std::string QuoteBounded(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return Quote(s);
  return Quote(s.substr(0, WholePrefix(s, max_bytes))) + "... (" + std::to_string(s.size()) + " bytes in all)";
}

std::string TrimSpace(std::string_view s) {
  while (!s.empty() && SpaceASCII(s.front())) s.remove_prefix(1);
  while (!s.empty() && SpaceASCII(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), LowerASCII);
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return LowerASCII(x) == LowerASCII(y); });
}

}  // namespace ze5
