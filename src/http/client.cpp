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

}  // namespace

Result<Response> Client::Do(const Context& ctx, const Request& req) const {
  const std::string prefix = OpName(req.method) + " " + Quote(req.url) + ": ";
  if (!transport_) return Fail(prefix + "no transport");
  if (timeout_.count() <= 0) {
    auto res = transport_->RoundTrip(ctx, req);
    if (!res) return Fail(Err::Wrap(prefix + res.error().text(), res.error()));
    return res;
  }
  auto [tctx, cancel] = ctx.WithTimeout(timeout_);
  auto res = transport_->RoundTrip(tctx, req);
  cancel();
  if (res) return res;
  // When the client's own time-out ended the request (not the caller's context), say so the way
  // Go's client does; the cause stays the deadline error so callers can still test for it.
  if (res.error().Is(DeadlineExceeded()) && !ctx.Done()) {
    return Fail(Err::Wrap(prefix + "context deadline exceeded (Client.Timeout exceeded while awaiting headers)",
                          res.error()));
  }
  return Fail(Err::Wrap(prefix + res.error().text(), res.error()));
}

}  // namespace ze5::http
