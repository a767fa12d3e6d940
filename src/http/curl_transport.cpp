#include "http/curl_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace ze5::http {

namespace {

// Idle transfer handles kept for reuse; beyond this many, a returned handle is closed.
constexpr std::size_t kMaxIdleHandles = 64;
// How long one wait for socket activity may last before the context is looked at again.
constexpr long kPollSliceMs = 20;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One easy handle inside a multi handle of its own: the multi drives the transfer so that the
// context can be looked at between socket waits, and it owns the kept-alive connections.
struct Handle {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  Handle() : easy(curl_easy_init()), multi(curl_multi_init()) {}
  ~Handle() {
    if (multi) curl_multi_cleanup(multi);
    if (easy) curl_easy_cleanup(easy);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

struct Transfer {
  const Context* ctx = nullptr;
  Response resp;
  std::size_t limit = 0;
};

std::string Trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

size_t OnBody(char* data, size_t size, size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * nmemb;
  if (t->limit != 0 && t->resp.body.size() + n > t->limit) {
    // Keep exactly the limit and stop reading: the rest of the answer is never buffered.
    t->resp.body.append(data, t->limit - t->resp.body.size());
    t->resp.truncated = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->resp.body.append(data, n);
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
    auto sp1 = line.find(' ');
    if (sp1 != std::string_view::npos) {
      auto sp2 = line.find(' ', sp1 + 1);
      if (sp2 != std::string_view::npos) t->resp.reason = Trim(line.substr(sp2 + 1));
    }
    return n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    t->resp.headers.Add(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  }
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->ctx->Done() ? 1 : 0;
}

struct Target {
  std::string host, port;
  std::string HostPort() const {
    if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
    return host + ":" + port;
  }
};

Result<Target> ParseTarget(const std::string& url) {
  CURLU* u = curl_url();
  Target t;
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
  char* part = nullptr;
  if (rc == CURLUE_OK) {
    char* scheme = nullptr;
    rc = curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
    if (rc == CURLUE_OK && std::strcmp(scheme, "http") != 0 && std::strcmp(scheme, "https") != 0) {
      std::string s = scheme;
      curl_free(scheme);
      curl_url_cleanup(u);
      return Fail("unsupported protocol scheme \"" + s + "\"");
    }
    curl_free(scheme);
  }
  if (rc == CURLUE_OK) rc = curl_url_get(u, CURLUPART_HOST, &part, 0);
  if (rc == CURLUE_OK) {
    t.host = part;
    curl_free(part);
    if (t.host.size() > 2 && t.host.front() == '[') t.host = t.host.substr(1, t.host.size() - 2);
    rc = curl_url_get(u, CURLUPART_PORT, &part, CURLU_DEFAULT_PORT);
  }
  if (rc == CURLUE_OK) {
    t.port = part;
    curl_free(part);
  }
  curl_url_cleanup(u);
  if (rc != CURLUE_OK) return Fail(std::string("invalid URL: ") + curl_url_strerror(rc));
  return t;
}

bool ContainsNoCase(std::string_view hay, std::string_view needle) {
  auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
  return it != hay.end();
}

// Words the transport's failures, in the terms Go's network stack uses, so that callers (the
// token mint's retry decision) can tell refused, reset, closed and broken connections apart.
std::string Describe(CURLcode rc, long os_errno, const char* errbuf, const Target& to) {
  const std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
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
  TlsOptions tls;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
  std::mutex pool_mu;
  std::vector<std::unique_ptr<Handle>> idle;

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Impl*>(user)->share_locks[static_cast<std::size_t>(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Impl*>(user)->share_locks[static_cast<std::size_t>(data)].unlock();
  }

  std::unique_ptr<Handle> Acquire() {
    {
      std::lock_guard lock(pool_mu);
      if (!idle.empty()) {
        auto h = std::move(idle.back());
        idle.pop_back();
        return h;
      }
    }
    return std::make_unique<Handle>();
  }

  void Release(std::unique_ptr<Handle> h) {
    std::lock_guard lock(pool_mu);
    if (idle.size() < kMaxIdleHandles) idle.push_back(std::move(h));
  }

  void Configure(CURL* e, const Request& req, Transfer& t, curl_slist* headers, char* errbuf) const {
    curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
    // Send the path exactly as built: without this, libcurl removes "." and ".." segments, so an
    // escaped path parameter ".." (DELETE /v1/alarms/..) would reach another resource (DELETE /v1/).
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(e, CURLOPT_SHARE, share);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_PROXY, "");  // "" also switches off the *_proxy variables
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1});
    curl_easy_setopt(e, CURLOPT_SSLVERSION, long{CURL_SSLVERSION_TLSv1_2});
    if (!tls.ca_pem.empty()) {
      // The blob takes the place of the CA file only; the system's CA directory stays in use,
      // so the bundle is trusted in addition to the system pool.
      curl_blob blob{const_cast<char*>(tls.ca_pem.data()), tls.ca_pem.size(), CURL_BLOB_COPY};
      curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    }
    if (tls.insecure) {
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    if (!req.headers.Has("Accept-Encoding")) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");

    const bool has_body = !req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH";
    if (req.method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (req.method == "GET" && !has_body) {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
      if (has_body) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data());
      }
      if (req.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);

    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  }
};

CurlTransport::CurlTransport(TlsOptions tls) : impl_(std::make_unique<Impl>()) {
  GlobalInit();
  impl_->tls = std::move(tls);
  impl_->share = curl_share_init();
  curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::Lock);
  curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::Unlock);
  curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
  // Connections are deliberately not shared: libcurl's shared connection cache is not safe
  // across threads. Each pooled handle keeps its own.
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

CurlTransport::~CurlTransport() {
  impl_->idle.clear();  // handles refer to the share; close them first
  curl_share_cleanup(impl_->share);
}

Result<Response> CurlTransport::RoundTrip(const Context& ctx, const Request& req) {
  auto target = ParseTarget(req.url);
  if (!target) return Fail(target.error());
  if (ctx.Done()) return Fail(ctx.Error());

  curl_slist* headers = nullptr;
  for (const auto& [name, value] : req.headers.Fields()) {
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    headers = curl_slist_append(headers, line.c_str());
  }
  // Send only what the caller asked for: no "Expect: 100-continue", no "Accept: */*", no
  // form content type that libcurl would otherwise add to a body.
  headers = curl_slist_append(headers, "Expect:");
  if (!req.headers.Has("Accept")) headers = curl_slist_append(headers, "Accept:");
  if (!req.headers.Has("Content-Type")) headers = curl_slist_append(headers, "Content-Type:");

  auto handle = impl_->Acquire();
  CURL* e = handle->easy;
  CURLM* m = handle->multi;
  curl_easy_reset(e);  // options go; kept-alive connections, DNS and TLS sessions stay

  Transfer t;
  t.ctx = &ctx;
  t.limit = req.body_limit;
  char errbuf[CURL_ERROR_SIZE] = {0};
  impl_->Configure(e, req, t, headers, errbuf);

  curl_multi_add_handle(m, e);
  CURLcode result = CURLE_OK;
  bool ended_by_ctx = false;
  for (;;) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(m, &running);
    if (mc != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      std::snprintf(errbuf, sizeof errbuf, "%s", curl_multi_strerror(mc));
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      }
      break;
    }
    if (ctx.Done()) {
      ended_by_ctx = true;
      break;
    }
    long wait_ms = kPollSliceMs;
    if (auto dl = ctx.Deadline()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*dl - Context::Clock::now()).count();
      wait_ms = std::clamp<long>(static_cast<long>(left) + 1, 0, wait_ms);
    }
    curl_multi_poll(m, nullptr, 0, static_cast<int>(wait_ms), nullptr);
  }
  long os_errno = 0;
  curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &os_errno);
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  curl_multi_remove_handle(m, e);
  curl_slist_free_all(headers);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
  impl_->Release(std::move(handle));

  if (ended_by_ctx || result == CURLE_ABORTED_BY_CALLBACK) return Fail(ctx.Error());
  if (result == CURLE_WRITE_ERROR && t.resp.truncated) result = CURLE_OK;
  if (result != CURLE_OK) {
    std::string text = Describe(result, os_errno, errbuf, *target);
    if (status > 0 && result == CURLE_PARTIAL_FILE) return Fail(Err::With(std::move(text), BodyReadError{}));
    return Fail(std::move(text));
  }
  t.resp.status = static_cast<int>(status);
  return std::move(t.resp);
}

}  // namespace ze5::http
