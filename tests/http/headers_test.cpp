/*
 * Checks that header names match without regard to case when fields are read, replaced or deleted,
 * and that fields keep their order.
 */
#include <gtest/gtest.h>

#include "http/http.h"

namespace ze5::http {
namespace {

TEST(Headers, NamesCompareWithoutCaseAndSetReplacesEveryField) {
  Headers h;
  h.Add("Accept", "a");
  h.Add("X-Other", "o");
  h.Add("accept", "b");
  EXPECT_EQ(h.Get("ACCEPT"), "a");
  EXPECT_EQ(h.Values("accept"), (std::vector<std::string>{"a", "b"}));

  // Both accept fields collapse into one, so three fields become two.
  h.Set("ACCEPT", "c");
  EXPECT_EQ(h.Values("Accept"), (std::vector<std::string>{"c"}));
  ASSERT_EQ(h.Fields().size(), 2u);
  EXPECT_EQ(h.Fields()[0].first, "ACCEPT");  // keeps the first field's place
  EXPECT_EQ(h.Fields()[1].first, "X-Other");

  h.Del("x-other");
  EXPECT_FALSE(h.Has("X-Other"));
  EXPECT_EQ(h.Get("X-Other"), "");
  EXPECT_TRUE(h.Has("accept"));
}

}  // namespace
}  // namespace ze5::http
