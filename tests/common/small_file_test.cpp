#include "common/small_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

namespace ze5 {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class SmallFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ze5-small-file-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& content) const {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // ReadSmallFile(path, max), given two seconds; a read still going then is unblocked (a FIFO
  // gets a writer) and reported as a failure of the test.
  Result<std::string> ReadWithin(const std::string& path, std::size_t max, std::chrono::milliseconds* took) {
    const auto start = std::chrono::steady_clock::now();
    auto read = std::async(std::launch::async, [&] { return ReadSmallFile(path, max); });
    if (read.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
      ADD_FAILURE() << path << ": still reading after 2 s";
      if (fs::is_fifo(path)) ::close(::open(path.c_str(), O_WRONLY));
    }
    auto result = read.get();
    *took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return result;
  }

  std::string dir_;
};

TEST_F(SmallFile, ReadsARegularFileUpToTheBound) {
  const std::string pem = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  const std::string path = Write("ca.pem", pem);
  EXPECT_EQ(ReadSmallFile(path, 1 << 20).value(), pem);
  EXPECT_EQ(ReadSmallFile(path, pem.size()).value(), pem);
  EXPECT_EQ(ReadSmallFile(Write("empty", ""), 16).value(), "");
  // Files whose size says 0 are read by what they hold, within the same bound.
  EXPECT_THAT(ReadSmallFile("/proc/self/status", 1 << 20).value(), HasSubstr("Pid:"));
}

TEST_F(SmallFile, RefusesWhatIsNotASmallRegularFile) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string sub = dir_ + "/sub";
  fs::create_directory(sub);
  const std::string pem = Write("ca.pem", std::string(100, 'x'));
  const std::string two_k = Write("two-k.pem", std::string(2000, 'x'));
  struct Case {
    std::string path;
    std::size_t max;
    std::string error;
  } cases[] = {
      {"/dev/zero", 4u << 20, "read /dev/zero: a character device, not a regular file"},
      {fifo, 4u << 20, "read " + fifo + ": a FIFO, not a regular file"},
      {sub, 4u << 20, "read " + sub + ": a directory, not a regular file"},
      {pem, 99, "read " + pem + ": 100 bytes, larger than the limit of 99 bytes"},
      {two_k, 1024, "read " + two_k + ": 2000 bytes, larger than the limit of 1 KiB"},
      // A size of 0 that is not the truth: the bound holds for what is read.
      {"/proc/self/maps", 16, "read /proc/self/maps: larger than the limit of 16 bytes"},
      {dir_ + "/missing", 4u << 20, "open " + dir_ + "/missing: no such file or directory"},
      // The C path would stop at the NUL and open ca.pem.
      {pem + std::string("\0.x", 3), 4u << 20, "open \"" + pem + "\\x00.x\": the path holds a NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::chrono::milliseconds took{};
    auto got = ReadWithin(c.path, c.max, &took);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(), c.error);
    EXPECT_LT(took, std::chrono::seconds(1));
  }
}

// A 200 MB file is refused by its size, before a byte of it is read.
TEST_F(SmallFile, ALargeFileCostsNoMemory) {
  const std::string big = dir_ + "/big.pem";
  {
    std::ofstream out(big);
  }
  fs::resize_file(big, 200u << 20);  // sparse: no disk space either
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  auto got = ReadSmallFile(big, 4u << 20);
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text(), "read " + big + ": 209715200 bytes, larger than the limit of 4 MiB");
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 16 * 1024) << "peak resident KiB grew";
}

TEST(PathInText, ShowsAPathAsItIsOnlyWhenShortAndPlain) {
  EXPECT_EQ(PathInText("/etc/ssl/ca.pem"), "/etc/ssl/ca.pem");
  EXPECT_EQ(PathInText("/tmp/a\r\nb"), "\"/tmp/a\\r\\nb\"");
  const std::string huge(10'000'000, 'a');
  EXPECT_LT(PathInText(huge).size(), 1024u);
  EXPECT_THAT(PathInText(huge), HasSubstr("10000000 bytes"));
}

}  // namespace
}  // namespace ze5
