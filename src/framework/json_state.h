// The JSON form of a value as state files hold it (UpgradeResourceState's raw_state). Decoding
// follows the current schema: attributes the schema no longer has are ignored, attributes it
// gained are null.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "framework/msgpack.h"
#include "framework/type.h"
#include "framework/value.h"

namespace tf {

std::expected<Value, DecodeError> DecodeJSONState(std::string_view json, const Type& t);

// The state form of a known value (no unknowns: state files never hold them).
std::string EncodeJSONState(const Value& v, const Type& t);

}  // namespace tf
