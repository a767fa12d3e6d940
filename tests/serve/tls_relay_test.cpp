// Our side of the host's TLS: the context's checks on the client, the handshake's failures, and
// the relay between the TLS session and gRPC's plain socket (bytes in both directions, each
// side's close, and the stop that passes on gRPC's last bytes).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "framework/serve/certificate.h"
#include "framework/serve/p256_key.h"
#include "framework/serve/tls_context.h"
#include "framework/serve/tls_relay.h"

namespace ze5::serve {
namespace {

using namespace std::chrono_literals;

Certificate MustGenerate() {
  auto made = GenerateCertificate();
  EXPECT_TRUE(made) << (made ? "" : made.error().text());
  return made ? *made : Certificate{};
}

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using SslCtx = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX, SSL_CTX_free>>;
using Ssl = std::unique_ptr<SSL, Deleter<SSL, SSL_free>>;

X509* ReadCert(const std::string& pem) {
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  return cert;
}

// A host-like TLS client: presents `identity` (none: no certificate), trusts exactly the
// plug-in's certificate, asks for h2; speaks TLS up to `max_version` and offers the key-exchange
// `groups` (none: OpenSSL's).
SslCtx ClientContext(const Certificate& server, const std::optional<Certificate>& identity,
                     int max_version = TLS1_3_VERSION, const char* groups = nullptr) {
  SslCtx ctx(SSL_CTX_new(TLS_client_method()));
  EXPECT_EQ(SSL_CTX_set_max_proto_version(ctx.get(), max_version), 1);
  if (groups != nullptr) {
    EXPECT_EQ(SSL_CTX_set1_groups_list(ctx.get(), groups), 1) << groups;
  }
  X509* trusted = ReadCert(server.cert_pem);
  EXPECT_EQ(X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx.get()), trusted), 1);
  X509_free(trusted);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  if (identity) {
    X509* own = ReadCert(identity->cert_pem);
    BIO* in = BIO_new_mem_buf(identity->key_pem.data(), static_cast<int>(identity->key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    EXPECT_EQ(SSL_CTX_use_certificate(ctx.get(), own), 1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey(ctx.get(), key), 1);
    X509_free(own);
    EVP_PKEY_free(key);
  }
  static const unsigned char kH2[] = {2, 'h', '2'};
  SSL_CTX_set_alpn_protos(ctx.get(), kH2, sizeof kH2);
  return ctx;
}

// A socket pair whose first end, the plug-in's, is non-blocking.
struct Fds {
  int v[2] = {-1, -1};
  Fds() {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, v), 0);
    EXPECT_EQ(::fcntl(v[0], F_SETFL, O_NONBLOCK), 0);
  }
  ~Fds() {
    for (int fd : v) {
      if (fd >= 0) ::close(fd);
    }
  }
  void Close(int i) {
    ::close(v[i]);
    v[i] = -1;
  }
};

// The server's handshake steps on one socket, as the acceptor takes them, until it is done or
// fails, or `stop` is readable, or `deadline` passes.
Status Handshake(SSL* ssl, int fd, int stop, RelayClock::time_point deadline) {
  for (;;) {
    auto step = StepTlsAccept(ssl);
    if (!step) return std::unexpected(step.error());
    if (*step == 0) return {};
    pollfd fds[2] = {{fd, *step, 0}, {stop, POLLIN, 0}};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - RelayClock::now());
    if (::poll(fds, 2, std::max<int>(0, static_cast<int>(left.count()))) == 0) {
      return Fail("the client did not finish in time");
    }
    if (fds[1].revents != 0) return Fail("stopped");
  }
}

// The plug-in's side of one connection on a socket pair: the handshake, then the relay, on a
// thread; the test plays the host (a TLS client on `net.v[1]`) and gRPC (plain `app.v[1]`).
struct Connection {
  Certificate server = MustGenerate();
  Certificate host = MustGenerate();
  Fds net;
  Fds app;
  int stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::promise<Status> handshake;
  std::future<void> relay_done;
  Ssl client;

