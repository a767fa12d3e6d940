// The program's one HTTP abstraction: a request whose body can be sent again, a response, a
// Transport that performs one round trip, and a Client that holds a transport and a
// whole-request time-out. The libcurl transport (curl_transport.h) sits at the bottom;
// wrappers (the authenticated transport) implement Transport on top of another Transport.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/context.h"
#include "common/result.h"

namespace ze5::http {

// Header fields in the order they were added; names compare case-insensitively.
class Headers {
 public:
  // Replaces every field named `name` by one field.
  void Set(std::string name, std::string value);
  // Adds a field, keeping earlier ones of the same name.
  void Add(std::string name, std::string value);
  void Del(std::string_view name);
  // The first value of `name`, or "" when absent.
  std::string Get(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& Fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// The most an answer body may hold: far above the platform's largest answers (long lists), and
// small enough that nothing a server sends can exhaust memory.
inline constexpr std::size_t kMaxAnswerBytes = 32u << 20;  // 32 MiB
// The most the body of an answer with status 300 or above may hold: an error's message is short,
// and what lies beyond this is never shown, so it is not read (nor held, nor parsed).
inline constexpr std::size_t kMaxErrorAnswerBytes = 256u << 10;  // 256 KiB

struct Request {
  std::string method = "GET";
  std::string url;  // absolute: scheme://host[:port]/path[?query]
  Headers headers;
  std::string body;  // bytes; kept whole so that a replay sends the same body again
  // Read at most this many bytes of the answer body, counted after decompression (0, or more
  // than kMaxAnswerBytes: kMaxAnswerBytes; for a status of 300 or above at most
  // kMaxErrorAnswerBytes); a longer body is cut there and Response::truncated is set. The
  // transport never buffers more than the limit.
  std::size_t body_limit = kMaxAnswerBytes;
  // Sending the request twice, or abandoning it half-way, does no harm although its method is
  // not GET or HEAD (a token request: the worst outcome is a token no one uses).
  bool repeatable = false;
};

// Whether the request may create or change something: any method but GET and HEAD, unless
// marked repeatable. Such a request is sent once, and once it is on the wire the caller's
// cancellation no longer ends it (only its deadline does): its answer says what was made.
inline bool MayChange(const Request& req) {
  return !req.repeatable && req.method != "GET" && req.method != "HEAD";
}

// The read limit that applies to `req`.
inline std::size_t AnswerLimit(const Request& req) {
  return req.body_limit == 0 || req.body_limit > kMaxAnswerBytes ? kMaxAnswerBytes : req.body_limit;
}

struct Response {
  int status = 0;
  std::string reason;  // the status line's reason phrase ("Not Found")
  Headers headers;
  std::string body;
  bool truncated = false;  // the body was cut at Request::body_limit
};

// Payload of a failure that happened after the answer's header block had arrived, while its
// body was being read: the connection reset or closed short of the announced length, a chunked
// body cut off, a stall past the time-out, a cancellation, or a 2xx body beyond the read limit.
// The server did answer, so a create it answered with a 2xx took effect although its answer is
// lost: callers must not report it as "no answer". Carries the call and the status line.
struct BodyReadError {
  int status = 0;
  std::string reason;  // the status line's reason phrase
  std::string method;
  std::string url;
  Err cause;  // the context's error when the context's end stopped the read; empty otherwise
};

// Payload of the failure of a request that MayChange whose connection died before any answer
// came: libcurl would have sent it again on a new connection; it was not. The server may or may
// not have taken it.
struct ReplayRefused {};

// One round trip: sends the request and returns the answer, whatever its status. An Err means
// no whole answer came (connection, TLS, time-out, cancellation); its text names the cause with
// the words "connection refused", "connection reset", "EOF", "broken pipe" or "timeout" where
// one of those happened. When the header block had arrived, the Err carries a BodyReadError.
// A request that MayChange is sent once: the transport never replays it on another connection
// by itself; when the connection dies before the answer, the Err says that it was not resent
// (a ReplayRefused payload). Once such a request has gone on the wire, the context's
// cancellation no longer ends the exchange; its deadline does. Everything else ends when the
// context does.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual Result<Response> RoundTrip(const Context& ctx, const Request& req) = 0;
};

// A transport plus a whole-request time-out (zero: none). Redirects are never followed: a 3xx
// comes back to the caller as it is, so a bearer token never travels to another host.
class Client {
 public:
  Client() = default;
  Client(std::shared_ptr<Transport> transport, std::chrono::milliseconds timeout)
      : transport_(std::move(transport)), timeout_(timeout) {}

  // Runs the round trip under a context that also ends at the time-out. Errors are wrapped the
  // way Go's HTTP client words them, `Post "https://host/path": <cause>` (the method with only
  // its first letter in capitals), so the text says what was being done. An answer below 300
  // whose body was cut at Request::body_limit is a failure carrying BodyReadError: a prefix of
  // a success answer must never pass for the answer.
  Result<Response> Do(const Context& ctx, const Request& req) const;

  const std::shared_ptr<Transport>& transport() const { return transport_; }
  std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  std::shared_ptr<Transport> transport_;
  std::chrono::milliseconds timeout_{0};
};

}  // namespace ze5::http
