/*
 * Each request runs through one catch-all handler on the thread of its connection: it is copied
 * into a Recorded, Pick logs it and chooses an Answer from the route table, and the handler then
 * waits, cuts or stalls the body as that Answer asks. Tests change the table and read the log from
 * their own threads while this goes on, so mu_ guards the routes, the log, the slow methods and
 * the stop flag. The constructor returns with the server already listening. Stop ends the running
 * waits first and then joins the listening thread.
 */
#include "fakes/server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "fakes/pki.h"

namespace ze5::fakes {

namespace {

// The sizes are compared first because this form of std::equal reads as many characters from b as
// a has. The casts keep bytes above 127 from reaching std::tolower as negative numbers, which is
// undefined.
bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// One thread per connection, so that any number of kept-alive connections are served at once
// (a fixed pool would stall new connections behind idle ones).
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    threads_.emplace_back(std::move(fn));
  }
  void shutdown() override {
    // The threads are moved out under the lock and joined without it, so a join that waits for a
    // connection to end does not hold mu_.
    std::vector<std::thread> all;
    {
      std::lock_guard lock(mu_);
      all.swap(threads_);
    }
    for (auto& t : all) t.join();
  }

 private:
  std::mutex mu_;
  std::vector<std::thread> threads_;
};

}  // namespace

// A header sent with an empty value also gives "", so use HasHeader to tell it from one that is
// absent.
std::string Recorded::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (SameName(k, name)) return v;
  }
  return "";
}

bool Recorded::HasHeader(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return SameName(h.first, name); });
}

