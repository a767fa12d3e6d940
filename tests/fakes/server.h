// A scripted HTTP(S) server on loopback for tests. Routes are (method, path) pairs; each has
// a queue of one-shot answers and a standing answer (or a handler) used once the queue is
// empty. Every request is recorded. Unknown routes answer 404 {"detail":"no route"}.
//
//   fakes::Server api(&pki);
//   api.On("GET", "/v1/whoami", {200, R"({"user_id":"u1"})"});
//   api.Queue("GET", "/v1/whoami", {401});   // first call only
//   api.On("GET", "/slow", fakes::Answer(200).Delay(std::chrono::seconds(2)));
//   ... api.Requests("GET", "/v1/whoami").size() ...
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace ze5::fakes {

struct Pki;

struct Recorded {
  std::string method;
  std::string path;   // as sent, still percent-escaped
  std::string query;  // the raw query text after "?", "" when none
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int remote_port = 0;  // tells the TCP connections apart

  std::string Header(const std::string& name) const;  // first value, case-insensitive; "" when absent
  bool HasHeader(const std::string& name) const;
};

struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // wait before answering (ends early when the server stops)
  // Announce the whole body but send only its first `cut_after` bytes, then close the
  // connection (a server that dies mid-answer). Negative: send everything.
  long cut_after = -1;
  // Send the first `stall_after` bytes of the body, then nothing for `stall`, then the rest (a
  // body that stalls mid-way; the pause ends early when the server stops). Negative: no pause.
  long stall_after = -1;
  std::chrono::milliseconds stall{0};

  Answer() = default;
  Answer(int s, std::string b = "") : status(s), body(std::move(b)) {}
  Answer& Header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  Answer& Type(std::string t) {
    content_type = std::move(t);
    return *this;
  }
  Answer& Delay(std::chrono::milliseconds d) {
    delay = d;
    return *this;
  }
  Answer& CutAfter(long n) {
    cut_after = n;
    return *this;
  }
  Answer& StallAfter(long n, std::chrono::milliseconds d) {
    stall_after = n;
    stall = d;
    return *this;
  }
};

class Server {
 public:
  using Handler = std::function<Answer(const Recorded&)>;

  // HTTPS with pki's server certificate, or plain HTTP when pki is null.
  explicit Server(const Pki* pki = nullptr);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::string URL() const;  // "https://127.0.0.1:PORT" (no trailing slash)
  int Port() const { return port_; }

  void On(const std::string& method, const std::string& path, Answer a);
  void On(const std::string& method, const std::string& path, Handler h);
  void Queue(const std::string& method, const std::string& path, Answer a);
  // The next answer of the route, whichever answer or handler made it (a stateful store's, so
  // that the platform does take the request), passes through `once` before it is sent: a test
  // breaks one answer of a working service (cuts it, empties it) this way.
  void Alter(const std::string& method, const std::string& path, std::function<Answer(Answer)> once);

  // Every later answer to `method` is held `d` after the route has made it (a platform that
  // takes its time to answer: what it does is done at once, its answer comes later).
  void Slow(const std::string& method, std::chrono::milliseconds d);

  std::vector<Recorded> Requests() const;
  std::vector<Recorded> Requests(const std::string& method, const std::string& path) const;
  // Distinct client connections seen so far.
  std::size_t Connections() const;
  void Reset();  // forget routes and recorded requests

  void Stop();

 private:
  struct Route {
    std::vector<Answer> queue;
    Handler standing;
    std::vector<std::function<Answer(Answer)>> alter;
  };
  Answer Pick(const Recorded& r);

  bool tls_;
  std::unique_ptr<httplib::Server> svr_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::map<std::pair<std::string, std::string>, Route> routes_;
  std::map<std::string, std::chrono::milliseconds> slow_;  // by method
  std::vector<Recorded> log_;
};

// A loopback port where nothing listens (connections are refused).
int ClosedPort();

}  // namespace ze5::fakes
