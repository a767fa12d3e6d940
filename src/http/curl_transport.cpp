#include "http/curl_transport.h"

#include "common/text.h"
#include "http/curl_api.h"
#include "http/tls_store.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace ze5::http {

namespace {

// Idle transfer handles kept for reuse; beyond this many, a returned handle is closed.
constexpr std::size_t kMaxIdleHandles = 64;
// How long one wait for socket activity may last before the context is looked at again, and
// the least time between two looks: a look is a call into the host's RPC layer.
constexpr auto kPollSlice = std::chrono::milliseconds(20);
// A request that may change something goes on a kept-alive connection only when that
// connection finished an exchange this recently: a server closes idle connections after a
// while, and one it closes just as our request arrives fails that request (it is never resent).
constexpr auto kWriteReuseWindow = std::chrono::seconds(1);

using Clock = std::chrono::steady_clock;

// One easy handle inside a multi handle of its own: the multi drives the transfer so that the
// context can be looked at between socket waits, and it owns the kept-alive connections (at
// most one per host, so the one a write may reuse is the one it was told about).
struct Handle {
  const CurlApi* api;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  // When the last exchange with each host ("host:port") ended with its connection kept.
  std::vector<std::pair<std::string, Clock::time_point>> last_used;
  explicit Handle(const CurlApi* a) : api(a), easy(a->easy_init()), multi(a->multi_init()) {
    if (multi) api->multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, 1L);
  }
  ~Handle() {
    if (multi) api->multi_cleanup(multi);
    if (easy) api->easy_cleanup(easy);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  // Whether this handle's connection to `target` finished an exchange within `window`.
  bool UsedRecently(const std::string& target, Clock::time_point now, Clock::duration window) const {
    for (const auto& [t, at] : last_used)
      if (t == target) return now - at < window;
    return false;
  }
  void MarkUsed(const std::string& target, Clock::time_point at) {
    for (auto& [t, when] : last_used) {
      if (t == target) {
        when = at;
        return;
      }
    }
    last_used.emplace_back(target, at);
  }
  void Forget(const std::string& target) {
    std::erase_if(last_used, [&](const auto& e) { return e.first == target; });
  }
};

struct Transfer {
  Response resp;
  std::size_t limit = 0;
  int status = 0;             // of the latest status line
  bool headers_done = false;  // the final (non-1xx) header block has ended: the body is next
  // The request body, handed to libcurl piece by piece. No seek function is given, so libcurl
  // cannot rewind it and so cannot send it a second time.
  std::string_view body;
  std::size_t body_sent = 0;
  bool once = false;            // the request may change something: it goes out once
  int sends = 0;                // how often libcurl was about to send the request
  bool replay_refused = false;  // libcurl was about to send it again; stopped
};

size_t OnRead(char* buf, size_t size, size_t nitems, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = std::min(size * nitems, t->body.size() - t->body_sent);
  std::memcpy(buf, t->body.data() + t->body_sent, n);
  t->body_sent += n;
  return n;
}

// Called each time libcurl is about to send the request on a connection: once normally, again
// when a reused connection died and libcurl starts over on a new one. A request that may
// change something is stopped there, whether or not it had a body to rewind.
int OnPrereq(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  if (t->once && t->sends > 0) {
    t->replay_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  ++t->sends;
  return CURL_PREREQFUNC_OK;
}

size_t OnBody(char* data, size_t size, size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * nmemb;
  const size_t limit = t->status >= 300 ? std::min(t->limit, kMaxErrorAnswerBytes) : t->limit;
  std::string& body = t->resp.body;
  const size_t take = std::min(n, limit - body.size());
  if (body.size() + take > body.capacity()) {
    // Grow by doubling, but never past the limit: the buffer holds at most the limit.
    body.reserve(std::min(std::max(2 * body.capacity(), body.size() + take), limit));
  }
  body.append(data, take);
  if (take < n) {
    // Keep exactly the limit and stop reading: the rest of the answer is never buffered.
    t->resp.truncated = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

size_t OnHeader(char* data, size_t size, size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * nmemb;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new status line (after a 1xx answer) starts the answer's header block afresh.
    t->resp.headers = Headers();
    t->resp.reason.clear();
    t->status = 0;
    auto sp1 = line.find(' ');
    if (sp1 != std::string_view::npos) {
      auto sp2 = line.find(' ', sp1 + 1);
      std::string_view code = line.substr(sp1 + 1, sp2 == std::string_view::npos ? 3 : sp2 - sp1 - 1);
      for (char c : code.substr(0, 3)) {
        if (c < '0' || c > '9') break;
        t->status = t->status * 10 + (c - '0');
      }
      if (sp2 != std::string_view::npos) t->resp.reason = TrimSpace(line.substr(sp2 + 1));
    }
    return n;
  }
  if (TrimSpace(line).empty()) {
    if (t->status >= 200) t->headers_done = true;
    return n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    t->resp.headers.Add(TrimSpace(line.substr(0, colon)), TrimSpace(line.substr(colon + 1)));
  }
  return n;
}

struct Target {
  std::string host, port;
  std::string HostPort() const {
    if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
    return host + ":" + port;
  }
};

Result<Target> ParseTarget(const CurlApi* api, const std::string& url) {
  CURLU* u = api->url();
  Target t;
  CURLUcode rc = api->url_set(u, CURLUPART_URL, url.c_str(), 0);
  char* part = nullptr;
  if (rc == CURLUE_OK) {
    char* scheme = nullptr;
    rc = api->url_get(u, CURLUPART_SCHEME, &scheme, 0);
    if (rc == CURLUE_OK && std::strcmp(scheme, "http") != 0 && std::strcmp(scheme, "https") != 0) {
      std::string s = scheme;
      api->free(scheme);
      api->url_cleanup(u);
      return Fail("unsupported protocol scheme " + Quote(s));
    }
    api->free(scheme);
  }
  if (rc == CURLUE_OK) rc = api->url_get(u, CURLUPART_HOST, &part, 0);
  if (rc == CURLUE_OK) {
    t.host = part;
    api->free(part);
    if (t.host.size() > 2 && t.host.front() == '[') t.host = t.host.substr(1, t.host.size() - 2);
    rc = api->url_get(u, CURLUPART_PORT, &part, CURLU_DEFAULT_PORT);
  }
  if (rc == CURLUE_OK) {
    t.port = part;
    api->free(part);
  }
  api->url_cleanup(u);
  if (rc != CURLUE_OK) return Fail(std::string("invalid URL: ") + api->url_strerror(rc));
  return t;
}

bool ContainsNoCase(std::string_view hay, std::string_view needle) {
  return ToLower(hay).find(ToLower(needle)) != std::string::npos;
}

// Words the transport's failures, in the terms Go's network stack uses, so that callers (the
// token mint's retry decision) can tell refused, reset, closed and broken connections apart.
std::string Describe(const CurlApi* api, CURLcode rc, long os_errno, const char* errbuf, const Target& to) {
  const std::string detail = errbuf[0] ? std::string(errbuf) : std::string(api->easy_strerror(rc));
  const std::string hp = to.HostPort();
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return "dial tcp: lookup " + to.host + ": no such host";
    case CURLE_COULDNT_CONNECT:
      if (os_errno == ECONNREFUSED) return "dial tcp " + hp + ": connect: connection refused";
      return "dial tcp " + hp + ": connect: " + detail;
    case CURLE_OPERATION_TIMEDOUT:
      return "dial tcp " + hp + ": i/o timeout";
    case CURLE_GOT_NOTHING:
      return "EOF";
    case CURLE_PARTIAL_FILE:
      return "unexpected EOF";
    case CURLE_PEER_FAILED_VERIFICATION:
      return "tls: failed to verify certificate: " + detail;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      if (ContainsNoCase(detail, "connection reset") || os_errno == ECONNRESET) {
        return "read tcp " + hp + ": read: connection reset by peer (" + detail + ")";
      }
      if (ContainsNoCase(detail, "broken pipe") || os_errno == EPIPE) {
        return "write tcp " + hp + ": write: broken pipe (" + detail + ")";
      }
      // A peer that closes during the TLS handshake or before answering shows up as an
      // unexpected end of stream (or a syscall error without errno).
      if (ContainsNoCase(detail, "eof") || ContainsNoCase(detail, "SSL_ERROR_SYSCALL") ||
          ContainsNoCase(detail, "Connection died")) {
        return "remote error on " + hp + ": " + detail + ": EOF";
      }
      return "remote error on " + hp + ": " + detail;
    default:
      return detail;
  }
}

}  // namespace

struct CurlTransport::Impl {
  const CurlApi* api = nullptr;  // null when libcurl could not be loaded
  Err unavailable;
  TlsOptions tls;
  // The one trust store of every connection; none when insecure, or when libcurl's OpenSSL is
  // out of reach (then libcurl gets the PEM text and parses it per connection, as it would).
  std::unique_ptr<TlsStore> store;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
  std::mutex pool_mu;
  std::vector<std::unique_ptr<Handle>> idle;
  std::atomic<std::size_t> handshakes{0};

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->share_locks[static_cast<std::size_t>(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->share_locks[static_cast<std::size_t>(data)].unlock();
  }
  // Each new TLS connection's OpenSSL context, before its handshake: it gets the shared store.
  static CURLcode OnSslContext(CURL*, void* ssl_ctx, void* user) {
    auto* self = static_cast<Impl*>(user);
    self->handshakes.fetch_add(1);
    if (!self->store) return CURLE_OK;
    return self->store->Install(ssl_ctx) ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
  }

  // The most recently returned handle, or for a request that may change something, the most
  // recent one whose connection to `target` is fresh enough to reuse.
  std::unique_ptr<Handle> Acquire(const std::string& target, bool once) {
    {
      std::lock_guard lock(pool_mu);
      if (!idle.empty()) {
        auto pick = idle.end() - 1;
        if (once) {
          const auto now = Clock::now();
          for (auto it = idle.end(); it != idle.begin();) {
            --it;
            if ((*it)->UsedRecently(target, now, kWriteReuseWindow)) {
              pick = it;
              break;
            }
          }
        }
        auto h = std::move(*pick);
        idle.erase(pick);
        return h;
      }
    }
    return std::make_unique<Handle>(api);
  }

  void Release(std::unique_ptr<Handle> h) {
    std::lock_guard lock(pool_mu);
    if (idle.size() < kMaxIdleHandles) idle.push_back(std::move(h));
  }

  void Configure(CURL* e, const Request& req, Transfer& t, curl_slist* headers, char* errbuf, bool fresh) const {
    api->easy_setopt(e, CURLOPT_URL, req.url.c_str());
    // Send the path exactly as built: without this, libcurl removes "." and ".." segments, so an
    // escaped path parameter ".." (DELETE /v1/alarms/..) would reach another resource (DELETE /v1/).
    api->easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    api->easy_setopt(e, CURLOPT_SHARE, share);
    api->easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    api->easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    api->easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    api->easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    api->easy_setopt(e, CURLOPT_PROXY, "");  // "" also switches off the *_proxy variables
    api->easy_setopt(e, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1});
    api->easy_setopt(e, CURLOPT_SSLVERSION, long{CURL_SSLVERSION_TLSv1_2});
    if (tls.insecure) {
      api->easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
      api->easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
    } else if (store) {
      // libcurl loads no certificates of its own; the shared store arrives with the context.
      api->easy_setopt(e, CURLOPT_CAINFO, nullptr);
      api->easy_setopt(e, CURLOPT_CAPATH, nullptr);
    } else if (!tls.ca_pem.empty()) {
      // The blob takes the place of the CA file only; the system's CA directory stays in use,
      // so the bundle is trusted in addition to the system pool.
      curl_blob blob{const_cast<char*>(tls.ca_pem.data()), tls.ca_pem.size(), CURL_BLOB_COPY};
      api->easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    }
    api->easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Impl::OnSslContext);
    api->easy_setopt(e, CURLOPT_SSL_CTX_DATA, const_cast<Impl*>(this));
    if (!req.headers.Has("Accept-Encoding")) api->easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");

