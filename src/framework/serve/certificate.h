// The plug-in's own TLS identity for automatic mutual TLS, made fresh at every start-up.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace ze5::serve {

struct Certificate {
  std::string cert_pem;
  std::string key_pem;
  // The same key as numbers: the private scalar (32 bytes, big-endian) and the public point
  // (65 bytes, uncompressed).
  std::string key_scalar;
  std::string public_point;
  // Base64 (standard alphabet, no padding) of the certificate's DER: the handshake's field 6.
  std::string der_base64;
};

// A self-signed ECDSA P-256 certificate for "localhost" (subject alternative name, which the
// host requires; a CN alone is refused) usable for both server and client authentication.
Result<Certificate> GenerateCertificate();

// The DER inside the first PEM block labelled `label` ("CERTIFICATE"), or nothing.
std::optional<std::string> PemBody(std::string_view pem, std::string_view label);

struct PemBlock {
  std::string label;  // "CERTIFICATE"
  std::string der;
};

// Every PEM block of `pem` in order (text around them is skipped); fails, naming the block, on
// one without its END line or whose body is not base64.
Result<std::vector<PemBlock>> PemBlocks(std::string_view pem);

// Checks that `pem` holds one or more PEM certificates and nothing but, each readable, so a
// damaged PLUGIN_CLIENT_CERT is reported clearly at start-up instead of as an obscure TLS
// failure on the first call, or a certificate left out without a word.
Status CheckCertificatePem(std::string_view pem);

}  // namespace ze5::serve
