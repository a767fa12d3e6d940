// Debug dumps of an exchange, with secrets taken out: credentials in headers and the values of
// token-like keys in JSON and form bodies never reach the log.
#pragma once

#include <string>

#include "http/http.h"

namespace ze5api {

std::string DumpRequest(const ze5::http::Request& req);
std::string DumpResponse(const ze5::http::Response& resp);
// The body with the values of secret-looking keys replaced by "[redacted]".
std::string RedactBody(const std::string& body, const std::string& contentType);

}  // namespace ze5api
