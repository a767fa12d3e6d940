// The SDK's error value and the two helpers that word errors.
#pragma once

#include <any>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/text.h"
#include "sdk/runtime/text.h"

namespace ze5api {

// What an operation reports for an answer it could not use (status 300 or more, an undecodable
// success body) or a base URL it could not resolve. It travels as the payload of a ze5::Err, so a
// caller finds it with err.As<GenericOpenAPIError>() and can read the answer's bytes.
class GenericOpenAPIError {
 public:
  GenericOpenAPIError() = default;
  GenericOpenAPIError(std::string body, std::string error, std::any model = {})
      : body_(std::move(body)), error_(std::move(error)), model_(std::move(model)) {}

  const std::string& Error() const { return error_; }
  const std::string& Body() const { return body_; }
  // The decoded error model (an HTTPValidationError) or an empty std::any.
  const std::any& Model() const { return model_; }

  // The error as a failure value that carries this record.
  ze5::Err ToErr() const { return ze5::Err::With(error_, *this); }

 private:
  std::string body_;
  std::string error_;
  std::any model_;
};

// An error whose text is `format` with each "%v", "%s", "%d" (in order) replaced by the text of
// the next argument; a format without placeholders gives its own text.
template <class... Args>
ze5::Err reportError(std::string_view format, const Args&... args) {
  const std::string texts[] = {std::string(), TextOf(args)...};
  std::string out;
  std::size_t next = 1;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() &&
        (format[i + 1] == 'v' || format[i + 1] == 's' || format[i + 1] == 'd') && next < std::size(texts)) {
      out += texts[next++];
      ++i;
    } else {
      out += format[i];
    }
  }
  return ze5::Err(out);
}

using ze5::TrimSpace;

// "<status> <title>" followed, for a model with a Detail field, by " (<detail>)"; trimmed.
template <class M>
std::string formatErrorMessage(std::string_view status, const M* v) {
  std::string str;
  if (v) {
    if constexpr (requires { v->Title; }) str = TextOf(v->Title);
    if constexpr (requires { v->Detail; }) str = str + " (" + TextOf(v->Detail) + ")";
  }
  return TrimSpace(std::string(status) + " " + str);
}

}  // namespace ze5api
