#include <cctype>

#include "common/text.h"
#include "http/http.h"

namespace ze5::http {

namespace {

// Go's url.Error names the operation after the method: "Post", "Get", "Delete".
std::string OpName(std::string_view method) {
  std::string op = ToLower(method);
  if (!op.empty()) op[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(op[0])));
  return op;
}

// "32 MiB" for whole mebibytes, else the byte count.
std::string SizeText(std::size_t n) {
  if (n >= (1u << 20) && n % (1u << 20) == 0) return std::to_string(n >> 20) + " MiB";
  return std::to_string(n) + " bytes";
}

}  // namespace

Result<Response> Client::Do(const Context& ctx, const Request& req) const {
  const std::string prefix = OpName(req.method) + " " + Quote(req.url) + ": ";
  if (!transport_) return Fail(prefix + "no transport");
  Result<Response> res = Fail("no send");
  bool own_deadline = false;
  if (timeout_.count() <= 0) {
    res = transport_->RoundTrip(ctx, req);
  } else {
    auto [tctx, cancel] = ctx.WithTimeout(timeout_);
    res = transport_->RoundTrip(tctx, req);
    cancel();
    if (!res) {
      // The time-out's end, not the caller's deadline. (A caller's cancellation does not end a
      // request that may change something once it is on the wire; its time-out still does.)
      const BodyReadError* b = res.error().As<BodyReadError>();
      const auto theirs = ctx.Deadline();
      own_deadline = (res.error().Is(DeadlineExceeded()) || (b && b->cause.Is(DeadlineExceeded()))) &&
                     !(theirs && *theirs <= Context::Clock::now());
    }
  }
  if (res) {
    if (res->truncated && res->status < 300) {
      std::string text = "the answer is larger than the " + SizeText(AnswerLimit(req)) + " read limit";
      return Fail(Err::Wrap(prefix + text, Err::With(text, BodyReadError{res->status, res->reason, req.method, req.url, {}})));
    }
    return res;
  }
  // When the client's own time-out ended the request (not the caller's context), say so the way
  // Go's client does; the cause stays the deadline error so callers can still test for it.
  // A failure of a layer below (the token mint) that the deadline ended keeps its own words:
  // they say which exchange hung.
  if (own_deadline) {
    const bool in_body = res.error().As<BodyReadError>() != nullptr;
    const std::string& cause = res.error().text();
    const std::string& deadline = DeadlineExceeded().text();
    const std::string what = cause.ends_with(deadline) ? cause : cause + ": " + deadline;
    return Fail(Err::Wrap(prefix + what + " (Client.Timeout exceeded while " +
                              (in_body ? "reading body)" : "awaiting headers)"),
                          res.error()));
  }
  return Fail(Err::Wrap(prefix + res.error().text(), res.error()));
}

}  // namespace ze5::http
