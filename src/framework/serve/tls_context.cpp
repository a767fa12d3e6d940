#include "framework/serve/tls_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>
#include <vector>

#include "framework/serve/p256_key.h"

namespace ze5::serve {
namespace {

// TLS 1.2's suites as gRPC's own TLS offers them; TLS 1.3 keeps OpenSSL's.
constexpr char kTls12Ciphers[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384";

// Key exchange on the elliptic curves the host's TLS stack offers, never a finite-field group:
// OpenSSL's defaults would let a client pick ffdhe8192, about 40 times the CPU of a whole
// handshake on X25519, all before its certificate is seen. P-521 stays: in TLS 1.2 the curve of
// the client's ECDSA certificate must be one of ours, and the host's key is on P-521.
constexpr char kGroups[] = "X25519:P-256:P-384:P-521";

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

// The host's certificates, as DER.
using Pinned = std::vector<std::string>;

// The pinned certificates live as long as the context, which sessions keep alive beyond our
// TlsContext object: the context's own data owns them.
void FreePinned(void*, void* pinned, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<Pinned*>(pinned);
}

int PinnedIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, FreePinned);
  return index;
}

// The client's certificate check, in place of OpenSSL's own against a trust store: the client's
// certificate must be one of the host's, byte for byte; then OpenSSL's standard verification
// runs with that very certificate as the one trusted (its dates, its use for client
// authentication), as it would with the host's certificate as the store's root. This spares
// parsing the host's certificate once more at every start: OpenSSL has already parsed what the
// client sent.
int VerifyHost(X509_STORE_CTX* ctx, void* arg) {
  const Pinned& pinned = *static_cast<const Pinned*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(ctx);
  unsigned char* der = nullptr;
  int len = leaf != nullptr ? i2d_X509(leaf, &der) : -1;
  bool known = false;
  for (const std::string& host : pinned) {
    known = known || (len > 0 && host.size() == static_cast<size_t>(len) &&
                      std::memcmp(host.data(), der, host.size()) == 0);
  }
  OPENSSL_free(der);
  if (!known) {
    X509_STORE_CTX_set_error(ctx, X509_V_ERR_CERT_UNTRUSTED);
    return 0;
  }
  STACK_OF(X509)* trusted = sk_X509_new_null();
  if (trusted == nullptr || sk_X509_push(trusted, leaf) <= 0) {
    sk_X509_free(trusted);
    X509_STORE_CTX_set_error(ctx, X509_V_ERR_OUT_OF_MEM);
    return 0;
  }
  X509_STORE_CTX_set0_trusted_stack(ctx, trusted);
  int verified = X509_verify_cert(ctx);
  X509_STORE_CTX_set0_trusted_stack(ctx, nullptr);
  sk_X509_free(trusted);  // the certificate stays the client's
  return verified == 1 ? 1 : 0;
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
      SSL_CTX_set_cipher_list(c, kTls12Ciphers) != 1 || SSL_CTX_set1_groups_list(c, kGroups) != 1 ||
      SSL_CTX_set_num_tickets(c, 0) != 1) {
    return Fail("set up the TLS context: " + TakeOpenSslErrors("refused"));
  }
  SSL_CTX_set_options(c, SSL_OP_NO_TICKET);
  SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
  // A session waiting for its peer keeps no buffers of its own: a stalled handshake or an
  // idle connection costs about 34 KiB less.
  SSL_CTX_set_mode(c, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                          SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_set_verify(c, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  SSL_CTX_set_alpn_select_cb(c, SelectH2, nullptr);
  auto blocks = PemBlocks(host_pem);
  if (!blocks) return Fail("the host's certificate: " + blocks.error().text());
  auto pinned = std::make_unique<Pinned>();
  for (PemBlock& b : *blocks) {
    if (b.label == "CERTIFICATE") pinned->push_back(std::move(b.der));
  }
  if (pinned->empty()) return Fail("the host's certificate holds no PEM certificate");
  if (PinnedIndex() < 0 || SSL_CTX_set_ex_data(c, PinnedIndex(), pinned.get()) != 1) {
    return Fail("set up the TLS context: " + TakeOpenSslErrors("refused"));
  }
  SSL_CTX_set_cert_verify_callback(c, VerifyHost, pinned.release());
  if (auto ok = UseIdentity(c, ours); !ok) return std::unexpected(ok.error());
  return TlsContext(std::move(ctx));
}

}  // namespace ze5::serve
