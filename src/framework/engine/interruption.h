// A long walk over a configuration (many thousand set elements) looks at its operation's context
// now and then, so that a call the host cancels, or StopProvider, ends it within a second.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "common/context.h"
#include "framework/diagnostics.h"

namespace tf::engine {

class Interruption {
 public:
  explicit Interruption(ze5::Context ctx) : ctx_(std::move(ctx)) {}

  // Counts one step of work; true once the context has ended (looked at every kEvery steps, a
  // few microseconds of work apart, since a look takes a lock).
  bool Stopped() {
    if (stopped_) return true;
    if (++steps_ % kEvery == 0) stopped_ = ctx_.Done();
    return stopped_;
  }
  bool stopped() const { return stopped_; }

  // The error that says the work was left unfinished: `what` is "validation" or "the plan".
  void Report(const char* what, Diagnostics& diags) const {
    diags.AddError("Operation cancelled", std::string("The request was cancelled (") + ctx_.Error().text() +
                                              ") before " + what + " was complete; nothing was decided.");
  }

 private:
  static constexpr std::size_t kEvery = 64;
  ze5::Context ctx_;
  std::size_t steps_ = 0;
  bool stopped_ = false;
};

}  // namespace tf::engine
