#include "client/error.h"

#include <algorithm>
#include <array>
#include <set>

namespace ze5::client {

namespace {

const std::set<std::string, std::less<>>& AlreadyDetachedCodes() {
  static const std::set<std::string, std::less<>> codes = {"invalid_volume", "invalidVolume", "invalid_state",
                                                           "invalidState", "volume_detached"};
  return codes;
}

constexpr std::array<std::string_view, 4> kAlreadyDetachedPhrases = {"attach_status", "must be attached",
                                                                      "not attached", "not currently attached"};

}  // namespace

std::string Error::Text() const { return Message + " (HTTP " + std::to_string(Status) + ")"; }

bool IsNotFound(const Err& err) {
  const Error* e = AsError(err);
  return e != nullptr && e->Status == 404;
}

bool IsUndecodedAnswer(const Err& err) {
  if (err.As<UndecodedAnswer>()) return true;
  const Error* e = AsError(err);
  return e != nullptr && e->Status >= 200 && e->Status < 300;
}

void to_json(nlohmann::json& j, const Error& e) {
  j = nlohmann::json{{"status", e.Status}, {"code", e.Code}, {"message", e.Message}};
  if (!e.Upstream.empty()) j["upstream"] = e.Upstream;
}

std::string CutText(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return std::string(s);
  // Step back over continuation bytes so the cut never splits a character: the text ends up in
  // diagnostics, which must stay valid UTF-8.
  std::size_t n = max_bytes;
  for (int back = 0; back < 3 && n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80; ++back) --n;
  if ((static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) n = max_bytes;  // not UTF-8 anyway
  return std::string(s.substr(0, n)) + "\u2026";
}

std::string CodeForStatus(int status) {
  switch (status) {
    case 400: return "bad_request";
    case 401: return "unauthorized";
    case 403: return "forbidden";
    case 404: return "not_found";
    case 409: return "conflict";
    case 422: return "validation_error";
    case 429: return "rate_limited";
    case 502:
    case 503:
    case 504: return "upstream_error";
    default: return status < 500 ? "api_error" : "server_error";
  }
}

std::string StatusText(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

Error parseErrorBody(std::string_view raw, int status) {
  constexpr std::size_t kCut = 300;
  const std::string body = TrimSpace(raw);
  Error e;
  e.Status = status;
  e.Code = CodeForStatus(status);
  if (body.empty()) {
    e.Message = StatusText(status);
    return e;
  }
  nlohmann::json j = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !(j.is_object() || j.is_null())) {
    e.Message = CutText(body, kCut);
    return e;
  }
  if (j.is_null()) j = nlohmann::json::object();

  if (auto d = j.find("detail"); d != j.end()) {
    if (d->is_array()) {
      std::string joined;
      bool first = true;
      for (const auto& item : *d) {
        if (!item.is_object()) continue;
        auto msg = item.find("msg");
        if (msg == item.end() || !msg->is_string()) continue;
        if (!first) joined += "; ";
        joined += msg->get<std::string>();
        first = false;
      }
      e.Message = joined;
    } else if (d->is_string()) {
      e.Message = d->get<std::string>();
    }
  }
  if (e.Message.empty()) {
    if (auto m = j.find("message"); m != j.end() && m->is_string()) e.Message = m->get<std::string>();
  }
  // Nested error objects are searched in ascending key order, so that a body with several of
  // them always names the same one.
  for (const auto& [key, value] : j.items()) {
    if (!value.is_object()) continue;
    auto m = value.find("message");
    if (m == value.end() || !m->is_string()) continue;
    e.Upstream = key;
    if (e.Message.empty()) e.Message = m->get<std::string>();
    break;
  }
  if (e.Message.empty()) e.Message = CutText(body, kCut);
  if (auto c = j.find("code"); c != j.end() && c->is_string() && !c->get<std::string>().empty()) {
    e.Code = c->get<std::string>();
  }
  return e;
}

bool IsAlreadyDetached(const Err& err) {
  const Error* e = AsError(err);
  if (!e || e->Status != 400) return false;
  const auto& codes = AlreadyDetachedCodes();
  if (codes.contains(e->Code)) return true;
  if (codes.contains(e->Upstream)) return true;
  if (!e->Upstream.empty() && e->Upstream != "badRequest") return false;
  const std::string lower = ToLower(e->Message);
  return std::any_of(kAlreadyDetachedPhrases.begin(), kAlreadyDetachedPhrases.end(),
                     [&](std::string_view p) { return lower.find(p) != std::string::npos; });
}

}  // namespace ze5::client
