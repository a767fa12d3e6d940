// A loopback HTTP/1.1 server that writes raw bytes, for the answers a well-behaved server cannot
// give: a reset right after the request was read, a body that is cut, reset, stalled or never
// ends, an inflating compressed body. Each request goes to the script, which writes what it likes
// on the connection; the script's result says whether the connection stays open for the next
// request. Plain HTTP only (the client allows it to a loopback host). Every request is recorded.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ze5::fakes {

struct RawRequest {
  std::string method;
  std::string target;  // path and query, as sent
  std::string head;    // request line and header fields
  std::string body;
  int connection = 0;  // 1 for the first connection accepted, 2 for the next, ...
};

class RawConn {
 public:
  RawConn(int fd, const std::atomic<bool>& stop) : fd_(fd), stop_(stop) {}
  // Writes all of `bytes`; false once the peer is gone or the server stops.
  bool Send(std::string_view bytes);
  // Waits `d` (less when the server stops or the peer goes away); false when it did not last.
  bool Stall(std::chrono::milliseconds d);
  // Ends the connection with a TCP reset instead of an orderly close.
  void Reset();
  bool reset() const { return reset_; }

 private:
  int fd_;
  const std::atomic<bool>& stop_;
  bool reset_ = false;
};

// A status line with the given header fields and the blank line after them.
std::string RawHead(int status, const std::vector<std::pair<std::string, std::string>>& fields = {});
// A whole answer with a Content-Length and a JSON content type.
std::string RawAnswer(int status, std::string_view body, std::string_view content_type = "application/json");
// The token answer every raw-served client needs first.
inline constexpr const char* kRawTokenAnswer = R"({"access_token":"raw-token","expires_in":3600})";

class RawServer {
 public:
  // Returns true to keep the connection for another request, false to close it.
  using Script = std::function<bool(const RawRequest&, RawConn&)>;
  explicit RawServer(Script script);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<RawRequest> Requests() const;
  // The recorded requests with this method whose target starts with `path`.
  std::vector<RawRequest> Requests(std::string_view method, std::string_view path) const;

 private:
  void Serve(int fd, int connection);

  Script script_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<RawRequest> log_;
  std::vector<std::thread> conns_;
  std::thread accept_;
};

}  // namespace ze5::fakes
