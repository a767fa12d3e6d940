// The host's log of refused connections, kept short however many come: the first few each
// with its reason, then at most one line a second with how many more were refused and the
// most common reason among them. A storm of connections must not become a storm of lines.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace ze5::serve {

class RefusalLog {
 public:
  using Clock = std::chrono::steady_clock;
  using Sink = std::function<void(std::string_view line)>;

  // Refusals logged one by one before counting starts.
  static constexpr int kEach = 5;
  // After this long without a refusal, the next ones are logged one by one again.
  static constexpr auto kQuiet = std::chrono::seconds(10);

  // `sink` takes each line (default: the host's log at WARN).
  explicit RefusalLog(Sink sink = {});

  // One connection refused for `reason`.
  void Refused(std::string_view reason, Clock::time_point now = Clock::now());
  // Writes the count of refusals not written yet once a second has passed since the last line.
  // Returns when it wants to be called again (Clock::time_point::max(): nothing waits).
  Clock::time_point Flush(Clock::time_point now = Clock::now());
  // Writes what is still counted, whatever the time (at the end of serving).
  void FlushNow(Clock::time_point now = Clock::now());

 private:
  void Write(const std::string& line, Clock::time_point now);

  Sink sink_;
  int each_left_ = kEach;
  Clock::time_point last_line_{};
  Clock::time_point last_refusal_{};
  bool refused_before_ = false;
  // Counted since the last line, per reason; a few distinct reasons at most.
  std::map<std::string, long, std::less<>> counted_;
  long counted_total_ = 0;
};

}  // namespace ze5::serve
