/*
 * Checks Base64 encoding and decoding against fixed pairs, a round trip over all 256 byte values,
 * and malformed inputs that must be refused.
 */
#include "common/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace ze5 {
namespace {

TEST(Base64, EncodesWithAndWithoutPadding) {
  struct Case {
    std::string in, padded, raw;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"\xfb\xff", "+/8=", "+/8"},
      {std::string("\0\0\0", 3), "AAAA", "AAAA"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Base64Encode(c.in), c.padded) << c.raw;
    EXPECT_EQ(Base64Encode(c.in, false), c.raw) << c.raw;
    EXPECT_EQ(Base64Decode(c.padded), c.in) << c.padded;
    // The decoder takes unpadded text as well, without being told.
    EXPECT_EQ(Base64Decode(c.raw), c.in) << c.raw;
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(Base64Decode(Base64Encode(all)), all);
}

TEST(Base64, RefusesWhatIsNotBase64) {
  // "Zh==" and "Zm9" are refused for nonzero leftover bits: "Zg==" and "Zm8" are the accepted
  // spellings of "f" and "fo".
  for (std::string bad : {"Z", "Zg=", "Zh==", "Zm9", "Zm8=Zm8=", "Zm 9v", "Zm9v\n", "Zm-_", "===="}) {
    EXPECT_FALSE(Base64Decode(bad)) << bad;
  }
}

}  // namespace
}  // namespace ze5