Server::Server(const Pki* pki) : tls_(pki != nullptr) {
  if (pki) {
    svr_ = std::make_unique<httplib::SSLServer>(pki->cert.get(), pki->key.get());
  } else {
    svr_ = std::make_unique<httplib::Server>();
  }
  svr_->set_tcp_nodelay(true);
  // With a high request limit a client that reuses its connection is not made to reconnect, which
  // keeps Connections() a measure of the client's behaviour.
  svr_->set_keep_alive_max_count(100000);
  svr_->set_keep_alive_timeout(30);
  svr_->new_task_queue = [] { return new ThreadPerConnection(); };
  auto serve = [this](const httplib::Request& req, httplib::Response& res) {
    Recorded r;
    r.method = req.method;
    // "/a?x=1" gives path "/a" and query "x=1". Without a "?" q is npos, and substr(0, npos) is
    // the whole target.
    const auto q = req.target.find('?');
    r.path = req.target.substr(0, q);
    if (q != std::string::npos) r.query = req.target.substr(q + 1);
    for (const auto& [k, v] : req.headers) {
      // httplib adds these four entries to the request itself; the client did not send them.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      r.headers.emplace_back(k, v);
    }
    r.body = req.body;
    r.remote_port = req.remote_port;
    // Picking comes before any waiting, so a delayed request is already in the log while its
    // client still waits.
    Answer a = Pick(r);
    {
      std::lock_guard lock(mu_);
      // The method's delay adds to the answer's own: 200 ms on the answer and 100 ms on the method
      // make 300 ms.
      if (auto it = slow_.find(r.method); it != slow_.end()) a.delay += it->second;
    }
    if (a.delay.count() > 0) {
      std::unique_lock lock(mu_);
      // The wait releases mu_, so other requests go on meanwhile, and it returns at once when the
      // server is already stopping.
      stop_cv_.wait_for(lock, a.delay, [this] { return stopping_; });
    }
    res.status = a.status;
    for (const auto& [k, v] : a.headers) res.set_header(k, v);
    if (a.cut_after >= 0) {
      // httplib calls the provider after this handler has returned, so the body needs an owner
      // that outlives `a`.
      auto body = std::make_shared<std::string>(a.body);
      auto cut = static_cast<std::size_t>(a.cut_after);
      res.set_content_provider(body->size(), a.content_type,
                               [body, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // With a body of 10 bytes and a cut of 4, the length says 10 and
                                 // 4 bytes go out. A cut past the end sends the whole body.
                                 if (offset < cut) sink.write(body->data() + offset, std::min(cut, body->size()) - offset);
                                 return false;  // abort: the connection closes short of the length
                               });
    } else if (a.stall_after >= 0) {
      auto body = std::make_shared<std::string>(a.body);
      // Capped so that the provider never reads past the body. With 10 bytes and a cut of 4, the
      // first call sends 4, and the next, at offset 4, pauses and sends the other 6.
      const auto cut = std::min(static_cast<std::size_t>(a.stall_after), body->size());
      res.set_content_provider(body->size(), a.content_type,
                               [this, body, cut, pause = a.stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset < cut) return sink.write(body->data() + offset, cut - offset);
                                 {
                                   std::unique_lock lock(mu_);
                                   stop_cv_.wait_for(lock, pause, [this] { return stopping_; });
                                 }
                                 return sink.write(body->data() + offset, body->size() - offset);
                               });
    } else if (!a.body.empty() || a.status != 204) {
      res.set_content(a.body, a.content_type);
    }
  };
  // Catch-all routes (the body is read before a route's handler runs); our own table decides.
  svr_->Get(".*", serve).Post(".*", serve).Put(".*", serve).Patch(".*", serve).Delete(".*", serve).Options(".*", serve);
  // Binding happens before the thread starts, so the port is known and URL() is right when the
  // constructor returns.
  port_ = svr_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake server: cannot bind");
  thread_ = std::thread([this] { svr_->listen_after_bind(); });
  while (!svr_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

Server::~Server() { Stop(); }

void Server::Stop() {
  {
    // The flag changes under mu_ so that a handler about to wait cannot miss the notification.
    // Waking the handlers comes before the join, which needs their connections to finish.
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  // False on a second call, so the destructor may follow an explicit Stop().
  if (thread_.joinable()) {
    svr_->stop();
    thread_.join();
  }
}

std::string Server::URL() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void Server::Slow(const std::string& method, std::chrono::milliseconds d) {
  std::lock_guard lock(mu_);
  slow_[method] = d;
}

void Server::On(const std::string& method, const std::string& path, Answer a) {
  On(method, path, Handler([a](const Recorded&) { return a; }));
}

void Server::On(const std::string& method, const std::string& path, Handler h) {
  std::lock_guard lock(mu_);
  // Replaces only the standing handler; queued answers and alterations of the route stay.
  routes_[{method, path}].standing = std::move(h);
}

void Server::Alter(const std::string& method, const std::string& path, std::function<Answer(Answer)> once) {
  std::lock_guard lock(mu_);
  routes_[{method, path}].alter.push_back(std::move(once));
}

void Server::Queue(const std::string& method, const std::string& path, Answer a) {
  std::lock_guard lock(mu_);
  routes_[{method, path}].queue.push_back(std::move(a));
}

Answer Server::Pick(const Recorded& r) {
  Handler h;
  std::function<Answer(Answer)> alter = [](Answer a) { return a; };
  {
    std::lock_guard lock(mu_);
    // Logged before the lookup, so requests to unknown routes are recorded too.
    log_.push_back(r);
    auto it = routes_.find({r.method, r.path});
    if (it == routes_.end()) return Answer(404, R"({"detail":"no route"})");
    // An alteration is used up by one request, whether its answer comes from the queue, the
    // handler or the 404 of a route that has no handler.
    if (!it->second.alter.empty()) {
      alter = std::move(it->second.alter.front());
      it->second.alter.erase(it->second.alter.begin());
    }
    if (!it->second.queue.empty()) {
      Answer a = std::move(it->second.queue.front());
      it->second.queue.erase(it->second.queue.begin());
      return alter(std::move(a));
    }
    h = it->second.standing;
  }
  if (!h) return alter(Answer(404, R"({"detail":"no route"})"));
  return alter(h(r));  // outside the lock: a handler may be slow or look at the log
}

std::vector<Recorded> Server::Requests() const {
  std::lock_guard lock(mu_);
  return log_;
}

std::vector<Recorded> Server::Requests(const std::string& method, const std::string& path) const {
  std::lock_guard lock(mu_);
  std::vector<Recorded> out;
  for (const auto& r : log_) {
    if (r.method == method && r.path == path) out.push_back(r);
  }
  return out;
}

std::size_t Server::Connections() const {
  std::lock_guard lock(mu_);
  std::set<int> ports;
  // Requests on one kept-alive connection share a client port and count once. A connection that
  // sent no request is not counted, and Reset() starts the count again.
  for (const auto& r : log_) ports.insert(r.remote_port);
  return ports.size();
}

void Server::Reset() {
  std::lock_guard lock(mu_);
  // Delays set with Slow() are kept.
  routes_.clear();
  log_.clear();
}

int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reports. The socket never
  // listens and is closed before the number is returned.
  a.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace ze5::fakes
