// UTF-8 repair for texts that go on the wire. Protobuf refuses a string field holding invalid
// UTF-8 and the whole answer is lost; a platform's answer cut at a byte limit can split a
// character, so every outside text is repaired before it is sent.
#pragma once

#include <string>
#include <string_view>

namespace tf {

// `s` with every invalid sequence replaced by U+FFFD; valid input comes back unchanged.
std::string ValidUTF8(std::string_view s);

}  // namespace tf
