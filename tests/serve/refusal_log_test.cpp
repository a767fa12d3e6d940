// The refusal log on a clock of its own: the first refusals one by one, then one line a second
// at most, and what it counts is all written in the end.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "framework/serve/refusal_log.h"

namespace ze5::serve {
namespace {

using namespace std::chrono_literals;
using Clock = RefusalLog::Clock;

struct Line {
  Clock::time_point at;
  std::string text;
};

struct Recorder {
  Clock::time_point now = Clock::time_point() + 1h;
  std::vector<Line> lines;
  RefusalLog log{[this](std::string_view text) { lines.push_back({now, std::string(text)}); }};
  void Refuse(std::string_view why) { log.Refused(why, now); }
};

const std::regex kCounted(R"(plugin: refused (\d+) more connections?, most often \((\d+)\): (.*))");

TEST(RefusalLog, AThousandRefusalsMakeAHandfulOfLinesAndOneASecond) {
  Recorder r;
  auto start = r.now;
  // 1,000 refusals over 2.5 s, most of them for one reason.
  for (int i = 0; i < 1000; ++i) {
    r.Refuse(i % 10 == 3 ? "TLS handshake: bad record" : "the client hung up");
    r.now += 2500us;
    r.log.Flush(r.now);
  }
  size_t streamed = r.lines.size();
  r.log.FlushNow(r.now);  // the end of serving: the rest, whatever the time

  ASSERT_GE(r.lines.size(), size_t{RefusalLog::kEach});
  for (int i = 0; i < RefusalLog::kEach; ++i) {
    EXPECT_EQ(r.lines[i].text, std::string("plugin: refused a connection: ") +
                                   (i == 3 ? "TLS handshake: bad record" : "the client hung up"));
  }
  long counted = 0;
  for (size_t i = RefusalLog::kEach; i < r.lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.lines[i].text, m, kCounted)) << r.lines[i].text;
    counted += std::stol(m[1]);
    EXPECT_EQ(m[3], "the client hung up");
    EXPECT_GT(std::stol(m[2]), std::stol(m[1]) / 2);
    if (i + 1 < streamed) {
      EXPECT_GE(r.lines[i + 1].at - r.lines[i].at, 1s) << i;
    }
  }
  EXPECT_EQ(counted, 1000 - RefusalLog::kEach);
  // 2.5 s of refusals: a count line at most each second after the first five lines, plus the
  // last one at the end.
  EXPECT_LE(r.lines.size(), size_t{RefusalLog::kEach} + 4) << (r.now - start).count();
}

TEST(RefusalLog, ACountWaitsForItsSecondAndQuietMakesRefusalsSingleAgain) {
  Recorder r;
  for (int i = 0; i < RefusalLog::kEach; ++i) r.Refuse("first");
  r.now += 100ms;
  r.Refuse("counted");
  EXPECT_EQ(r.lines.size(), size_t{RefusalLog::kEach});  // its second has not passed
  // Flush names when it wants to run again: a second after the last line.
  EXPECT_EQ(r.log.Flush(r.now), r.now - 100ms + 1s);
  r.now += 900ms;
  EXPECT_EQ(r.log.Flush(r.now), Clock::time_point::max());
  ASSERT_EQ(r.lines.size(), size_t{RefusalLog::kEach} + 1);
  EXPECT_EQ(r.lines.back().text, "plugin: refused 1 more connection, most often (1): counted");
  EXPECT_EQ(r.log.Flush(r.now + 5s), Clock::time_point::max());  // nothing left to write

  r.now += RefusalLog::kQuiet;
  r.Refuse("after a quiet while");
  EXPECT_EQ(r.lines.back().text, "plugin: refused a connection: after a quiet while");
}

}  // namespace
}  // namespace ze5::serve
