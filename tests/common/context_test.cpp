#include "common/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace ze5 {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundNeverEnds) {
  Context ctx;
  EXPECT_FALSE(ctx.Done());
  EXPECT_FALSE(ctx.Error());
  EXPECT_FALSE(ctx.Deadline().has_value());
  EXPECT_FALSE(ctx.Sleep(1ms));
}

TEST(Context, CancelEndsChildrenAndWakesSleepers) {
  auto [parent, cancel] = Context().WithCancel();
  auto [child, child_cancel] = parent.WithCancel();
  auto start = Context::Clock::now();
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  Err e = child.Sleep(10s);
  t.join();
  EXPECT_LT(Context::Clock::now() - start, 2s);
  EXPECT_TRUE(e.Is(Canceled()));
  EXPECT_EQ(e.text(), "context canceled");
  EXPECT_TRUE(parent.Done());
  // A child made after the parent ended is born ended.
  auto [late, late_cancel] = parent.WithCancel();
  EXPECT_TRUE(late.Done());
  // Cancelling a child leaves the parent alone.
  auto [p2, c2] = Context().WithCancel();
  auto [ch2, cc2] = p2.WithCancel();
  cc2();
  EXPECT_TRUE(ch2.Done());
  EXPECT_FALSE(p2.Done());
}

TEST(Context, DeadlineTakesTheEarlierOfParentAndChild) {
  auto [parent, pc] = Context().WithTimeout(30ms);
  auto [child, cc] = parent.WithTimeout(10s);
  ASSERT_TRUE(child.Deadline().has_value());
  EXPECT_EQ(*child.Deadline(), *parent.Deadline());
  Err e = child.Sleep(10s);
  EXPECT_TRUE(e.Is(DeadlineExceeded()));
  EXPECT_EQ(e.text(), "context deadline exceeded");
}

TEST(Context, ProbeEndsTheContext) {
  std::atomic<bool> gone{false};
  Context ctx = Context().WithCancelProbe([&] { return gone.load(); });
  auto [child, cancel] = ctx.WithCancel();
  EXPECT_FALSE(child.Done());
  std::thread t([&] {
    std::this_thread::sleep_for(30ms);
    gone = true;
  });
  auto start = Context::Clock::now();
  Err e = child.Sleep(10s);
  t.join();
  EXPECT_LT(Context::Clock::now() - start, 2s);
  EXPECT_TRUE(e.Is(Canceled()));
}

TEST(Context, ValuesAreFoundThroughAncestorsAndShadowed) {
  Context a = Context().WithValue("k", std::string("one"));
  auto [b, cancel] = a.WithCancel();
  Context c = b.WithValue("k", std::string("two")).WithValue("n", 5);
  ASSERT_NE(b.ValueAs<std::string>("k"), nullptr);
  EXPECT_EQ(*b.ValueAs<std::string>("k"), "one");
  EXPECT_EQ(*c.ValueAs<std::string>("k"), "two");
  EXPECT_EQ(*c.ValueAs<int>("n"), 5);
  EXPECT_EQ(c.ValueAs<std::string>("n"), nullptr);  // wrong type
  EXPECT_EQ(a.Value("n"), nullptr);
}

}  // namespace
}  // namespace ze5
