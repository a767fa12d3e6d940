// First-use work of the plug-in's TLS, done on a thread of its own while the plug-in starts.
//
// OpenSSL 3 pays for its first use of every algorithm (looking up and building its
// implementations, its decoders), and in the plug-in all of that fell on the host's wait:
// gRPC's TLS server context, then the first handshake. A warm-up thread started before the
// certificate is made does that work beside the main thread's own start: it configures
// OpenSSL, builds and drops one TLS context, and reads the host's certificate and sets up a
// check of its key's signatures, as gRPC and the first handshake will.
#pragma once

#include <future>
#include <string>
#include <thread>

namespace ze5::serve {

class Warmup {
 public:
  // Starts the thread. host_cert_pem is the host's certificate (PLUGIN_CLIENT_CERT).
  explicit Warmup(std::string host_cert_pem);
  Warmup(const Warmup&) = delete;
  Warmup& operator=(const Warmup&) = delete;
  // Waits for the thread.
  ~Warmup();

  // Returns once OpenSSL is configured: gRPC's TLS server must be made after that.
  void AwaitConfigured();

 private:
  std::promise<void> configured_;
  std::shared_future<void> configured_future_;
  std::thread thread_;
};

}  // namespace ze5::serve
