// A request's context: cancellation, an optional deadline and keyed values, passed first to
// every operation that may block. Copies are cheap and share the same state; derived contexts
// end when their parent ends.
#pragma once

#include <any>
#include <chrono>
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
  // A child that also ends once `probe` returns true (polled; used for an RPC whose peer
  // went away, where no callback tells us).
  Context WithCancelProbe(std::function<bool()> probe) const;
  // A child carrying `value` under `key`; lookups walk up to the root.
  Context WithValue(std::string key, std::any value) const;

  // Whether the context has ended; Error() then says why (an empty Err while it runs).
  bool Done() const;
  Err Error() const;
  std::optional<Clock::time_point> Deadline() const;

  // Sleeps for `d` or until the context ends; returns the context's error when it ended first.
  Err Sleep(Clock::duration d) const;

  // The value stored under `key` by this context or an ancestor, or nullptr.
  const std::any* Value(std::string_view key) const;
  template <class T>
  const T* ValueAs(std::string_view key) const {
    const std::any* v = Value(key);
    return v ? std::any_cast<T>(v) : nullptr;
  }

  struct State;  // shared cancellation state (context.cpp)

 private:
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

}  // namespace ze5
