// JSON text as the platform API expects it: compact, keys in byte order, "<", ">" and "&" (and
// U+2028/U+2029) written as escapes so a body is safe to embed in HTML, floats in their shortest
// form. Parsing refuses absurd nesting so that a hostile answer cannot exhaust the stack.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace ze5api {

using Json = nlohmann::json;
// A JSON object read into a map: one entry per member, JSON null where the member was null.
using JsonMap = std::map<std::string, Json>;

// Appends `s` as a JSON string. Bytes that are not valid UTF-8 become U+FFFD.
void AppendJSONString(std::string& out, std::string_view s);
// Appends a 64-bit float as encoding/json writes it: shortest text that reads back the same,
// plain from 1e-6 up to 1e21, exponent form outside. NaN and infinities cannot be written.
ze5::Status AppendJSONFloat64(std::string& out, double v);
// The same for a 32-bit float: the shortest text that reads back as the same 32-bit value.
ze5::Status AppendJSONFloat32(std::string& out, float v);
// Appends any JSON value; object keys come out in byte order.
ze5::Status AppendJSONValue(std::string& out, const Json& v);
// The whole value as one text.
ze5::Result<std::string> EncodeJSON(const Json& v);

// Parses one JSON text (nothing but white space may follow it). With `numbers_as_doubles` every
// number becomes a 64-bit float, as an untyped value holds it. Errors carry the parser's text.
ze5::Result<Json> ParseJSON(std::string_view text, bool numbers_as_doubles);

// Converts every number inside `v` into a 64-bit float.
void NumbersToDoubles(Json& v);

// The JSON kind of a value for error texts: "string", "number", "object", "array", "bool", "null".
std::string JSONKind(const Json& v);

// Shortest text of a float in the style of strconv.FormatFloat with precision -1:
// fmt 'g' switches to exponent form when the exponent is below -4 or at least `eprec`.
std::string FormatFloatG(double v, bool single, int eprec);

}  // namespace ze5api
