/*
 * Renders a request or response as HTTP/1.1-style text for diagnostics. Each dump writes a first
 * line, then the headers, a blank line and the body. Header values are masked by header name,
 * while bodies are handled by content type: forms are parsed and rebuilt, and other text goes to
 * RedactSecrets.
 */
#include "sdk/runtime/dump.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "common/redact.h"
#include "common/text.h"
#include "sdk/runtime/url.h"

namespace ze5api {

namespace {

using ze5::kRedacted;

// The name is lower-cased before the comparison, so entries in kNames must be lower case to match.
bool SecretHeader(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kNames = {
      "authorization", "proxy-authorization", "cookie", "set-cookie", "x-auth-token", "x-subject-token"};
  const std::string n = ze5::ToLower(name);
  return std::find(kNames.begin(), kNames.end(), n) != kNames.end();
}

void AppendHeaders(std::string& out, const ze5::http::Headers& headers) {
  for (const auto& [k, v] : headers.Fields()) {
    out += k + ": " + (SecretHeader(k) ? std::string(kRedacted) : v) + "\r\n";
  }
}

}  // namespace

std::string RedactBody(const std::string& body, const std::string& contentType) {
  if (body.empty()) return body;
  // A substring test, so a type with parameters, such as "application/x-www-form-urlencoded;
  // charset=utf-8", still counts as a form.
  if (ze5::ToLower(contentType).find("application/x-www-form-urlencoded") != std::string::npos) {
    QueryValues form = ParseQuery(body);
    for (auto& [k, values] : form) {
      if (ze5::IsSecretKey(k)) {
        for (auto& v : values) v = kRedacted;
      }
    }
    return EncodeQuery(form);
  }
  // JSON, whole or not, and any other text: the one redaction every diagnostic goes through.
  return ze5::RedactSecrets(body);
}

std::string DumpRequest(const ze5::http::Request& req) {
  // These defaults stand when the URL does not parse: the dump then shows "/" and an empty Host.
  std::string target = "/";
  std::string host;
  if (auto u = ParseURL(req.url)) {
    host = u->host;
    target = u->path.empty() ? "/" : u->path;
    if (!u->raw_query.empty()) target += "?" + u->raw_query;
  }
  std::string out = req.method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
  AppendHeaders(out, req.headers);
  // Counts the body as sent, so it can differ from the length of the redacted text below.
  if (!req.body.empty()) out += "Content-Length: " + std::to_string(req.body.size()) + "\r\n";
  out += "\r\n";
  out += RedactBody(req.body, req.headers.Get("Content-Type"));
  return out;
}

std::string DumpResponse(const ze5::http::Response& resp) {
  std::string out = "HTTP/1.1 " + std::to_string(resp.status) + (resp.reason.empty() ? "" : " " + resp.reason) + "\r\n";
  AppendHeaders(out, resp.headers);
  out += "\r\n";
  out += RedactBody(resp.body, resp.headers.Get("Content-Type"));
  return out;
}

}  // namespace ze5api