  ~Connection() {
    if (relay_done.valid()) relay_done.wait();
    ::close(stop);
  }

  // Starts the plug-in's side with `ctx`; the relay ends after `drain` once stopped.
  void StartServer(const TlsContext& ctx, RelayClock::duration handshake_timeout,
                   std::chrono::milliseconds drain) {
    SSL_CTX* c = ctx.get();
    SSL_CTX_up_ref(c);
    relay_done = std::async(std::launch::async, [this, c, handshake_timeout, drain] {
      Ssl ssl(SSL_new(c));
      SSL_CTX_free(c);
      SSL_set_fd(ssl.get(), net.v[0]);
      Status ok = Handshake(ssl.get(), net.v[0], stop, RelayClock::now() + handshake_timeout);
      bool accepted = static_cast<bool>(ok);
      handshake.set_value(std::move(ok));
      if (accepted) RelayTls(ssl.get(), net.v[0], app.v[0], stop, drain);
    });
  }

  // Connects the host's client; true when its side of the handshake succeeded (in TLS 1.3 a
  // refused client certificate shows only on its first read).
  bool ConnectClient(const std::optional<Certificate>& identity) {
    client_ctx = ClientContext(server, identity, client_max_version, client_groups);
    client.reset(SSL_new(client_ctx.get()));
    SSL_set_fd(client.get(), net.v[1]);
    SSL_set1_host(client.get(), "localhost");
    bool ok = SSL_connect(client.get()) == 1;
    ERR_clear_error();
    return ok;
  }

  // The plug-in's context for clients with a certificate of `host_pem`; a failure to make it
  // fails the test (gtest reports the exception).
  TlsContext Context(const std::string& host_pem) const {
    auto ctx = TlsContext::Make(host_pem, server);
    if (!ctx) throw std::runtime_error("make the TLS context: " + ctx.error().text());
    return std::move(*ctx);
  }

  // The host's session on a relay that ends `drain` after the stop.
  void Establish(std::chrono::milliseconds drain) {
    StartServer(Context(host.cert_pem), 10s, drain);
    ASSERT_TRUE(ConnectClient(host));
    ASSERT_TRUE(handshake.get_future().get());
  }

  void Stop() const {
    uint64_t one = 1;
    ASSERT_EQ(::write(stop, &one, sizeof one), 8);
  }

  bool RelayEnded(std::chrono::milliseconds within) {
    return relay_done.wait_for(within) == std::future_status::ready;
  }

  SslCtx client_ctx;
  int client_max_version = TLS1_3_VERSION;
  const char* client_groups = nullptr;
};

std::string Pattern(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7 + i / 1024);
  return s;
}

// All `n` bytes from a plain blocking socket, or fewer at its end.
std::string ReadPlain(int fd, size_t n) {
  std::string out;
  char buf[65536];
  while (out.size() < n) {
    ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (got <= 0) break;
    out.append(buf, static_cast<size_t>(got));
  }
  return out;
}

