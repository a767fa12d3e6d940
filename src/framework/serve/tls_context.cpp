#include "framework/serve/tls_context.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "framework/serve/p256_key.h"

namespace ze5::serve {
namespace {

// TLS 1.2's suites as gRPC's own TLS offers them; TLS 1.3 keeps OpenSSL's.
constexpr char kTls12Ciphers[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384";

constexpr unsigned char kH2[] = {2, 'h', '2'};

int SelectH2(SSL*, const unsigned char** out, unsigned char* out_len, const unsigned char* in,
             unsigned int in_len, void*) {
  unsigned char* selected = nullptr;
  if (SSL_select_next_proto(&selected, out_len, kH2, sizeof kH2, in, in_len) !=
      OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;  // as gRPC's own server: no protocol named, the session goes on
  }
  *out = selected;
  return SSL_TLSEXT_ERR_OK;
}

// Adds every certificate of `pem` to `store`; the count added, or an error.
Result<int> TrustCertificates(X509_STORE* store, std::string_view pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> in(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!in) return Fail(TakeOpenSslErrors("out of memory"));
  int added = 0;
  while (X509* cert = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)) {
    int ok = X509_STORE_add_cert(store, cert);
    X509_free(cert);
    if (ok != 1) return Fail("trust the host's certificate: " + TakeOpenSslErrors("refused"));
    ++added;
  }
  ERR_clear_error();  // the end of the text reads as "no start line"
  if (added == 0) return Fail("the host's certificate holds no PEM certificate");
  return added;
}

Status UseIdentity(SSL_CTX* ctx, const Certificate& ours) {
  std::optional<std::string> der = PemBody(ours.cert_pem, "CERTIFICATE");
  if (!der) return Fail("our certificate is not PEM");
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der->data());
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      d2i_X509(nullptr, &p, static_cast<long>(der->size())), X509_free);
  // The key as numbers: reading it as PEM would cost OpenSSL 3.0's decoder set-up.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      P256Key(ours.key_scalar, ours.public_point), EVP_PKEY_free);
  if (!cert || !key || SSL_CTX_use_certificate(ctx, cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, key.get()) != 1) {
    return Fail("use our certificate: " + TakeOpenSslErrors("refused"));
  }
  return {};
}

}  // namespace

std::string TakeOpenSslErrors(std::string_view fallback) {
  std::string text;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    text += buf;
  }
  return text.empty() ? std::string(fallback) : text;
}

Result<TlsContext> TlsContext::Make(std::string_view host_pem, const Certificate& ours) {
  ERR_clear_error();
  std::shared_ptr<SSL_CTX> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!ctx) return Fail("make the TLS context: " + TakeOpenSslErrors("out of memory"));
  SSL_CTX* c = ctx.get();
  if (SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_cipher_list(c, kTls12Ciphers) != 1 || SSL_CTX_set_num_tickets(c, 0) != 1) {
    return Fail("set up the TLS context: " + TakeOpenSslErrors("refused"));
  }
  SSL_CTX_set_options(c, SSL_OP_NO_TICKET);
  SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_mode(c, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_verify(c, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  SSL_CTX_set_alpn_select_cb(c, SelectH2, nullptr);
  if (auto trusted = TrustCertificates(SSL_CTX_get_cert_store(c), host_pem); !trusted) {
    return std::unexpected(trusted.error());
  }
  if (auto ok = UseIdentity(c, ours); !ok) return std::unexpected(ok.error());
  return TlsContext(std::move(ctx));
}

}  // namespace ze5::serve
