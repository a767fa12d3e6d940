// The API description as the tests read it, and the expectations any of its rows implies,
// worked out independently of the generator.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sdktest {

using nlohmann::json;

const json& Description();
const json& Model(const std::string& name);

// Path segment escape as the platform expects it.
std::string SegmentEscape(const std::string& s);
// Query component escape.
std::string QueryComponent(const std::string& s);
// JSON text with "<", ">" and "&" as escapes, as the SDK writes bodies.
std::string HtmlSafe(const std::string& dumped);
// A value for every field of a model, chosen so that encoding shows escaping and formatting.
json Sample(const std::string& model);

}  // namespace sdktest
