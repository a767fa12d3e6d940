/*
 * Checks that an Err keeps its cause and typed payload through two wraps, and that a Result holds
 * either a value or an error.
 */
#include "common/result.h"

#include <gtest/gtest.h>

namespace ze5 {
namespace {

struct Coded {
  int status;
};

TEST(Err, WrapKeepsCauseAndPayload) {
  Err base = Err::With("not found (HTTP 404)", Coded{404});
  // The caller builds the whole text, cause included; Wrap only links the cause.
  Err wrapped = Err::Wrap("decode server: " + base.text(), base);
  Err outer = Err::Wrap("outer: " + wrapped.text(), wrapped);
  EXPECT_EQ(outer.text(), "outer: decode server: not found (HTTP 404)");
  ASSERT_NE(outer.As<Coded>(), nullptr);
  EXPECT_EQ(outer.As<Coded>()->status, 404);
  EXPECT_TRUE(outer.Is(base));
  // Is looks from a wrapper towards its causes, never the other way.
  EXPECT_FALSE(base.Is(outer));
  EXPECT_EQ(Err("plain").As<Coded>(), nullptr);
  EXPECT_FALSE(Err());
  EXPECT_TRUE(Err("x"));
}

TEST(Err, ResultCarriesValueOrError) {
  Result<int> ok = 3;
  Result<int> bad = Fail("boom");
  EXPECT_EQ(*ok, 3);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "boom");
}

}  // namespace
}  // namespace ze5
