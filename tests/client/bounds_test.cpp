// What one answer may cost: every answer on every path stops at its bound (counted after
// decompression), an error answer is read only as far as an error message can use, and the
// process's peak memory stays a small multiple of the bound. A binary of its own, so that the
// peak it measures is this test's alone.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <fstream>
#include <thread>

#include "client/openstack.h"
#include "http/http.h"
#include "client/typed.h"
#include "helpers.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZE5_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZE5_SANITIZED 1
#endif
#endif

namespace ze5::client {
namespace {

using namespace std::chrono_literals;
using fakes::RawConn;
using fakes::RawHead;

constexpr long kPeakLimitMiB = 256;

// The peak resident size since the last Reset, in MiB (Linux: VmHWM, reset through clear_refs).
struct PeakRss {
  static void Reset() { std::ofstream("/proc/self/clear_refs") << "5"; }
  static long MiB() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) / 1024;
    }
    return -1;
  }
};

// CPU time of the calling thread: what a decode costs, whatever else the machine is doing.
std::chrono::milliseconds ThreadCpu() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return std::chrono::milliseconds(static_cast<long long>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000 +
                                   (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000);
}

// Sends `total` bytes of `fill` after `head`, a MiB at a time, until the client stops reading.
bool Stream(RawConn& c, const std::string& head, std::size_t total, char fill) {
  if (!c.Send(head)) return false;
  const std::string chunk(1u << 20, fill);
  for (std::size_t sent = 0; sent < total; sent += chunk.size()) {
    if (!c.Send(std::string_view(chunk).substr(0, std::min(chunk.size(), total - sent)))) return false;
  }
  return false;
}

