// Our certificate's key as OpenSSL takes it, made from its numbers.
#pragma once

#include <openssl/types.h>

#include <string_view>

namespace ze5::serve {

// The EC P-256 private key `scalar` (32 bytes, big-endian) with its public point (65 bytes,
// uncompressed), or null when OpenSSL refuses them.
EVP_PKEY* P256Key(std::string_view scalar, std::string_view point);

}  // namespace ze5::serve
