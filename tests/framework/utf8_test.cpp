/*
 * Runs tf::ValidUTF8 over a table of inputs and checks that valid text passes through unchanged
 * while broken bytes are replaced.
 */
#include <gtest/gtest.h>

#include "framework/utf8.h"

namespace {

TEST(ValidUTF8, RepairsOnlyWhatIsBroken) {
  struct Case {
    const char* name;
    std::string in, want;
  };
  // This is U+FFFD in UTF-8. The table expects one per broken byte, not one per broken character:
  // a three-byte character cut to two bytes gives two.
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"ascii", "plain text", "plain text"},
      {"valid multibyte", "grüße ✓ 😀", "grüße ✓ 😀"},
      {"character cut at the end", "abc\xE2\x9C", "abc" + r + r},
      {"lone continuation byte", "a\x80" "b", "a" + r + "b"},
      {"overlong slash", "\xC0\xAF", r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"latin-1 byte", "caf\xE9", "caf" + r},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tf::ValidUTF8(c.in), c.want);
  }
}

}  // namespace
