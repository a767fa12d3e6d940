#include "client/json.h"

#include "client/error.h"
#include "common/redact.h"

namespace ze5::client {

// Without the decoder's echo of the input: an answer's text may hold a secret.
std::string DecodeErrorText(const nlohmann::json::exception& e) { return CutText(WithoutInputEcho(e.what()), 300); }

namespace {

template <class J>
Result<std::string> Encode(const J& v) {
  std::string text;
  try {
    text = v.dump();
  } catch (const nlohmann::json::exception& e) {
    return Fail(e.what());
  }
  // These characters can only occur inside string literals, so replacing them is safe.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

Result<std::string> EncodeJSON(const Json& v) { return Encode(v); }
Result<std::string> EncodeJSON(const OrderedJson& v) { return Encode(v); }

}  // namespace ze5::client
