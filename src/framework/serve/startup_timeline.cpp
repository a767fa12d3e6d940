/*
 * Marks may come from several threads and out of time order: one mutex guards the list, and the
 * steps are sorted only when the summary is built.
 */
#include "framework/serve/startup_timeline.h"

#include <algorithm>
#include <cstdio>

namespace ze5::serve {
namespace {

struct ProgramClock {
  StartupTimeline::Clock::time_point start = StartupTimeline::Clock::now();
};
// Priority 101 runs before every initialiser without one (the libraries' and ours).
[[gnu::init_priority(101)]] const ProgramClock program_clock;

}  // namespace

StartupTimeline::Clock::time_point StartupTimeline::ProgramStart() { return program_clock.start; }

void StartupTimeline::Mark(std::string_view step, Clock::time_point when) {
  std::lock_guard lock(mu_);
  for (const auto& [name, at] : steps_) {
    if (name == step) return;
  }
  steps_.emplace_back(std::string(step), when);
}

std::string StartupTimeline::Summary() const {
  std::vector<std::pair<std::string, Clock::time_point>> steps;
  {
    // Copied under the lock so that sorting and formatting don't hold up Mark.
    std::lock_guard lock(mu_);
    steps = steps_;
  }
  if (steps.empty()) return "";
  // Stable, so steps with equal times stay in the order they were marked.
  std::stable_sort(steps.begin(), steps.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });
  std::string out = "start-up in ms from the program's start:";
  for (size_t i = 0; i < steps.size(); ++i) {
    char ms[32];
    // A step 3.914 ms after the start prints as 3.91; one timed before it prints negative.
    std::snprintf(ms, sizeof ms, " %.2f",
                  std::chrono::duration<double, std::milli>(steps[i].second - ProgramStart()).count());
    out += (i == 0 ? " " : ", ") + steps[i].first + ms;
  }
  return out;
}

}  // namespace ze5::serve
