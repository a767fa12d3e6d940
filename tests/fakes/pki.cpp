/*
 * Builds a self-signed CA and a server certificate under it with OpenSSL, all in memory. Both take
 * the same path: key, bare certificate, issuer name, extensions, and last the signature, which
 * covers all that was set before it. The CA comes first because the server certificate copies its
 * name and key identifier and is signed with its key.
 */
#include "fakes/pki.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <stdexcept>

namespace ze5::fakes {

namespace {

std::unique_ptr<EVP_PKEY, KeyFree> NewKey() {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  if (!k) throw std::runtime_error("EVP_EC_gen failed");
  return std::unique_ptr<EVP_PKEY, KeyFree>(k);
}

// For a self-signed certificate, issuer and cert are the same object. X509_add_ext stores a copy,
// so ext is freed here.
void AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("bad certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

std::unique_ptr<X509, X509Free> NewCert(EVP_PKEY* key, const std::string& cn, long serial) {
  std::unique_ptr<X509, X509Free> c(X509_new());
  // Versions count from zero: 2 means X.509 v3, which extensions need.
  X509_set_version(c.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), 7L * 24 * 3600);
  X509_set_pubkey(c.get(), key);
  X509_NAME* name = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  return c;
}

}  // namespace

std::string ToPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  // data points into the BIO's own buffer, so it is copied before the BIO is freed.
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

Pki Pki::Make(const std::string& ca_name, const std::string& san) {
  // Shared by all calls: the first Make uses serials 1 and 2, the next 3 and 4.
  static std::atomic<long> serial{1};
  Pki p;
  p.ca_key = NewKey();
  p.ca = NewCert(p.ca_key.get(), ca_name, serial++);
  X509_set_issuer_name(p.ca.get(), X509_get_subject_name(p.ca.get()));
  AddExt(p.ca.get(), p.ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExt(p.ca.get(), p.ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // Hashes the public key set in NewCert; "keyid:always" below needs this identifier on the CA.
  AddExt(p.ca.get(), p.ca.get(), NID_subject_key_identifier, "hash");
  X509_sign(p.ca.get(), p.ca_key.get(), EVP_sha256());

  p.key = NewKey();
  p.cert = NewCert(p.key.get(), "localhost", serial++);
  X509_set_issuer_name(p.cert.get(), X509_get_subject_name(p.ca.get()));
  AddExt(p.cert.get(), p.ca.get(), NID_basic_constraints, "CA:FALSE");
  AddExt(p.cert.get(), p.ca.get(), NID_subject_alt_name, san.c_str());
  AddExt(p.cert.get(), p.ca.get(), NID_ext_key_usage, "serverAuth");
  AddExt(p.cert.get(), p.ca.get(), NID_authority_key_identifier, "keyid:always");
  X509_sign(p.cert.get(), p.ca_key.get(), EVP_sha256());

  p.ca_pem = ToPem(p.ca.get());
  return p;
}

}  // namespace ze5::fakes
