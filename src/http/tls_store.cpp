#include "http/tls_store.h"

#include <dlfcn.h>

#include <cstring>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "http/curl_api.h"

namespace ze5::http {

// The functions of libcurl's OpenSSL the store needs, with OpenSSL's own signatures. The
// declarations come from the headers; the definitions are never linked, only looked up.
struct SslApi {
  decltype(&::SSL_CTX_set1_cert_store) ctx_set1_cert_store = nullptr;
  decltype(&::X509_STORE_new) store_new = nullptr;
  decltype(&::X509_STORE_free) store_free = nullptr;
  decltype(&::X509_STORE_set_flags) store_set_flags = nullptr;
  decltype(&::X509_STORE_add_cert) store_add_cert = nullptr;
  decltype(&::X509_STORE_load_file) store_load_file = nullptr;
  decltype(&::X509_STORE_load_path) store_load_path = nullptr;
  decltype(&::BIO_new_mem_buf) bio_new_mem_buf = nullptr;
  decltype(&::BIO_free) bio_free = nullptr;
  decltype(&::PEM_read_bio_X509) pem_read_bio_x509 = nullptr;
  decltype(&::X509_free) x509_free = nullptr;
  decltype(&::ERR_clear_error) err_clear_error = nullptr;
};

namespace {

template <typename Fn>
bool Bind(void* lib, const char* name, Fn& fn) {
  fn = lib ? reinterpret_cast<Fn>(::dlsym(lib, name)) : nullptr;
  return fn != nullptr;
}

// libcurl's OpenSSL, or nullptr when libcurl runs on another TLS library or an OpenSSL other
// than 3 (then nothing of it may be touched).
const SslApi* LoadSsl() {
  auto curl = Curl();
  if (!curl) return nullptr;
  const curl_version_info_data* info = (*curl)->version_info(CURLVERSION_NOW);
  if (!info || !info->ssl_version || std::strncmp(info->ssl_version, "OpenSSL/3.", 10) != 0) return nullptr;
  // Only an OpenSSL already in the process, which is the one libcurl brought: RTLD_NOLOAD never
  // loads a second copy. Kept open for the life of the process, like libcurl.
  void* ssl = ::dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  void* crypto = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  static SslApi api;
  const bool ok = Bind(ssl, "SSL_CTX_set1_cert_store", api.ctx_set1_cert_store) &&
                  Bind(crypto, "X509_STORE_new", api.store_new) && Bind(crypto, "X509_STORE_free", api.store_free) &&
                  Bind(crypto, "X509_STORE_set_flags", api.store_set_flags) &&
                  Bind(crypto, "X509_STORE_add_cert", api.store_add_cert) &&
                  Bind(crypto, "X509_STORE_load_file", api.store_load_file) &&
                  Bind(crypto, "X509_STORE_load_path", api.store_load_path) &&
                  Bind(crypto, "BIO_new_mem_buf", api.bio_new_mem_buf) && Bind(crypto, "BIO_free", api.bio_free) &&
                  Bind(crypto, "PEM_read_bio_X509", api.pem_read_bio_x509) && Bind(crypto, "X509_free", api.x509_free) &&
                  Bind(crypto, "ERR_clear_error", api.err_clear_error);
  return ok ? &api : nullptr;
}

const SslApi* Ssl() {
  static const SslApi* api = LoadSsl();  // once, thread-safe
  return api;
}

}  // namespace

TlsStore::TlsStore(std::string ca_file, std::string ca_dir, std::string extra_pem)
    : ssl_(Ssl()), ca_file_(std::move(ca_file)), ca_dir_(std::move(ca_dir)), extra_pem_(std::move(extra_pem)) {}

TlsStore::~TlsStore() {
  if (store_) ssl_->store_free(static_cast<X509_STORE*>(store_));
}

bool TlsStore::Available() { return Ssl() != nullptr; }

Status TlsStore::Build() {
  if (!ssl_) return Fail("libcurl's OpenSSL is not reachable");
  X509_STORE* store = ssl_->store_new();
  if (!store) return Fail("cannot make a certificate store");
  builds_.fetch_add(1);
  // The system's roots. A missing file or directory leaves the pool without them, as libcurl's
  // own loading would fail the handshake then; the directory is read lazily, one hashed name
  // at a time, so only the roots a server's chain needs are ever parsed from it.
  if (extra_pem_.empty() && !ca_file_.empty()) ssl_->store_load_file(store, ca_file_.c_str());
  if (!ca_dir_.empty()) ssl_->store_load_path(store, ca_dir_.c_str());
  std::size_t added = 0;
  if (!extra_pem_.empty()) {
    BIO* bio = ssl_->bio_new_mem_buf(extra_pem_.data(), static_cast<int>(extra_pem_.size()));
    while (X509* cert = bio ? ssl_->pem_read_bio_x509(bio, nullptr, nullptr, nullptr) : nullptr) {
      if (ssl_->store_add_cert(store, cert) == 1) ++added;
      ssl_->x509_free(cert);
    }
    if (bio) ssl_->bio_free(bio);
  }
  // The end of the PEM text leaves an error on this thread's queue; libcurl reads that queue.
  ssl_->err_clear_error();
  if (!extra_pem_.empty() && added == 0) {
    ssl_->store_free(store);
    return Fail("the CA bundle holds no certificate OpenSSL can use");
  }
  // What libcurl sets on a store of its own: chains are built from the trusted roots first,
  // and a trusted intermediate is enough.
  ssl_->store_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  store_ = store;
  return {};
}

Status TlsStore::Install(void* ssl_ctx) {
  std::call_once(built_, [this] {
    if (auto st = Build(); !st) failed_ = st.error();
  });
  if (!store_) return Fail(failed_);
  // set1: the context takes a reference of its own, so the store outlives no one and is freed
  // with the last of them.
  ssl_->ctx_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store_));
  return {};
}

}  // namespace ze5::http
