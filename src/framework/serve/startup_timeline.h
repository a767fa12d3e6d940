// When the plug-in reached each step of its start, counted from the start of the program (its
// static initialisation; only the loader runs before), for one line in the host's debug log:
// the time the host waits for can then be split between the steps.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ze5::serve {

class StartupTimeline {
 public:
  using Clock = std::chrono::steady_clock;

  // Records `step` as reached at `when`; a step recorded before keeps its first time.
  void Mark(std::string_view step, Clock::time_point when = Clock::now());
  // "start-up in ms from the program's start: certificate 0.38, serving 3.91, ..." with the
  // steps in the order of their times, or "" when none was marked.
  std::string Summary() const;

  // The program's start as this process saw it: taken before any other static initialiser.
  static Clock::time_point ProgramStart();

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, Clock::time_point>> steps_;
};

}  // namespace ze5::serve
