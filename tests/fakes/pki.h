// Certificates made in memory for tests: a private CA and a server certificate it signs for
// localhost / 127.0.0.1 / ::1. Nothing touches the disk unless a test writes the PEM itself.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace ze5::fakes {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

struct Pki {
  std::unique_ptr<X509, X509Free> ca;
  std::unique_ptr<EVP_PKEY, KeyFree> ca_key;
  std::unique_ptr<X509, X509Free> cert;  // the server's, signed by ca
  std::unique_ptr<EVP_PKEY, KeyFree> key;
  std::string ca_pem;

  // A fresh CA named `ca_name` and a server certificate for the names `san` (P-256 keys:
  // fast to make).
  static Pki Make(const std::string& ca_name = "ze5 test CA",
                  const std::string& san = "DNS:localhost,IP:127.0.0.1,IP:::1");
};

std::string ToPem(X509* cert);

}  // namespace ze5::fakes
