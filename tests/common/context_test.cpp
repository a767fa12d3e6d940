#include "common/context.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <thread>
#include <vector>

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

// Voluntary context switches of the calling thread so far: each wake-up from a sleep is one.
long OwnWakeups() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_nvcsw;
}

TEST(Context, ProbeIsAskedAtABoundedRateHoweverOftenDoneIsCalled) {
  std::atomic<int> asked{0};
  Context ctx = Context().WithCancelProbe([&] {
    ++asked;
    return false;
  });
  auto [child, cancel] = ctx.WithCancel();
  const auto start = Context::Clock::now();
  for (int i = 0; i < 200000; ++i) ASSERT_FALSE(child.Done());
  const auto spent = Context::Clock::now() - start;
  EXPECT_GE(asked.load(), 1);
  EXPECT_LE(asked.load(), spent / Context::kProbeEvery + 1);
}

// A sleeper wakes for its own end or a cancel, not on a beat: on a context no probe serves, a
// long sleep is one wake-up; on probed contexts, the sleepers share one beat of kSharedProbeEvery.
TEST(Context, SleepsHaveNoPeriodicWakeups) {
  auto [stop, cancel] = Context().WithCancel();
  long before = OwnWakeups();
  EXPECT_FALSE(stop.Sleep(300ms));
  EXPECT_LE(OwnWakeups() - before, 2);

  // Eight sleepers on eight probed contexts: every probe is asked about once per shared beat,
  // and the wake-ups of all of them together stay near one per beat.
  constexpr int kSleepers = 8;
  constexpr auto kFor = 3 * Context::kSharedProbeEvery;
  std::atomic<int> asked{0};
  std::atomic<long> wakeups{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kSleepers; ++i) {
    threads.emplace_back([&] {
      Context call = Context().WithCancelProbe([&] {
        ++asked;
        return false;
      });
      Context op = stop.JoinedWith(call);
      long mine = OwnWakeups();
      EXPECT_FALSE(op.Sleep(kFor));
      wakeups += OwnWakeups() - mine;
    });
  }
  for (auto& t : threads) t.join();
  const long beats = kFor / Context::kSharedProbeEvery;
  EXPECT_LE(asked.load(), kSleepers * (beats + 3));
  EXPECT_LE(wakeups.load(), beats + 4 * kSleepers);
}

TEST(Context, AFiringProbeEndsEverySleeperOnIt) {
  std::atomic<bool> gone{false};
  Context call = Context().WithCancelProbe([&] { return gone.load(); });
  auto [stop, cancel] = Context().WithCancel();
  std::vector<std::thread> threads;
  std::atomic<int> ended{0};
  const auto start = Context::Clock::now();
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      Err e = stop.JoinedWith(call).Sleep(10s);
      if (e.Is(Canceled())) ++ended;
    });
  }
  std::this_thread::sleep_for(50ms);
  gone = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(ended.load(), 4);
  EXPECT_LT(Context::Clock::now() - start, 2s);
}

TEST(Context, JoinedEndsWithEitherAndKeepsItsOwnValues) {
  auto [stop, stop_cancel] = Context().WithCancel();
  auto [call, call_cancel] = Context().WithValue("k", 1).WithCancel();
  Context op = stop.WithValue("k", 2).JoinedWith(call);
  EXPECT_EQ(*op.ValueAs<int>("k"), 2);
  std::thread t([c = call_cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  const auto start = Context::Clock::now();
  EXPECT_TRUE(op.Sleep(10s).Is(Canceled()));
  t.join();
  EXPECT_LT(Context::Clock::now() - start, 2s);
  EXPECT_FALSE(stop.Done());

  // The other way round, and with a deadline that only the joined one has.
  auto [call2, c2] = Context().WithTimeout(30ms);
  Context op2 = stop.JoinedWith(call2);
  ASSERT_TRUE(op2.Deadline().has_value());
  EXPECT_TRUE(op2.Sleep(10s).Is(DeadlineExceeded()));
  Context op3 = stop.JoinedWith(Context());
  stop_cancel();
  EXPECT_TRUE(op3.Done());
  // Joined with one that has already ended: born ended.
  EXPECT_TRUE(Context().JoinedWith(op3).Done());
}

TEST(Context, OnDoneRunsOnceOnCancelAndNotAfterItsWatchIsGone) {
  auto [ctx, cancel] = Context().WithCancel();
  auto [child, child_cancel] = ctx.WithCancel();
  int fired = 0, dropped = 0;
  Context::Watch w = child.OnDone([&] { ++fired; });
  { Context::Watch gone = child.OnDone([&] { ++dropped; }); }
  cancel();
  cancel();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(dropped, 0);
  int late = 0;
  Context::Watch after = child.OnDone([&] { ++late; });  // already ended: runs at once
  EXPECT_EQ(late, 1);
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
