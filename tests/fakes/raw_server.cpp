/*
 * Accepts loopback connections on one thread and serves each on a thread of its own, where Serve
 * reads a request, logs it and hands it to the script. Waits go through short polls that watch
 * stop_, so the destructor can end idle threads without closing their sockets under them. mu_
 * guards the request log and the list of connection threads. The script runs outside the lock, at
 * the same time on several connections, so state it shares needs its own protection.
 */
#include "fakes/raw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace ze5::fakes {

namespace {

// Upper bound, in milliseconds, on how long one poll can miss a change of stop_.
constexpr int kSliceMs = 20;
constexpr std::size_t kMaxHead = 1 << 20;

// Waits until fd is readable (or writable); false when the server stops first.
bool WaitFor(int fd, short events, const std::atomic<bool>& stop) {
  while (!stop) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, kSliceMs);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
  return false;
}

// The leading line break ties the match to the start of a field, and 17 is the length of the text
// searched for. "Content-Length: 12" gives 12, as strtoull skips the blank; without the field the
// body counts as empty.
std::size_t ContentLength(std::string_view head) {
  std::string lower(head);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  auto at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return static_cast<std::size_t>(std::strtoull(lower.c_str() + at + 17, nullptr, 10));
}

}  // namespace

bool RawConn::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    if (!WaitFor(fd_, POLLOUT, stop_)) return false;
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the test process. A partial send goes round the loop with the rest.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool RawConn::Stall(std::chrono::milliseconds d) {
  const auto end = std::chrono::steady_clock::now() + d;
  while (!stop_ && std::chrono::steady_clock::now() < end) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, kSliceMs) > 0) {
      char c;
      // Peeking leaves bytes of a following request in the socket for Serve to read; 0 means the
      // peer closed its side.
      if (::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return false;  // the client left
    }
  }
  return !stop_ && std::chrono::steady_clock::now() >= end;
}

// This arms the reset; the RST goes out when Serve closes the socket after the script returns.
// Bytes sent but not yet delivered may be lost with it.
void RawConn::Reset() {
  linger l{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  reset_ = true;
}

std::string RawHead(int status, const std::vector<std::pair<std::string, std::string>>& fields) {
  const char* reason = status == 200 ? "OK" : status == 201 ? "Created" : status == 500 ? "Internal Server Error" : "Status";
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  for (const auto& [k, v] : fields) out += k + ": " + v + "\r\n";
  return out + "\r\n";
}

std::string RawAnswer(int status, std::string_view body, std::string_view content_type) {
  return RawHead(status, {{"Content-Type", std::string(content_type)}, {"Content-Length", std::to_string(body.size())}}) +
         std::string(body);
}

RawServer::RawServer(Script script) : script_(std::move(script)) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0) {
    throw std::runtime_error("raw server: cannot listen");
  }
  socklen_t len = sizeof a;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  accept_ = std::thread([this] {
    int count = 0;
    while (WaitFor(fd_, POLLIN, stop_)) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::lock_guard lock(mu_);
      conns_.emplace_back([this, c, n = ++count] { Serve(c, n); });
    }
  });
}

RawServer::~RawServer() {
  // The order matters: once accept_ has been joined nothing adds to conns_, so the loop can walk
  // it without the lock.
  stop_ = true;
  accept_.join();
  for (auto& t : conns_) t.join();
  ::close(fd_);
}

void RawServer::Serve(int fd, int connection) {
  // Lives as long as the connection, because one recv may bring the start of the next request,
  // which must be kept for the next round.
  std::string buf;
  RawConn conn(fd, stop_);
  for (bool keep = true; keep && !stop_;) {
    // One request: the head up to the blank line, then Content-Length bytes of body.
    std::size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      if (buf.size() > kMaxHead || !WaitFor(fd, POLLIN, stop_)) {
        keep = false;
        break;
      }
      char chunk[16384];
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) {
        keep = false;
        break;
      }
      buf.append(chunk, static_cast<std::size_t>(n));
    }
    if (!keep) break;
    RawRequest r;
    r.connection = connection;
    r.head = buf.substr(0, end);
    const std::size_t want = ContentLength(r.head);
    buf.erase(0, end + 4);
    // If the peer leaves early, the request is still logged and scripted with the part of the body
    // that came.
    while (buf.size() < want && WaitFor(fd, POLLIN, stop_)) {
      char chunk[16384];
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      buf.append(chunk, static_cast<std::size_t>(n));
    }
    r.body = buf.substr(0, std::min(want, buf.size()));
    buf.erase(0, r.body.size());
    // For "GET /v1/x?y=1 HTTP/1.1", sp1 is 3 and sp2 is 13, so the target is the 9 characters from
    // 4.
    const auto sp1 = r.head.find(' ');
    const auto sp2 = r.head.find(' ', sp1 + 1);
    r.method = r.head.substr(0, sp1);
    r.target = r.head.substr(sp1 + 1, sp2 - sp1 - 1);
    {
      std::lock_guard lock(mu_);
      // Logged before the script runs, so a client that has seen an answer or a reset finds its
      // request in Requests().
      log_.push_back(r);
    }
    keep = script_(r, conn) && !conn.reset();
  }
  ::close(fd);
}

std::vector<RawRequest> RawServer::Requests() const {
  std::lock_guard lock(mu_);
  return log_;
}

std::vector<RawRequest> RawServer::Requests(std::string_view method, std::string_view path) const {
  std::lock_guard lock(mu_);
  std::vector<RawRequest> out;
  for (const auto& r : log_) {
    // A prefix match lets "/v1/x" find "/v1/x?y=1", but also "/v1/xy".
    if (r.method == method && std::string_view(r.target).starts_with(path)) out.push_back(r);
  }
  return out;
}

}  // namespace ze5::fakes
