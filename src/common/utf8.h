// UTF-8 decoding, written once for every text that is checked, repaired or quoted.
#pragma once

#include <cstddef>
#include <string_view>

namespace ze5 {

// The length (1 to 4) of the valid UTF-8 sequence that starts at s[i], or 0 where none does:
// a stray continuation byte, a truncated sequence, an overlong form, a surrogate or a code point
// above U+10FFFF (Unicode's definition, which Go's utf8.DecodeRune follows).
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i);

struct Rune {
  char32_t value = 0;
  std::size_t width = 0;  // 0: s[i] starts no valid sequence
};
// The character at s[i] (i < s.size()).
Rune DecodeRune(std::string_view s, std::size_t i);

// Whether Go's strconv.IsPrint holds: a letter, mark, number, punctuation, symbol or the ASCII
// space. Other spaces (U+00A0), controls, format characters (U+200B, U+FEFF), private-use and
// unassigned code points are not printable.
bool IsPrint(char32_t r);

}  // namespace ze5
