// The one place that takes secrets out of a text meant for a diagnostic, a log line or a debug
// dump: the values of secret-looking keys in JSON (whole or cut off anywhere) and the password
// of a URL's user part. Linear in the text, no parse tree: it also serves answers that are not
// valid JSON, which are exactly the ones that end up in error texts.
#pragma once

#include <string>
#include <string_view>

namespace ze5 {

inline constexpr std::string_view kRedacted = "[redacted]";

// Whether a field of this name holds a secret: any token, secret, password, key material, a
// secret's payload (letter case ignored).
bool IsSecretKey(std::string_view key);

// `text` with the value of every JSON member whose key IsSecretKey (a string, number or a whole
// nested object or array; null stays) replaced by "[redacted]", and the password of every
// "scheme://user:password@" replaced the same way. A value cut off by the end of the text is
// redacted up to there. Everything else is kept byte for byte.
std::string RedactSecrets(std::string_view text);

// A JSON decoder's error text without the echo of the input it had read ("; last read: '…'"):
// that echo may be the inside of a secret value.
std::string WithoutInputEcho(std::string_view decoder_text);

}  // namespace ze5
