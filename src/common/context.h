// A request's context: cancellation, an optional deadline and keyed values, passed first to
// every operation that may block. Copies are cheap and share the same state; derived contexts
// end when their parent ends.
//
// What ends a context reaches its sleepers in one of two ways. A cancel (StopProvider, a cancel
// function, the end of a parent or of a joined context) wakes them at once through their
// condition variable. A probe (a cancelled gRPC call, which nothing signals) is asked at a
// bounded rate: Done() asks a probe at most once every kProbeEvery, whoever calls it, and of all
// the threads asleep on probed contexts only one (taking turns) wakes every kSharedProbeEvery to
// ask every probe they depend on; the others sleep until their own time or a cancel.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"

namespace ze5 {

// The two errors a context ends with. Compare with Err::Is.
const Err& Canceled();          // "context canceled"
const Err& DeadlineExceeded();  // "context deadline exceeded"

class Context {
 public:
  using Clock = std::chrono::steady_clock;
  using CancelFunc = std::function<void()>;
  struct State;  // shared cancellation state (context.cpp)

  // A probe is asked at most this often, however often Done() is called.
  static constexpr auto kProbeEvery = std::chrono::milliseconds(20);
  // How often the one sleeper on duty asks the probes on behalf of all sleepers. A probe only
  // finds a call the host gave up on (its Ctrl-C comes as StopProvider, a cancel, which wakes
  // every sleeper at once), and asking gRPC whether a call was cancelled polls its completion
  // queue, about 20 µs of CPU each time: at 100 ms, sixteen servers waiting cost 0.27 ms of CPU
  // per server and second, at 250 ms 0.19, at 500 ms 0.125.
  static constexpr auto kSharedProbeEvery = std::chrono::milliseconds(500);

  // The background context: never ends, holds no values.
  Context();
  static Context Background() { return Context(); }

  // A child that ends when `cancel` is called or the parent ends.
  std::pair<Context, CancelFunc> WithCancel() const;
  // A child that also ends at `deadline` (or the parent's, whichever is earlier).
  std::pair<Context, CancelFunc> WithDeadline(Clock::time_point deadline) const;
  std::pair<Context, CancelFunc> WithTimeout(Clock::duration timeout) const {
    return WithDeadline(Clock::now() + timeout);
  }
  // A child that also ends once `probe` returns true (asked at a bounded rate; for an RPC whose
  // peer went away, where no callback tells us). The probe must be cheap, thread-safe and must
  // not block; it is never asked after the child and every context made from it are gone.
  Context WithCancelProbe(std::function<bool()> probe) const;
  // A child that also ends when `other` ends (with other's error), without asking anything: a
  // cancel of either reaches it at once. Values come from this context only; the deadline is
  // the earlier of the two.
  Context JoinedWith(const Context& other) const;
  // A child carrying `value` under `key`; lookups walk up to the root.
  Context WithValue(std::string key, std::any value) const;

  // Whether the context has ended; Error() then says why (an empty Err while it runs).
  bool Done() const;
  Err Error() const;
  std::optional<Clock::time_point> Deadline() const;

  // Sleeps for `d` or until the context ends; returns the context's error when it ended first.
  // No timed wake-ups besides its own end (and, in turns with other sleepers, the shared probe).
  Err Sleep(Clock::duration d) const;

  // Registers `fn` to run once when the context is cancelled (at once, on this thread, when it
  // already has ended). It runs on the thread that cancels, outside the context's locks; keep it
  // short and non-blocking (such as waking a poll). A deadline passing is not a cancel: it is
  // noticed by whoever looks (Done(), Sleep()). Destroying the Watch unregisters `fn` and waits
  // for a run of it under way, so `fn` must not destroy its own Watch.
  class Watch {
   public:
    Watch() = default;
    Watch(Watch&& other) noexcept : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}
    Watch& operator=(Watch&& other) noexcept;
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch() { Reset(); }
    void Reset();

   private:
    friend class Context;
    std::shared_ptr<State> state_;
    std::uint64_t id_ = 0;
  };
  [[nodiscard]] Watch OnDone(std::function<void()> fn) const;

  // The value stored under `key` by this context or an ancestor, or nullptr.
  const std::any* Value(std::string_view key) const;
  template <class T>
  const T* ValueAs(std::string_view key) const {
    const std::any* v = Value(key);
    return v ? std::any_cast<T>(v) : nullptr;
  }

 private:
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

}  // namespace ze5