    const bool has_body = !req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
    // libcurl sends a request once more on a new connection when a reused one dies before any
    // answer byte: the server may well have taken it already. A request that may change
    // something is stopped before such a second send (and its body, read through a callback
    // with no way back, could not be sent again anyway). It still reuses a connection, but only
    // one that was in use a moment ago (Acquire).
    api->easy_setopt(e, CURLOPT_PREREQFUNCTION, &OnPrereq);
    api->easy_setopt(e, CURLOPT_PREREQDATA, &t);
    if (fresh) api->easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    if (req.method == "HEAD") {
      api->easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (req.method == "GET" && !has_body) {
      api->easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
      if (has_body) {
        t.body = req.body;
        api->easy_setopt(e, CURLOPT_POST, 1L);
        api->easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
        api->easy_setopt(e, CURLOPT_READFUNCTION, &OnRead);
        api->easy_setopt(e, CURLOPT_READDATA, &t);
      }
      if (req.method != "POST") api->easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
    api->easy_setopt(e, CURLOPT_HTTPHEADER, headers);

    api->easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
    api->easy_setopt(e, CURLOPT_WRITEDATA, &t);
    api->easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
    api->easy_setopt(e, CURLOPT_HEADERDATA, &t);
  }
};

CurlTransport::CurlTransport(TlsOptions tls) : impl_(std::make_unique<Impl>()) {
  impl_->tls = std::move(tls);
  auto loaded = Curl();
  if (!loaded) {
    impl_->unavailable = loaded.error();
    return;
  }
  const CurlApi* api = impl_->api = *loaded;
  impl_->share = api->share_init();
  api->share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::Lock);
  api->share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::Unlock);
  api->share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
  // Connections are deliberately not shared: libcurl's shared connection cache is not safe
  // across threads. Each pooled handle keeps its own.
  api->share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  api->share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  if (!impl_->tls.insecure && TlsStore::Available()) {
    // The system's roots where libcurl itself would look for them.
    std::string ca_file, ca_dir;
    if (CURL* probe = api->easy_init()) {
      char* path = nullptr;
      if (api->easy_getinfo(probe, CURLINFO_CAINFO, &path) == CURLE_OK && path) ca_file = path;
      path = nullptr;
      if (api->easy_getinfo(probe, CURLINFO_CAPATH, &path) == CURLE_OK && path) ca_dir = path;
      api->easy_cleanup(probe);
    }
    impl_->store = std::make_unique<TlsStore>(ca_file, ca_dir, impl_->tls.ca_pem);
  }
}