// 1 GiB of zeros, gzipped: about a megabyte on the wire.
const std::string& GzipBomb() {
  static const std::string bomb = [] {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    std::string in(1u << 20, '\0'), out;
    char buf[1 << 16];
    for (int i = 0; i <= 1024; ++i) {
      const bool last = i == 1024;
      z.next_in = reinterpret_cast<Bytef*>(in.data());
      z.avail_in = last ? 0 : static_cast<uInt>(in.size());
      do {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
      } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return out;
  }();
  return bomb;
}

constexpr std::size_t k2GiB = std::size_t{2} << 30;

using Answer = std::function<bool(RawConn&)>;

Answer Huge(int status) {
  return [status](RawConn& c) {
    return Stream(c, RawHead(status, {{"Content-Type", "application/json"}, {"Content-Length", std::to_string(k2GiB)}}),
                  k2GiB, ' ');
  };
}
Answer Bomb(int status) {
  return [status](RawConn& c) {
    const std::string& bomb = GzipBomb();
    c.Send(RawHead(status, {{"Content-Type", "application/json"},
                            {"Content-Encoding", "gzip"},
                            {"Content-Length", std::to_string(bomb.size())}}) +
           bomb);
    return false;
  };
}

class Bounds : public ::testing::Test {
 protected:
  testing::RawPlatform raw;
  Answer& answer = raw.answer;
  std::shared_ptr<Client> cl = raw.Make();
  Context ctx = Context::Background();
};

Status SdkList(const Client& cl, const Context& ctx) {
  auto r = cl.CredentialGet(ctx, "c1");
  if (!r) return Fail(r.error());
  return {};
}
Status RestGet(const Client& cl, const Context& ctx) {
  Json out;
  return cl.Do(ctx, "GET", "/v1/things", nullptr, Into(out));
}
Status ProxyGet(const Client& cl, const Context& ctx) {
  auto r = cl.ImageList(ctx);
  if (!r) return Fail(r.error());
  return {};
}

TEST_F(Bounds, HugeAndInflatingAnswersStopAtTheirBound) {
  struct Case {
    const char* name;
    Answer answer;
    std::function<Status(const Client&, const Context&)> send;
    int want_status;
    const char* want_text;
  };
  const std::vector<Case> cases = {
      {"SDK, 2 GB success answer", Huge(200), SdkList, 200, "larger than the 32 MiB read limit"},
      {"SDK, gzip bomb", Bomb(200), SdkList, 200, "larger than the 32 MiB read limit"},
      {"REST, gzip bomb", Bomb(200), RestGet, 200, "larger than the 32 MiB read limit"},
      {"OpenStack proxy, 2 GB success answer", Huge(200), ProxyGet, 200, "larger than the 32 MiB read limit"},
      {"SDK, 2 GB error answer", Huge(500), SdkList, 500, "Internal Server Error (HTTP 500)"},
      {"REST, 2 GB error answer", Huge(500), RestGet, 500, "Internal Server Error (HTTP 500)"},
      {"REST, gzip bomb as an error answer", Bomb(503), RestGet, 503, "beyond 256 KiB, was not read"},
  };
  GzipBomb();  // made before the measurement
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    answer = tc.answer;
    PeakRss::Reset();
    const auto start = std::chrono::steady_clock::now();
    Status st = tc.send(*cl, ctx);
    const auto took = std::chrono::steady_clock::now() - start;
    const long peak = PeakRss::MiB();
    ASSERT_FALSE(st);
    const Error* e = AsError(st.error());
    ASSERT_NE(e, nullptr) << st.error().text();
    EXPECT_EQ(e->Status, tc.want_status);
    EXPECT_EQ(IsUndecodedAnswer(st.error()), tc.want_status < 300);
    const std::string& text = st.error().text();
    EXPECT_LT(text.size(), 16u << 10);
    EXPECT_NE(text.find(tc.want_text), std::string::npos) << text.substr(0, 500);
    EXPECT_LT(took, 60s);  // a loaded machine may be slow; an unbounded read takes minutes
    std::printf("  %-40s peak %4ld MiB, %5lld ms\n", tc.name, peak,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
#ifndef ZE5_SANITIZED
    EXPECT_LT(peak, kPeakLimitMiB);
#endif
  }
}

TEST_F(Bounds, ParallelOversizeErrorAnswersStaySmall) {
  answer = Huge(500);
  PeakRss::Reset();
  std::vector<std::thread> threads;
  std::atomic<int> bounded{0};
  for (int i = 0; i < 10; ++i) {
    threads.emplace_back([&] {
      Status st = RestGet(*cl, ctx);
      if (!st && AsError(st.error()) && AsError(st.error())->Status == 500) ++bounded;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(bounded.load(), 10);
  std::printf("  10 parallel 2 GB error answers: peak %ld MiB\n", PeakRss::MiB());
#ifndef ZE5_SANITIZED
  EXPECT_LT(PeakRss::MiB(), kPeakLimitMiB);
#endif
}

// A long, valid list within the bound: decoded in a few seconds at a few times its size.
TEST_F(Bounds, AValidListOf212000ImagesCostsAFewTimesItsSize) {
  constexpr int kImages = 212'456;
  std::string body = R"({"images":[)";
  for (int i = 0; i < kImages; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012d", i, i);
    if (i > 0) body += ',';
    body += R"({"id":")" + std::string(id) + R"(","name":"image-)" + std::to_string(i) +
            R"(","status":"active","size":1073741824,"min_ram":512,"created_at":"2024-01-01T00:00:00Z"})";
  }
  body += "]}";
  ASSERT_LT(body.size(), http::kMaxAnswerBytes);
  answer = [&body](RawConn& c) { return c.Send(fakes::RawAnswer(200, body)); };
  PeakRss::Reset();
  const long before = PeakRss::MiB();
  const auto start = ThreadCpu();
  auto images = cl->ImageList(ctx);
  const auto took = ThreadCpu() - start;
  ASSERT_TRUE(images) << images.error().text();
  ASSERT_EQ(images->size(), static_cast<std::size_t>(kImages));
  EXPECT_EQ(images->back().Name, "image-" + std::to_string(kImages - 1));
  EXPECT_EQ(images->back().SizeBytes, 1073741824);
  const long grew = PeakRss::MiB() - before;
  std::printf("  %zu MiB list of %d images: peak grew by %ld MiB, %lld ms of CPU\n", body.size() >> 20, kImages, grew,
              static_cast<long long>(took.count()));
#ifndef ZE5_SANITIZED
  EXPECT_LT(took, 10s);
  EXPECT_LT(grew, 6 * static_cast<long>(body.size() >> 20));
#endif
}

// The same through the SDK: its parse is linear in the number of list elements.
TEST_F(Bounds, AValidSdkListIsReadInLinearTime) {
  constexpr int kCredentials = 200'000;
  std::string body = R"({"credentials":[)";
  for (int i = 0; i < kCredentials; ++i) {
    if (i > 0) body += ',';
    body += R"({"id":"cred-)" + std::to_string(i) + R"(","kind":"api","tier":1,"label":"ci","revoked":false})";
  }
  body += "]}";
  answer = [&body](RawConn& c) { return c.Send(fakes::RawAnswer(200, body)); };
  const auto start = ThreadCpu();
  auto found = cl->CredentialGet(ctx, "cred-" + std::to_string(kCredentials - 1));
  const auto took = ThreadCpu() - start;
  ASSERT_TRUE(found) << found.error().text();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->Label, "ci");
  std::printf("  SDK list of %d credentials (%zu MiB): %lld ms of CPU\n", kCredentials, body.size() >> 20,
              static_cast<long long>(took.count()));
#ifndef ZE5_SANITIZED
  EXPECT_LT(took, 10s);
#endif
}

TEST_F(Bounds, CancellingDuringAHugeAnswerEndsPromptly) {
  answer = [](RawConn& c) {
    // Trickles: a MiB every 100 ms, so the read is still running when the caller gives up.
    if (!c.Send(RawHead(200, {{"Content-Length", std::to_string(k2GiB)}}))) return false;
    const std::string chunk(1u << 20, ' ');
    while (c.Send(chunk) && c.Stall(100ms)) {
    }
    return false;
  };
  auto [cctx, cancel] = ctx.WithCancel();
  std::jthread canceller([&] {
    std::this_thread::sleep_for(500ms);
    cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  Status st = SdkList(*cl, cctx);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().text().find("context canceled"), std::string::npos) << st.error().text();
}

}  // namespace
}  // namespace ze5::client
