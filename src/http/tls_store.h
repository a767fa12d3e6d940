// The trust store every TLS connection of a transport verifies with, built once: the system's
// roots (libcurl's default CA file and directory) and the extra PEM certificates, parsed a single
// time and handed to each connection's OpenSSL context as it is set up. Without it, libcurl
// builds a store per connection and parses the certificates again at every handshake.
//
// The store must come from the very OpenSSL that libcurl uses (the system's libssl, which
// libcurl brings when it is loaded), never from one linked into the program: objects of one
// OpenSSL passed to another corrupt both. So its functions are looked up in the libssl that is
// already loaded, like libcurl's own (curl_api.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "common/result.h"

namespace ze5::http {

struct SslApi;

class TlsStore {
 public:
  // `ca_file`, `ca_dir`: the system's roots as libcurl would load them (either may be empty);
  // `extra_pem`: more trusted roots. When `extra_pem` is given, the CA file is left out and
  // the directory kept, as libcurl does when it is handed such certificates.
  TlsStore(std::string ca_file, std::string ca_dir, std::string extra_pem);
  ~TlsStore();
  TlsStore(const TlsStore&) = delete;
  TlsStore& operator=(const TlsStore&) = delete;

  // Whether a store can be made: libcurl's OpenSSL is loaded and has what is needed. When not,
  // the transport hands libcurl the certificates itself, as before.
  static bool Available();

  // Puts the one store into `ssl_ctx` (an SSL_CTX* of libcurl's OpenSSL), building it first
  // when this is the first connection. An error when the store could not be built.
  Status Install(void* ssl_ctx);

  // How many times the certificates were parsed.
  std::size_t Builds() const { return builds_.load(); }

 private:
  Status Build();

  const SslApi* ssl_ = nullptr;
  std::string ca_file_, ca_dir_, extra_pem_;
  std::once_flag built_;
  Err failed_;
  void* store_ = nullptr;  // X509_STORE*
  std::atomic<std::size_t> builds_{0};
};

}  // namespace ze5::http
