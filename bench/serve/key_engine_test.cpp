// The serving benchmark's client key handed to gRPC ready-made, through the in-process engine.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "key_engine.h"

#include <gtest/gtest.h>

#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <grpcpp/grpcpp.h>

#include "framework/serve/certificate.h"
#include "framework/serve/p256_key.h"
#include "framework/serve/plugin_services.h"
#include "framework/serve/stop_signal.h"
#include "grpc_health.grpc.pb.h"

namespace ze5::serve {
namespace {

using bench::KeyReference;

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// Checks that a key registered with KeyReference can be loaded again from the text it returns,
// first with plain OpenSSL calls and then by a real gRPC server. Both tests generate a
// certificate, rebuild its private key with P256Key and register that key. The registry behind
// KeyReference lasts for the whole process and only grows, so the number in a reference depends on
// what ran before; the tests compare references and never expect a certain number.
Cert ParseCert(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  Cert cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr), X509_free);
  BIO_free(bio);
  return cert;
}

// What gRPC does with "engine:<id>:<key id>".
Key LoadThroughEngine(const std::string& reference) {
  // "engine:ze5-key:0" splits into the id "ze5-key" and the key id "0"; "engine:ze5-key:" leaves
  // an empty key id, which the loader has to refuse.
  std::string rest = reference.substr(std::string("engine:").size());
  std::string id = rest.substr(0, rest.find(':'));
  std::string key_id = rest.substr(rest.find(':') + 1);
  ENGINE* e = ENGINE_by_id(id.c_str());
  if (e == nullptr) return Key(nullptr, EVP_PKEY_free);
  EVP_PKEY* key = nullptr;
  // Loading a key needs a functional reference, which ENGINE_init takes and ENGINE_finish gives
  // back. The structural one from ENGINE_by_id is released separately below.
  if (ENGINE_init(e) == 1) {
    key = ENGINE_load_private_key(e, key_id.c_str(), nullptr, nullptr);
    ENGINE_finish(e);
  }
  ENGINE_free(e);
  // A refused key id leaves entries in the thread's OpenSSL error queue, where a later call could
  // mistake them for its own.
  ERR_clear_error();
  return Key(key, EVP_PKEY_free);
}

TEST(KeyEngine, GivesOutTheCertificatesKeyUnderItsReferenceOnly) {
  auto made = GenerateCertificate();
  ASSERT_TRUE(made) << made.error().text();
  Cert cert = ParseCert(made->cert_pem);
  ASSERT_TRUE(cert);
  Key key(P256Key(made->key_scalar, made->public_point), EVP_PKEY_free);
  ASSERT_TRUE(key);
  // Checked before the engine is involved, so that a mismatch further down can only come from the
  // registration or the load.
  EXPECT_EQ(X509_check_private_key(cert.get(), key.get()), 1);

  std::optional<std::string> reference = KeyReference(key.get());
  ASSERT_TRUE(reference);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(reference->rfind("engine:ze5-key:", 0), 0u) << *reference;
  key.reset();  // the engine keeps its own reference

  // Twice: each load gets an object of its own, both the certificate's key.
  for (int i = 0; i < 2; ++i) {
    Key loaded = LoadThroughEngine(*reference);
    ASSERT_TRUE(loaded) << *reference;
    EXPECT_EQ(X509_check_private_key(cert.get(), loaded.get()), 1);
  }

  // A second key gets a reference of its own.
  auto other = GenerateCertificate();
  ASSERT_TRUE(other);
  Key other_key(P256Key(other->key_scalar, other->public_point), EVP_PKEY_free);
  std::optional<std::string> other_reference = KeyReference(other_key.get());
  ASSERT_TRUE(other_reference);
  EXPECT_NE(*other_reference, *reference);
  Key other_loaded = LoadThroughEngine(*other_reference);
  ASSERT_TRUE(other_loaded);
  // The second key must not fit the first certificate; this would catch an engine that gives out
  // the same key for every id.
  EXPECT_EQ(X509_check_private_key(cert.get(), other_loaded.get()), 0);
  ERR_clear_error();

  // The first is past the end of the registry. The empty id, "x", "-1" and " 0" fail on their
  // first character, which matters because strtoul itself would accept the sign and the space.
  // "0x" and "0 " leave text after the number, and the last is 2^64, which overflows.
  for (const char* bad : {"engine:ze5-key:999999", "engine:ze5-key:", "engine:ze5-key:x",
                          "engine:ze5-key:0x", "engine:ze5-key:-1", "engine:ze5-key: 0",
                          "engine:ze5-key:0 ", "engine:ze5-key:18446744073709551616"}) {
    EXPECT_FALSE(LoadThroughEngine(bad)) << bad;
  }
  EXPECT_FALSE(KeyReference(nullptr));
}

// gRPC itself takes the reference: a TLS server whose only key is the engine's answers a client
// that trusts exactly its certificate.
TEST(KeyEngine, GrpcServesTlsWithTheKeyItGivesOut) {
  auto made = GenerateCertificate();
  ASSERT_TRUE(made);
  Key key(P256Key(made->key_scalar, made->public_point), EVP_PKEY_free);
  std::optional<std::string> reference = KeyReference(key.get());
  ASSERT_TRUE(reference);

  // mkdtemp replaces the six X's in place, so the string holds the real directory name only after
  // the call.
  std::string dir = (std::filesystem::temp_directory_path() / "ze5-key-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  std::string target = "unix:" + dir + "/s";
  grpc::SslServerCredentialsOptions tls(GRPC_SSL_DONT_REQUEST_CLIENT_CERTIFICATE);
  tls.pem_key_cert_pairs.push_back({*reference, made->cert_pem});
  // Declared before the server, so the signal and the service are still alive when the server is
  // destroyed.
  StopSignal stop;
  HealthService health(stop);
  grpc::ServerBuilder builder;
  builder.AddListeningPort(target, grpc::SslServerCredentials(tls));
  builder.RegisterService(&health);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  ASSERT_TRUE(server) << "gRPC refused the engine's key";

  grpc::SslCredentialsOptions client;
  // The certificate is its own trust root here, so no other certificate would be accepted in its
  // place.
  client.pem_root_certs = made->cert_pem;
  grpc::ChannelArguments args;
  // The target is a socket path, so the name to check against the certificate has to be given.
  args.SetSslTargetNameOverride("localhost");
  auto channel = grpc::CreateCustomChannel(target, grpc::SslCredentials(client), args);
  auto stub = grpc::health::v1::Health::NewStub(channel);
  grpc::ClientContext ctx;
  // Bounds the wait, so a handshake that fails ends the test with an error and does not hang it.
  ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
  grpc::health::v1::HealthCheckRequest req;
  req.set_service("plugin");
  grpc::health::v1::HealthCheckResponse resp;
  grpc::Status st = stub->Check(&ctx, req, &resp);
  // An answer means the TLS handshake succeeded, for which the server had to sign with the private
  // key that belongs to the certificate.
  EXPECT_TRUE(st.ok()) << st.error_message();
  EXPECT_EQ(resp.status(), grpc::health::v1::HealthCheckResponse::SERVING);

  stop.Request();
  server->Shutdown();
  // The socket lies in this directory, so it goes only after the server has shut down.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ze5::serve