bool WritePlain(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// What the client reads until the session's end; `closed` tells whether that end was the
// server's close_notify.
std::string ReadTls(SSL* ssl, size_t n, bool* closed = nullptr) {
  std::string out;
  char buf[65536];
  while (out.size() < n) {
    int got = SSL_read(ssl, buf, static_cast<int>(std::min(sizeof buf, n - out.size())));
    if (got <= 0) {
      if (closed) *closed = SSL_get_error(ssl, got) == SSL_ERROR_ZERO_RETURN;
      ERR_clear_error();
      return out;
    }
    out.append(buf, static_cast<size_t>(got));
  }
  return out;
}

// A certificate as the host's launcher makes its own (a P-521 key, self-signed, a CA for
// localhost), valid from 30 s ago until `valid_for` from now, for the usages `eku`.
Certificate HostLike(std::chrono::seconds valid_for, const char* eku) {
  EVP_PKEY* key = EVP_EC_gen("P-521");
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 42);
  X509_gmtime_adj(X509_getm_notBefore(cert), -30);
  X509_gmtime_adj(X509_getm_notAfter(cert), static_cast<long>(valid_for.count()));
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  const std::pair<int, const char*> extensions[] = {
      {NID_basic_constraints, "critical,CA:TRUE"},
      {NID_key_usage, "digitalSignature,keyEncipherment,keyAgreement,keyCertSign"},
      {NID_ext_key_usage, eku},
      {NID_subject_alt_name, "DNS:localhost"}};
  for (const auto& [nid, value] : extensions) {
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    X509_add_ext(cert, e, -1);
    X509_EXTENSION_free(e);
  }
  EXPECT_GT(X509_sign(cert, key, EVP_sha512()), 0);
  auto pem = [](auto write) {
    BIO* out = BIO_new(BIO_s_mem());
    write(out);
    char* data = nullptr;
    long len = BIO_get_mem_data(out, &data);
    std::string text(data, static_cast<size_t>(len));
    BIO_free(out);
    return text;
  };
  Certificate made;
  made.cert_pem = pem([&](BIO* out) { PEM_write_bio_X509(out, cert); });
  made.key_pem = pem([&](BIO* out) {
    PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  });
  X509_free(cert);
  EVP_PKEY_free(key);
  return made;
}

// Our key as OpenSSL takes it straight from its numbers: the certificate's key, and nothing
// made of a damaged point.
TEST(P256Key, IsTheCertificatesKeyAndRefusesPointsNotOnTheCurve) {
  auto made = GenerateCertificate();
  ASSERT_TRUE(made);
  X509* cert = ReadCert(made->cert_pem);
  EVP_PKEY* key = P256Key(made->key_scalar, made->public_point);
  ASSERT_TRUE(cert && key);
  EXPECT_EQ(X509_check_private_key(cert, key), 1);
  X509_free(cert);
  EVP_PKEY_free(key);
  std::string off_curve = made->public_point;
  off_curve[40] = static_cast<char>(off_curve[40] ^ 1);
  EXPECT_EQ(P256Key(made->key_scalar, off_curve), nullptr);
  EXPECT_EQ(P256Key(made->key_scalar, made->public_point.substr(0, 33)), nullptr);
  EXPECT_EQ(P256Key(made->key_scalar, ""), nullptr);
  ERR_clear_error();
}

TEST(TlsContext, AcceptsExactlyTheHostsCertificates) {
  Certificate stranger = MustGenerate();
  struct Case {
    const char* name;
    int identity;     // 0: the host's, 1: a stranger's, 2: none
    bool accepted;
    const char* why;  // in the handshake's error
  } cases[] = {
      {"the host's certificate", 0, true, ""},
      {"a stranger's certificate", 1, false, "certificate verify failed"},
      {"no certificate", 2, false, "peer did not return a certificate"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Connection c;
    c.StartServer(c.Context(c.host.cert_pem), 10s, 0ms);
    std::optional<Certificate> identity;
    if (k.identity == 0) identity = c.host;
    if (k.identity == 1) identity = stranger;
    c.ConnectClient(identity);
    Status server = c.handshake.get_future().get();
    EXPECT_EQ(static_cast<bool>(server), k.accepted) << (server ? "" : server.error().text());
    if (!k.accepted) {
      EXPECT_NE(server.error().text().find(k.why), std::string::npos) << server.error().text();
      EXPECT_EQ(ReadTls(c.client.get(), 1), "");  // the client sees the session fail
      continue;
    }
    ASSERT_EQ(SSL_write(c.client.get(), "ping", 4), 4);
    EXPECT_EQ(ReadPlain(c.app.v[1], 4), "ping");
    EXPECT_STREQ(SSL_get_version(c.client.get()), "TLSv1.3");
    const unsigned char* alpn = nullptr;
    unsigned int alpn_len = 0;
    SSL_get0_alpn_selected(c.client.get(), &alpn, &alpn_len);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(alpn), alpn_len), "h2");
    c.app.Close(1);  // gRPC hangs up: the relay ends
    EXPECT_TRUE(c.RelayEnded(5s));
  }
}

