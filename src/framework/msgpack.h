// The host's msgpack encoding of values for a given type (cty's wire format): null is nil, an
// unknown is an extension, objects are maps with exactly every attribute, a dynamic value is
// [type JSON as bin, value].
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "framework/path.h"
#include "framework/type.h"
#include "framework/value.h"

namespace tf {

struct DecodeError {
  Path path;            // where in the value the problem is
  std::string message;
};

// Encodes `v` as a value of type `t` (a dynamic `t` carries v's own type along).
std::string EncodeMsgpack(const Value& v, const Type& t);

// Decodes `bytes` as a value of type `t`. Numbers arrive in any msgpack form or as decimal
// text; one that is not a whole 64-bit integer is refused.
std::expected<Value, DecodeError> DecodeMsgpack(std::string_view bytes, const Type& t);

}  // namespace tf