CurlTransport::~CurlTransport() {
  impl_->idle.clear();  // handles refer to the share; close them first
  if (impl_->api) impl_->api->share_cleanup(impl_->share);
}

CurlTransport::TlsCounts CurlTransport::Tls() const {
  TlsCounts c;
  c.handshakes = impl_->handshakes.load();
  c.shared_store = impl_->store != nullptr;
  c.store_builds = impl_->store ? impl_->store->Builds() : 0;
  return c;
}

Result<Response> CurlTransport::RoundTrip(const Context& ctx, const Request& req) {
  const CurlApi* api = impl_->api;
  if (!api) return Fail(impl_->unavailable);
  auto target = ParseTarget(api, req.url);
  if (!target) return Fail(target.error());
  if (ctx.Done()) return Fail(ctx.Error());

  // A line break in a field would end it and start another of the value's choosing, a NUL
  // would cut it short: whatever put it there (a setting, a token an issuer sent), send nothing.
  for (const auto& [name, value] : req.headers.Fields()) {
    constexpr std::string_view kBreaks("\r\n\0", 3);
    if (name.find_first_of(kBreaks) != std::string::npos || value.find_first_of(kBreaks) != std::string::npos) {
      return Fail("header " + Quote(name) + " holds a line break or a NUL byte; the request was not sent");
    }
  }
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : req.headers.Fields()) {
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers = api->slist_append(headers, line.c_str());
  }
  // Send only what the caller asked for: no "Expect: 100-continue", no "Accept: */*", no
  // form content type that libcurl would otherwise add to a body.
  headers = api->slist_append(headers, "Expect:");
  if (!req.headers.Has("Accept")) headers = api->slist_append(headers, "Accept:");
  if (!req.headers.Has("Content-Type")) headers = api->slist_append(headers, "Content-Type:");

  const bool once = MayChange(req);
  const std::string host_port = target->HostPort();
  auto handle = impl_->Acquire(host_port, once);
  CURL* e = handle->easy;
  CURLM* m = handle->multi;
  api->easy_reset(e);  // options go; kept-alive connections, DNS and TLS sessions stay

  Transfer t;
  t.limit = AnswerLimit(req);
  t.once = once;
  char errbuf[CURL_ERROR_SIZE] = {0};
  const bool fresh = once && !handle->UsedRecently(host_port, Clock::now(), kWriteReuseWindow);
  impl_->Configure(e, req, t, headers, errbuf, fresh);

  api->multi_add_handle(m, e);
  CURLcode result = CURLE_OK;
  bool ended_by_ctx = false;
  bool deadline_passed = false;
  const auto deadline = ctx.Deadline();
  auto next_look = Clock::now();
  for (;;) {
    int running = 0;
    CURLMcode mc = api->multi_perform(m, &running);
    if (mc != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      std::snprintf(errbuf, sizeof errbuf, "%s", api->multi_strerror(mc));
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = api->multi_info_read(m, &left)) {
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      }
      break;
    }
    const auto now = Clock::now();
    if (deadline && now >= *deadline) {
      ended_by_ctx = deadline_passed = true;
      break;
    }
    // The context is looked at no more often than every poll slice. A request that may change
    // something and is already on its way runs to its answer whatever the host says: cut off,
    // it would leave an object made and no one told; its own deadline still bounds it.
    if (now >= next_look) {
      next_look = now + kPollSlice;
      if (!(once && t.sends > 0) && ctx.Done()) {
        ended_by_ctx = true;
        break;
      }
    }
    long wait_ms = kPollSlice.count();
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now).count();
      wait_ms = std::clamp<long>(static_cast<long>(left) + 1, 0, wait_ms);
    }
    api->multi_poll(m, nullptr, 0, static_cast<int>(wait_ms), nullptr);
  }
  long os_errno = 0;
  api->easy_getinfo(e, CURLINFO_OS_ERRNO, &os_errno);
  long status = 0;
  api->easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  api->multi_remove_handle(m, e);
  api->slist_free_all(headers);
  api->easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
  if (result == CURLE_OK && !ended_by_ctx) {
    handle->MarkUsed(host_port, Clock::now());
  } else {
    handle->Forget(host_port);
  }
  impl_->Release(std::move(handle));

  // Once the header block is in, the server has answered: a failure from here on is a failed
  // read of its body, told apart from "no answer" by the payload.
  auto body_failed = [&](Err cause) { return BodyReadError{t.status, t.resp.reason, req.method, req.url, cause}; };
  if (t.replay_refused || (once && result == CURLE_SEND_FAIL_REWIND)) {
    // The connection died before any answer byte, after the request went out on it.
    return Fail(Err::With("the connection to " + host_port +
                              " closed before any answer came; the request was not sent again, so the server "
                              "may or may not have taken it: EOF",
                          ReplayRefused{}));
  }
  if (ended_by_ctx) {
    const Err why = deadline_passed ? DeadlineExceeded() : ctx.Error();
    if (t.headers_done) return Fail(Err::With(why.text(), body_failed(why)));
    return Fail(why);
  }
  if (result == CURLE_WRITE_ERROR && t.resp.truncated) result = CURLE_OK;
  if (result != CURLE_OK) {
    std::string text = Describe(api, result, os_errno, errbuf, *target);
    if (t.headers_done) return Fail(Err::With(std::move(text), body_failed({})));
    return Fail(std::move(text));
  }
  t.resp.status = static_cast<int>(status);
  return std::move(t.resp);
}

}  // namespace ze5::http