// The host's very certificate is still checked as OpenSSL checks a trusted one: its dates and
// its use for client authentication.
TEST(TlsContext, ChecksTheHostsCertificateLikeATrustedRoot) {
  struct Case {
    const char* name;
    std::chrono::seconds valid_for;
    const char* eku;
    const char* why;  // in the handshake's error; "" when accepted
  } cases[] = {
      {"as the host makes it", std::chrono::hours(24), "clientAuth,serverAuth", ""},
      {"expired", std::chrono::seconds(-10), "clientAuth,serverAuth", "certificate has expired"},
      {"for servers only", std::chrono::hours(24), "serverAuth", "unsuitable certificate purpose"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Connection c;
    c.host = HostLike(k.valid_for, k.eku);
    c.StartServer(c.Context(c.host.cert_pem), 10s, 0ms);
    c.ConnectClient(c.host);
    Status server = c.handshake.get_future().get();
    if (*k.why == '\0') {
      ASSERT_TRUE(server) << server.error().text();
      ASSERT_EQ(SSL_write(c.client.get(), "ping", 4), 4);
      EXPECT_EQ(ReadPlain(c.app.v[1], 4), "ping");
      c.app.Close(1);
      EXPECT_TRUE(c.RelayEnded(5s));
    } else {
      ASSERT_FALSE(server);
      EXPECT_NE(server.error().text().find(k.why), std::string::npos) << server.error().text();
    }
  }
}

TEST(TlsContext, RefusesAHostPemWithoutCertificates) {
  Certificate ours = MustGenerate();
  for (std::string pem : {std::string(), std::string("not pem at all"), ours.key_pem}) {
    auto ctx = TlsContext::Make(pem, ours);
    ASSERT_FALSE(ctx) << pem;
    EXPECT_EQ(ctx.error().text(), "the host's certificate holds no PEM certificate");
  }
}

// The key exchange is on a curve or not at all: a client that offers only finite-field groups
// is refused before any costly work. Each curve a host's TLS stack offers is taken, and in TLS
// 1.2 so is a client certificate on P-521 (the curve of the host's key), which that version
// checks against our groups.
TEST(TlsContext, AgreesOnEllipticCurvesOnly) {
  struct Case {
    const char* groups;
    int max_version;
    bool host_like;   // the host's certificate as its launcher makes it, on P-521
    const char* why;  // in the handshake's error; "" when accepted
  } cases[] = {
      {"ffdhe8192", TLS1_3_VERSION, false, "no suitable key share"},
      {"ffdhe2048:ffdhe3072:ffdhe4096:ffdhe6144:ffdhe8192", TLS1_3_VERSION, false,
       "no suitable key share"},
      {"ffdhe8192", TLS1_2_VERSION, false, "no shared cipher"},
      {"X25519", TLS1_3_VERSION, false, ""},
      {"P-256", TLS1_3_VERSION, false, ""},
      {"P-384", TLS1_3_VERSION, false, ""},
      {"P-521", TLS1_3_VERSION, false, ""},
      {nullptr, TLS1_2_VERSION, true, ""},
      {nullptr, TLS1_3_VERSION, true, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.groups ? k.groups : "OpenSSL's groups") +
                 (k.max_version == TLS1_2_VERSION ? ", TLS 1.2" : ", TLS 1.3") +
                 (k.host_like ? ", a P-521 certificate" : ""));
    Connection c;
    if (k.host_like) c.host = HostLike(std::chrono::hours(24), "clientAuth,serverAuth");
    c.client_groups = k.groups;
    c.client_max_version = k.max_version;
    c.StartServer(c.Context(c.host.cert_pem), 10s, 0ms);
    c.ConnectClient(c.host);
    Status server = c.handshake.get_future().get();
    if (*k.why != '\0') {
      ASSERT_FALSE(server);
      EXPECT_NE(server.error().text().find(k.why), std::string::npos) << server.error().text();
      continue;
    }
    ASSERT_TRUE(server) << server.error().text();
    ASSERT_EQ(SSL_write(c.client.get(), "ping", 4), 4);
    EXPECT_EQ(ReadPlain(c.app.v[1], 4), "ping");
    c.app.Close(1);
    EXPECT_TRUE(c.RelayEnded(5s));
  }
}

