#include "framework/serve/warmup.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <memory>
#include <system_error>

#include "framework/serve/tls_config.h"

namespace ze5::serve {
namespace {

// Reads the host's certificate as gRPC will read certificates (PEM, X.509, its key) and sets up
// a check of a signature by its key as the host's CertificateVerify will need it (its curve,
// ECDSA, SHA-512). Nothing is verified: that costs as much as it saves.
void UseHostKey(const std::string& host_cert_pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(host_cert_pem.data(), static_cast<int>(host_cert_pem.size())), BIO_free);
  if (!bio) return;
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  EVP_PKEY* key = cert ? X509_get0_pubkey(cert.get()) : nullptr;
  if (key == nullptr) return;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (md) (void)EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha512(), nullptr, key);
}

// One TLS context made and dropped: OpenSSL looks up every cipher, digest and group it may
// offer, and keeps them for the next context, gRPC's.
void UseContext() { SSL_CTX_free(SSL_CTX_new(TLS_server_method())); }

}  // namespace

Warmup::Warmup(std::string host_cert_pem) : configured_future_(configured_.get_future().share()) {
  try {
    thread_ = std::thread([this, pem = std::move(host_cert_pem)] {
      ConfigureOpenSsl();
      configured_.set_value();
      UseContext();
      UseHostKey(pem);
      // What failed here fails again where it matters, and is reported there.
      ERR_clear_error();
    });
  } catch (const std::system_error&) {
    // No thread to be had: configure here, and the first handshake warms up as before.
    ConfigureOpenSsl();
    configured_.set_value();
  }
}

Warmup::~Warmup() {
  if (thread_.joinable()) thread_.join();
}

void Warmup::AwaitConfigured() { configured_future_.wait(); }

}  // namespace ze5::serve
