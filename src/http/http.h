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

struct Request {
  std::string method = "GET";
  std::string url;  // absolute: scheme://host[:port]/path[?query]
  Headers headers;
  std::string body;  // bytes; kept whole so that a replay sends the same body again
  // Read at most this many bytes of the answer body (0: no limit); a longer body is cut there
  // and Response::truncated is set. The transport never buffers more than the limit.
  std::size_t body_limit = 0;
};

struct Response {
  int status = 0;
  std::string reason;  // the status line's reason phrase ("Not Found")
  Headers headers;
  std::string body;
  bool truncated = false;  // the body was cut at Request::body_limit
};

// Payload of a transport failure that happened while the answer's body was being read (the
// status line had arrived): callers that read bodies themselves report it as a read failure.
struct BodyReadError {};

// One round trip: sends the request and returns the answer, whatever its status. An Err means
// no answer came (connection, TLS, time-out, cancellation); its text names the cause with the
// words "connection refused", "connection reset", "EOF", "broken pipe" or "timeout" where one
// of those happened.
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
  // its first letter in capitals), so the text says what was being done.
  Result<Response> Do(const Context& ctx, const Request& req) const;

  const std::shared_ptr<Transport>& transport() const { return transport_; }
  std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  std::shared_ptr<Transport> transport_;
  std::chrono::milliseconds timeout_{0};
};

}  // namespace ze5::http
