/*
 * Checks and decodes one UTF-8 sequence at a time and looks code points up in a table of printable
 * ranges. DecodeRune leaves all validation to Utf8SequenceLength and only gathers bits once the
 * length is known to be valid.
 */
#include "common/utf8.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace ze5 {

namespace {

struct Range {
  std::uint32_t lo, hi;
};

// Must stay sorted and free of overlaps, because IsPrint searches it by halving.
constexpr Range kPrintable[] = {
#include "common/printable.inc"
};

}  // namespace

// Needs i < s.size(), as the first byte is read without a check.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const std::size_t left = s.size() - i;
  // Tests the bound before reading, so a truncated sequence yields 0.
  const auto cont = [&](std::size_t k) { return k < left && (b(k) & 0xC0) == 0x80; };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

Rune DecodeRune(std::string_view s, std::size_t i) {
  const std::size_t n = Utf8SequenceLength(s, i);
  if (n == 0) return {};
  const auto c = static_cast<unsigned char>(s[i]);
  char32_t r = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes 3 * 64 + 0x29 = 0xE9.
  for (std::size_t k = 1; k < n; ++k) r = (r << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {r, n};
}

bool IsPrint(char32_t r) {
  // The first range whose upper end is not below r holds it, if any does.
  const auto* it = std::lower_bound(std::begin(kPrintable), std::end(kPrintable), r,
                                    [](const Range& range, char32_t v) { return range.hi < v; });
  // A value in the gap between two ranges finds the later one, whose `lo` is above it.
  return it != std::end(kPrintable) && it->lo <= r;
}

}  // namespace ze5
