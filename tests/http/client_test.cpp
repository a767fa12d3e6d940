/*
 * Puts the client in front of scripted transports and checks what it adds to the transport's
 * outcome. A call to Do hands the request and a context to the transport; on failure the error
 * gains the method and quoted URL but still matches its cause through Is. The timeout tests check
 * which limit ended the wait, the client's own or the caller's context.
 */
#include <gtest/gtest.h>

#include <thread>

#include "http/http.h"

namespace ze5::http {
namespace {

// A transport that answers from a function, to look at the client's own behaviour.
class FuncTransport : public Transport {
 public:
  explicit FuncTransport(std::function<Result<Response>(const Context&, const Request&)> f) : f_(std::move(f)) {}
  Result<Response> RoundTrip(const Context& ctx, const Request& req) override { return f_(ctx, req); }

 private:
  std::function<Result<Response>(const Context&, const Request&)> f_;
};

Request Req(std::string method, std::string url) {
  Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  return r;
}

Response Status(int status) {
  Response r;
  r.status = status;
  return r;
}

// Waits for the context like a slow network would.
Result<Response> Hang(const Context& ctx, const Request&) {
  // Sleep returns early with the context's error, so the 5 seconds are used up only when nothing
  // ends the wait.
  Err e = ctx.Sleep(std::chrono::seconds(5));
  if (e) return Fail(e);
  return Status(200);
}

TEST(Client, WrapsFailuresTheWayGoWordsThem) {
  const Err cause("dial tcp 10.0.0.1:443: connect: connection refused");
  auto t = std::make_shared<FuncTransport>([&](const Context&, const Request&) -> Result<Response> { return Fail(cause); });
  Client c(t, std::chrono::seconds(1));
  struct Case {
    std::string method, want_op;
  };
  // Only the first letter is upper case in the expected text, however the method was written:
  // "POST" gives "Post" and "delete" gives "Delete".
  for (const Case& tc : {Case{"POST", "Post"}, Case{"GET", "Get"}, Case{"delete", "Delete"}, Case{"PATCH", "Patch"}}) {
    auto res = c.Do(Context::Background(), Req(tc.method, "https://h/p?q=\"x\""));
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().text(), tc.want_op + " \"https://h/p?q=\\\"x\\\"\": " + cause.text());
    EXPECT_TRUE(res.error().Is(cause));
  }
}

TEST(Client, OwnTimeoutIsNamedAndCallersDeadlineIsNot) {
  auto t = std::make_shared<FuncTransport>(Hang);
  Client c(t, std::chrono::milliseconds(50));
  auto start = std::chrono::steady_clock::now();
  auto res = c.Do(Context::Background(), Req("GET", "https://h/"));
  ASSERT_FALSE(res);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(res.error().text(), "Get \"https://h/\": context deadline exceeded (Client.Timeout exceeded while awaiting headers)");
  EXPECT_TRUE(res.error().Is(DeadlineExceeded()));

  // The client's 10 seconds lie far beyond the caller's 30 ms, so the caller's deadline fires
  // first and the text has no Client.Timeout suffix.
  Client slow(t, std::chrono::seconds(10));
  auto [ctx, cancel] = Context::Background().WithTimeout(std::chrono::milliseconds(30));
  res = slow.Do(ctx, Req("GET", "https://h/"));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().text(), "Get \"https://h/\": context deadline exceeded");

  auto [cctx, cancel2] = Context::Background().WithCancel();
  std::thread later([c2 = cancel2] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    c2();
  });
  res = slow.Do(cctx, Req("GET", "https://h/"));
  // Joined before the assertion: a failed ASSERT returns, and destroying a joinable std::thread
  // terminates the process.
  later.join();
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().text(), "Get \"https://h/\": context canceled");
  EXPECT_TRUE(res.error().Is(Canceled()));
  cancel();
}

TEST(Client, NoTimeoutPassesTheCallersContextThrough) {
  std::optional<Context::Clock::time_point> seen;
  auto t = std::make_shared<FuncTransport>([&](const Context& ctx, const Request&) -> Result<Response> {
    seen = ctx.Deadline();
    return Status(204);
  });
  // A zero timeout adds no deadline, and Background has none to pass on.
  Client c(t, std::chrono::milliseconds(0));
  auto res = c.Do(Context::Background(), Req("GET", "https://h/"));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 204);
  EXPECT_FALSE(seen.has_value());
}

}  // namespace
}  // namespace ze5::http
