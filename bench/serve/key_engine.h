// Hands a ready private key to gRPC's TLS without a PEM round trip. The serving benchmark's
// gRPC client uses it for its key, as the host's launcher has its key ready before the start;
// the plug-in's own TLS takes its key directly (see src/framework/serve/tls_context.h).
//
// gRPC takes a key as PEM, and OpenSSL 3.0 reads PEM through its decoder framework, whose
// set-up alone costs about 4 M instructions. gRPC also accepts a key of an OpenSSL engine:
// pem_private_key "engine:<engine id>:<key id>". This registers one small in-process engine
// whose only job is to give out the keys handed to it here.
#pragma once

#include <openssl/types.h>

#include <optional>
#include <string>

namespace ze5::bench {

// Keeps a reference to `key` for the rest of the process and returns the text that makes gRPC
// load it ("engine:ze5-key:<n>"), or nothing when this OpenSSL cannot register the engine; the
// caller then passes the PEM. gRPC tries to load a shared object of the engine's name from the
// working directory when the engine is not registered, so no reference is ever handed out
// without it.
std::optional<std::string> KeyReference(EVP_PKEY* key);

}  // namespace ze5::bench