// Megabytes each way, far more than the sockets buffer, so that both directions wait on the
// slower side; then each side's close, in either order, reaches the other.
TEST(TlsRelay, CarriesMegabytesBothWaysAndPassesOnEachSidesClose) {
  for (bool host_closes_first : {true, false}) {
    SCOPED_TRACE(host_closes_first ? "the host closes first" : "gRPC closes first");
    Connection c;
    ASSERT_NO_FATAL_FAILURE(c.Establish(0ms));

    const std::string up = Pattern(8 << 20, 'u');
    auto received = std::async(std::launch::async, [&] { return ReadPlain(c.app.v[1], up.size()); });
    for (size_t done = 0; done < up.size();) {
      int n = SSL_write(c.client.get(), up.data() + done, static_cast<int>(std::min<size_t>(up.size() - done, 1 << 20)));
      ASSERT_GT(n, 0);
      done += static_cast<size_t>(n);
    }
    EXPECT_TRUE(received.get() == up) << "the bytes gRPC received differ from the host's";

    const std::string down = Pattern(8 << 20, 'd');
    auto sent = std::async(std::launch::async, [&] { return WritePlain(c.app.v[1], down); });
    EXPECT_TRUE(ReadTls(c.client.get(), down.size()) == down) << "the bytes the host received differ";
    EXPECT_TRUE(sent.get());

    if (host_closes_first) {
      ASSERT_GE(SSL_shutdown(c.client.get()), 0);
      EXPECT_EQ(ReadPlain(c.app.v[1], 1), "");  // gRPC reads the end of its input
      EXPECT_FALSE(c.RelayEnded(50ms));          // and may still answer
      c.app.Close(1);
    } else {
      c.app.Close(1);
      bool closed = false;
      EXPECT_EQ(ReadTls(c.client.get(), 1, &closed), "");
      EXPECT_TRUE(closed) << "no close_notify";
    }
    EXPECT_TRUE(c.RelayEnded(5s));
  }
}

TEST(TlsRelay, OnStopPassesOnWhatGrpcWroteThenEnds) {
  Connection c;
  ASSERT_NO_FATAL_FAILURE(c.Establish(2000ms));
  const std::string last = Pattern(100 << 10, 'l');
  ASSERT_TRUE(WritePlain(c.app.v[1], last));  // gRPC's end stays open
  c.Stop();
  bool closed = false;
  EXPECT_TRUE(ReadTls(c.client.get(), last.size() + 1, &closed) == last);
  EXPECT_TRUE(closed) << "no close_notify";
  EXPECT_TRUE(c.RelayEnded(5s));
}

TEST(TlsRelay, OnStopGivesUpOnAHostThatReadsNothing) {
  Connection c;
  ASSERT_NO_FATAL_FAILURE(c.Establish(100ms));
  // More than the relay and both sockets can hold, so that it waits on the host.
  ASSERT_EQ(::fcntl(c.app.v[1], F_SETFL, O_NONBLOCK), 0);
  std::string lots = Pattern(16 << 20, 'x');
  size_t written = 0;
  for (int idle = 0; idle < 20 && written < lots.size();) {
    ssize_t n = ::send(c.app.v[1], lots.data() + written, lots.size() - written, MSG_NOSIGNAL);
    if (n > 0) {
      written += static_cast<size_t>(n);
      idle = 0;
    } else {
      ++idle;
      std::this_thread::sleep_for(5ms);
    }
  }
  ASSERT_LT(written, lots.size()) << "the relay took everything: the host's socket never filled";
  auto stopped = RelayClock::now();
  c.Stop();
  EXPECT_TRUE(c.RelayEnded(5s));
  auto took = RelayClock::now() - stopped;
  EXPECT_GE(took, 90ms);
  EXPECT_LT(took, 3s);
}

}  // namespace
}  // namespace ze5::serve
