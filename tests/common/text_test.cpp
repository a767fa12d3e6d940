#include "common/text.h"

#include <gtest/gtest.h>

#include <string>

#include "common/utf8.h"

namespace ze5 {
namespace {

// Expected texts are what Go's strconv.Quote gives for the same bytes.
TEST(Quote, EscapesLikeGoStrconvQuote) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"web", R"("web")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x1b[0m", R"("\x1b[0m")"},
      {"\x7f", R"("\x7f")"},
      {"it's ok", R"("it's ok")"},
      // Bytes that are not UTF-8, one escape per byte.
      {"bad\xff", R"("bad\xff")"},
      {"\x80", R"("\x80")"},                          // stray continuation byte
      {"\xe2\x82", R"("\xe2\x82")"},                  // truncated sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong "/"
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate half
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      // Printable characters stay as they are, whatever their length.
      {"z\xc3\xa9ro", "\"z\xc3\xa9ro\""},
      {"\xe6\x97\xa5\xe6\x9c\xac", "\"\xe6\x97\xa5\xe6\x9c\xac\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // U+1F600
      {"e\xcc\x81", "\"e\xcc\x81\""},                // combining accent
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},          // U+FFFD written out is printable
      // Characters that are not printable: \u below U+10000, \U above.
      {"a\xe2\x80\x8b" "b", R"("a\u200bb")"},  // zero-width space
      {"\xc2\xa0", R"("\u00a0")"},             // no-break space
      {"\xc2\xad", R"("\u00ad")"},             // soft hyphen
      {"\xc2\x85", R"("\u0085")"},             // C1 control
      {"\xe2\x80\xa8", R"("\u2028")"},         // line separator
      {"\xef\xbb\xbf", R"("\ufeff")"},         // byte order mark
      {"\xee\x80\x80", R"("\ue000")"},         // private use
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},  // language tag
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},  // noncharacter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(Quote(c.in), c.out);
  }
}

TEST(IsPrint, FollowsTheUnicodeCategories) {
  struct Case {
    char32_t r;
    bool printable;
  } cases[] = {
      {U' ', true},     {U'~', true},     {0x1F, false},   {0x7F, false},    {0xA0, false},
      {0xA1, true},     {0x301, true},    {0x378, false},  {0x3000, false},  {0x4E00, true},
      {0xD7FF, false},  {0xFFFD, true},   {0xFFFE, false}, {0x1F600, true},  {0x10FFFF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<unsigned>(c.r));
    EXPECT_EQ(IsPrint(c.r), c.printable);
  }
}

TEST(DecodeRune, ReadsValidSequencesAndRefusesTheRest) {
  struct Case {
    std::string in;
    char32_t value;
    std::size_t width;
  } cases[] = {
      {"A", U'A', 1},           {"\xc3\xa9", 0xE9, 2},           {"\xe2\x82\xac", 0x20AC, 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4}, {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
      {"\xc1\xbf", 0, 0},       {"\xe0\x9f\xbf", 0, 0},          {"\xf0\x8f\xbf\xbf", 0, 0},
      {"\xed\xbf\xbf", 0, 0},   {"\xf5\x80\x80\x80", 0, 0},      {"\xc3", 0, 0},
      {"\xc3(", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Quote(c.in));
    const Rune r = DecodeRune(c.in, 0);
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(Utf8SequenceLength(c.in, 0), c.width);
    if (c.width != 0) {
      EXPECT_EQ(static_cast<unsigned>(r.value), static_cast<unsigned>(c.value));
    }
  }
}

TEST(TrimSpace, TrimsASCIIWhiteSpaceOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  a b  ", "a b"},
      {"\r\nvalue\r\n", "value"},
      {"x", "x"},
      {"\xc2\xa0x\xc2\xa0", "\xc2\xa0x\xc2\xa0"},  // a no-break space is not ASCII white space
      {std::string("\0x", 2), std::string("\0x", 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Quote(c.in));
    EXPECT_EQ(TrimSpace(c.in), c.out);
  }
}

TEST(ToLower, ChangesASCIILettersOnly) {
  EXPECT_EQ(ToLower(""), "");
  EXPECT_EQ(ToLower("MiXeD-123_@[`{"), "mixed-123_@[`{");
  EXPECT_EQ(ToLower("\xc3\x89" "COLE"), "\xc3\x89" "cole");  // "É" keeps its bytes
  EXPECT_EQ(ToLower("\xff\x80Z"), "\xff\x80z");
}

TEST(EqualFold, IgnoresASCIICaseOnly) {
  struct Case {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"", "", true},
      {"Content-Type", "content-TYPE", true},
      {"ERROR", "error", true},
      {"error", "errors", false},
      {"errors", "error", false},
      {"@", "`", false},  // 0x40 and 0x60 differ by the case bit but are not letters
      {"[", "{", false},
      {"\xc3\x89", "\xc3\xa9", false},  // "É" and "é": not ASCII
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " | " + c.b);
    EXPECT_EQ(EqualFold(c.a, c.b), c.equal);
    EXPECT_EQ(EqualFold(c.b, c.a), c.equal);
  }
}

TEST(QuoteBounded, QuotesShortTextsWholeAndLongOnesAsAPrefixWithTheirLength) {
  EXPECT_EQ(QuoteBounded("web", 8), R"("web")");
  EXPECT_EQ(QuoteBounded("12345678", 8), R"("12345678")");
  EXPECT_EQ(QuoteBounded("123456789", 8), R"("12345678"... (9 bytes in all))");
  // The cut never splits a character: "é" is two bytes and does not fit after "1234567".
  EXPECT_EQ(QuoteBounded("1234567\xc3\xa9", 8), R"("1234567"... (9 bytes in all))");
  // A byte that is not UTF-8 counts as a character of its own.
  EXPECT_EQ(QuoteBounded("1234567\xff\xff", 8), R"("1234567\xff"... (9 bytes in all))");
  const std::string huge(10'000'000, 'a');
  const std::string q = QuoteBounded(huge);
  EXPECT_LT(q.size(), 1024u);
  EXPECT_NE(q.find("(10000000 bytes in all)"), std::string::npos);
}

}  // namespace
}  // namespace ze5
