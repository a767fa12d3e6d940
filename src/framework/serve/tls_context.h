// Our side of the host's automatic mutual TLS: the one TLS context every connection of the
// host is accepted with.
//
// The context asks each client for a certificate and accepts exactly the host's (the
// certificate of PLUGIN_CLIENT_CERT is both the trust root and the client's own), speaks TLS
// 1.2 and 1.3 with ECDHE on elliptic curves only and AES-GCM, and selects "h2" by ALPN, which grpc-go clients from
// v1.67 on require. It issues no session tickets and keeps no session cache: the host never
// resumes, every start brings new certificates.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "framework/serve/certificate.h"

namespace ze5::serve {

class TlsContext {
 public:
  // `host_pem` holds one or more PEM certificates: the ones a client may present.
  static Result<TlsContext> Make(std::string_view host_pem, const Certificate& ours);

  SSL_CTX* get() const { return ctx_.get(); }

 private:
  explicit TlsContext(std::shared_ptr<SSL_CTX> ctx) : ctx_(std::move(ctx)) {}
  std::shared_ptr<SSL_CTX> ctx_;
};

// What OpenSSL's error queue of this thread says, oldest first ("; " between entries), and the
// queue emptied; `fallback` when it is empty.
std::string TakeOpenSslErrors(std::string_view fallback);

}  // namespace ze5::serve
