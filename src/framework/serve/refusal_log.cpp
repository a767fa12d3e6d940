/*
 * Turns refused connections into log lines at a bounded rate. Refused writes directly while its
 * allowance lasts, then counts per reason and lets Flush decide whether a summary is due. There is
 * no timer or lock here, so a waiting count needs a later call to be written, and calls must not
 * overlap.
 */
#include "framework/serve/refusal_log.h"

#include "framework/serve/log.h"

namespace ze5::serve {
namespace {

constexpr auto kInterval = std::chrono::seconds(1);
// Reasons come from a small set (OpenSSL's and ours); should more appear, the rest share one.
constexpr size_t kMaxReasons = 16;
constexpr std::string_view kOther = "other reasons";

}  // namespace

RefusalLog::RefusalLog(Sink sink) : sink_(std::move(sink)) {
  if (!sink_) sink_ = [](std::string_view line) { LogWarn(line); };
}

void RefusalLog::Refused(std::string_view reason, Clock::time_point now) {
  // An unwritten count keeps the allowance spent, even after a quiet spell.
  if (refused_before_ && now - last_refusal_ >= kQuiet && counted_total_ == 0) each_left_ = kEach;
  refused_before_ = true;
  last_refusal_ = now;
  if (each_left_ > 0) {
    --each_left_;
    Write("plugin: refused a connection: " + std::string(reason), now);
    return;
  }
  auto it = counted_.find(reason);
  if (it == counted_.end()) {
    // A seventeenth distinct reason goes under kOther, so the map never exceeds 17 entries.
    std::string_view key = counted_.size() < kMaxReasons ? reason : kOther;
    it = counted_.try_emplace(std::string(key), 0).first;
  }
  ++it->second;
  ++counted_total_;
  Flush(now);
}

RefusalLog::Clock::time_point RefusalLog::Flush(Clock::time_point now) {
  if (counted_total_ == 0) return Clock::time_point::max();
  // With the last line at 10.0 s, a call at 10.4 s writes nothing and returns 11.0 s.
  if (now - last_line_ < kInterval) return last_line_ + kInterval;
  FlushNow(now);
  return Clock::time_point::max();
}

void RefusalLog::FlushNow(Clock::time_point now) {
  if (counted_total_ == 0) return;
  auto most = counted_.begin();
  for (auto it = counted_.begin(); it != counted_.end(); ++it) {
    // On a tie the reason that sorts first stays.
    if (it->second > most->second) most = it;
  }
  Write("plugin: refused " + std::to_string(counted_total_) + " more connection" +
            (counted_total_ == 1 ? "" : "s") + ", most often (" + std::to_string(most->second) +
            "): " + most->first,
        now);
  counted_.clear();
  counted_total_ = 0;
}

void RefusalLog::Write(const std::string& line, Clock::time_point now) {
  sink_(line);
  last_line_ = now;
}

}  // namespace ze5::serve
