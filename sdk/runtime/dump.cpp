#include "sdk/runtime/dump.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "common/text.h"
#include "sdk/runtime/json.h"
#include "sdk/runtime/url.h"

namespace ze5api {

namespace {

constexpr std::string_view kRedacted = "[redacted]";

bool SecretHeader(std::string_view name) {
  static constexpr std::array<std::string_view, 6> kNames = {
      "authorization", "proxy-authorization", "cookie", "set-cookie", "x-auth-token", "x-subject-token"};
  const std::string n = ze5::ToLower(name);
  return std::find(kNames.begin(), kNames.end(), n) != kNames.end();
}

bool SecretKey(std::string_view key) {
  const std::string k = ze5::ToLower(key);
  static constexpr std::array<std::string_view, 8> kParts = {
      "token", "secret", "password", "passwd", "api_key", "apikey", "private_key", "access_key"};
  if (k == "key" || k == "authorization") return true;
  for (auto part : kParts) {
    if (k.find(part) != std::string::npos) return true;
  }
  return false;
}

// A URL may carry a password in its user part ("postgres://app:pw@host/db", as connection
// details do): the password goes, the rest stays readable.
void RedactURLPassword(std::string& s) {
  const auto scheme_end = s.find("://");
  if (scheme_end == std::string::npos) return;
  const auto authority = scheme_end + 3;
  const auto authority_end = s.find_first_of("/?#", authority);
  const auto at = s.rfind('@', authority_end == std::string::npos ? s.size() : authority_end);
  if (at == std::string::npos || at < authority) return;
  const auto colon = s.find(':', authority);
  if (colon == std::string::npos || colon > at) return;
  s.replace(colon + 1, at - colon - 1, kRedacted);
}

void RedactValue(Json& v) {
  if (v.is_string()) {
    RedactURLPassword(v.get_ref<std::string&>());
  } else if (v.is_object()) {
    for (auto& [k, e] : v.items()) {
      if (SecretKey(k) && !e.is_null()) e = kRedacted;
      else RedactValue(e);
    }
  } else if (v.is_array()) {
    for (auto& e : v) RedactValue(e);
  }
}

void AppendHeaders(std::string& out, const ze5::http::Headers& headers) {
  for (const auto& [k, v] : headers.Fields()) {
    out += k + ": " + (SecretHeader(k) ? std::string(kRedacted) : v) + "\r\n";
  }
}

}  // namespace

std::string RedactBody(const std::string& body, const std::string& contentType) {
  if (body.empty()) return body;
  if (auto parsed = ParseJSON(body, false)) {
    RedactValue(*parsed);
    auto text = EncodeJSON(*parsed);
    return text ? *text : std::string(kRedacted);
  }
  if (ze5::ToLower(contentType).find("application/x-www-form-urlencoded") != std::string::npos) {
    QueryValues form = ParseQuery(body);
    for (auto& [k, values] : form) {
      if (SecretKey(k)) {
        for (auto& v : values) v = kRedacted;
      }
    }
    return EncodeQuery(form);
  }
  return body;
}

std::string DumpRequest(const ze5::http::Request& req) {
  std::string target = "/";
  std::string host;
  if (auto u = ParseURL(req.url)) {
    host = u->host;
    target = u->path.empty() ? "/" : u->path;
    if (!u->raw_query.empty()) target += "?" + u->raw_query;
  }
  std::string out = req.method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
  AppendHeaders(out, req.headers);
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
