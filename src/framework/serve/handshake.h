// The plug-in handshake as the host's plug-in client expects it: the magic cookie, the
// protocol version offer, the one line we print on stdout, and the reattach instructions of
// debug mode.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace ze5::serve {

// Shared by Terraform and OpenTofu: proof that a host, not a user, started us.
inline constexpr std::string_view kMagicCookieKey = "TF_PLUGIN_MAGIC_COOKIE";
inline constexpr std::string_view kMagicCookieValue =
    "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2";
// The plug-in system's own handshake version (field 1 of the line).
inline constexpr int kCoreProtocolVersion = 1;
// The provider protocol we speak.
inline constexpr int kProviderProtocolVersion = 6;

// Fails unless `value` (the cookie variable, absent when unset) is the host's cookie.
Status CheckMagicCookie(std::optional<std::string_view> value);

// Picks the version to serve from PLUGIN_PROTOCOL_VERSIONS (a comma list in no fixed order).
// No offer at all means an old host that assumes ours. An offer without `ours` fails.
Result<int> NegotiateProtocolVersion(std::optional<std::string_view> offer, int ours);

// "1|6|unix|/tmp/plugin123|grpc|<cert>\n". `server_cert` is base64 of our DER certificate,
// empty without TLS; the trailing separator is printed all the same, never a seventh field.
std::string HandshakeLine(int protocol_version, std::string_view network,
                          std::string_view address, std::string_view server_cert);

// The TF_REATTACH_PROVIDERS value for a debug-mode server.
std::string ReattachJson(std::string_view provider_address, int protocol_version, long pid,
                         std::string_view network, std::string_view address);

// What debug mode prints: how to point the host at this process.
std::string ReattachInstructions(std::string_view reattach_json);

}  // namespace ze5::serve
