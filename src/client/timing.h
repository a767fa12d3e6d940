// The clock and the pause the client's timers use. Production uses the steady clock and the
// context's own sleep (cancellation ends a pause at once); tests substitute a fake so that
// minutes of back-off and polling run instantly.
#pragma once

#include <chrono>
#include <memory>

#include "common/context.h"

namespace ze5::client {

class Timing {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~Timing() = default;
  virtual Clock::time_point Now() const { return Clock::now(); }
  // Waits for d, or returns the context's error as soon as ctx ends.
  virtual Err Sleep(const Context& ctx, Clock::duration d) const { return ctx.Sleep(d); }

  static std::shared_ptr<const Timing> Real() {
    static const auto real = std::make_shared<const Timing>();
    return real;
  }
};

}  // namespace ze5::client
