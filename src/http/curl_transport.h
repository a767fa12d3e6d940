// The transport that really talks to the network, on libcurl. One instance is shared by every
// HTTP client of a platform client: it keeps a pool of transfer handles, each with its own
// kept-alive connections, and shares DNS answers and TLS sessions between them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "http/http.h"

namespace ze5::http {

struct TlsOptions {
  // Extra trusted root certificates (PEM text), trusted in addition to the system's pool.
  std::string ca_pem;
  // Skip certificate and host-name verification altogether.
  bool insecure = false;
};

class CurlTransport final : public Transport {
 public:
  explicit CurlTransport(TlsOptions tls = {});
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  // HTTP/1.1, TLS 1.2 or newer, no proxy (the environment's proxy settings are ignored), no
  // redirects, gzip asked for and inflated before Request::body_limit applies. The context's
  // end (cancellation or deadline) aborts the transfer within a few tens of milliseconds.
  Result<Response> RoundTrip(const Context& ctx, const Request& req) override;

  // What the TLS set-up has cost so far: connections that went through a handshake, and how
  // often the trusted certificates were parsed for them (once, when they share one store).
  struct TlsCounts {
    std::size_t handshakes = 0;
    std::size_t store_builds = 0;
    bool shared_store = false;  // libcurl's OpenSSL was reachable, so the store is shared
  };
  TlsCounts Tls() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ze5::http
