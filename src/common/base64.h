// Base64 with the standard alphabet (RFC 4648, section 4).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ze5 {

// `pad` adds the "=" padding; the plug-in handshake wants it left off.
std::string Base64Encode(std::string_view bytes, bool pad = true);

// Decodes `text`, with or without padding. Any character outside the alphabet (spaces and line
// breaks included), misplaced padding or left-over bits make it fail.
std::optional<std::string> Base64Decode(std::string_view text);

}  // namespace ze5
