/*
 * Turns a failed platform answer into an Error record and answers questions about errors already
 * made. parseErrorBody searches the JSON body for a message, a fault name and a code; for a body
 * cut short it tries LeadingMessage, and failing that it shows the redacted raw text. UnreadAnswer
 * builds the record when the body itself could not be read. The predicates look only at what an
 * Err chain carries, so IsAlreadyDetached depends on the Code, Upstream and Message that were
 * filled in earlier.
 */
#include "client/error.h"

#include "common/context.h"
#include "common/redact.h"
#include "common/url.h"
#include "http/http.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <set>

namespace ze5::client {

namespace {

const std::set<std::string, std::less<>>& AlreadyDetachedCodes() {
  static const std::set<std::string, std::less<>> codes = {"invalid_volume", "invalidVolume", "invalid_state",
                                                           "invalidState", "volume_detached"};
  return codes;
}

// Looked for inside a lowered copy of the message, so a phrase added here must be all lower case
// or it will never match.
constexpr std::array<std::string_view, 4> kAlreadyDetachedPhrases = {"attach_status", "must be attached",
                                                                      "not attached", "not currently attached"};

// The size in this text repeats kErrorBodyBytes (256u << 10) and has to change with it.
constexpr std::string_view kNotRead = " (the rest of the answer, beyond 256 KiB, was not read)";

std::string_view TrimView(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\n\v\f\r");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\n\v\f\r") - first + 1);
}

// The caller passes at most four hex digits, so cp stays within 0xFFFF and three bytes are enough.
// For example 0xE9 takes the two-byte branch and gives C3 A9.
void AppendUTF8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;  // half of a pair: not a character
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The text of the JSON string that opens at t[i] (escapes undone), as far as the input goes and
// at most `max` bytes of it; `i` moves past it. Empty optional when t[i] opens no string.
std::optional<std::string> StringAt(std::string_view t, std::size_t& i, std::size_t max) {
  if (i >= t.size() || t[i] != '"') return std::nullopt;
  std::string out;
  for (++i; i < t.size() && t[i] != '"'; ++i) {
    // Past the limit the loop still runs to the closing quote without storing, so that i ends
    // behind the string and the caller can go on parsing.
    if (out.size() <= max) {
      if (t[i] != '\\') {
        out += t[i];
        continue;
      }
      if (++i >= t.size()) break;
      switch (t[i]) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
          unsigned cp = 0;
          std::size_t k = 1;
          // Reads up to four hex digits; k reaches 5 only when all four are there. A cut or
          // malformed escape becomes U+FFFD instead of a wrong character.
          for (; k <= 4 && i + k < t.size() && std::isxdigit(static_cast<unsigned char>(t[i + k])); ++k) {
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(t[i + k])));
            cp = cp * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
          }
          // Lands on the last digit read, because the loop's own ++i steps past it.
          i += k - 1;
          AppendUTF8(out, k == 5 ? cp : 0xFFFD);
          break;
        }
        default: out += t[i];
      }
    } else if (t[i] == '\\') {
      // Skips the escaped character too; otherwise an escaped quote in the unstored part would
      // look like the end of the string.
      ++i;
    }
  }
  // Steps over the closing quote. In a cut input there is none and i ends beyond t.size(), which
  // is why callers test with >= before they index.
  ++i;
  return out;
}

std::size_t SkipBlanks(std::string_view t, std::size_t i) {
  while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
  return i;
}

struct Lead {
  std::string upstream;
  std::string text;
};

// The message at the very start of an error body that was cut before its end (so that it does
// not parse): {"detail": "…" or {"message": "…", or a fault {"<name>": {"message": "…".
std::optional<Lead> LeadingMessage(std::string_view t) {
  std::size_t i = SkipBlanks(t, 0);
  if (i >= t.size() || t[i] != '{') return std::nullopt;
  i = SkipBlanks(t, i + 1);
  auto key = StringAt(t, i, 64);
  i = SkipBlanks(t, i);
  if (!key || i >= t.size() || t[i] != ':') return std::nullopt;
  i = SkipBlanks(t, i + 1);
  if (*key == "detail" || *key == "message") {
    auto text = StringAt(t, i, kMessageBytes + 1);
    if (!text) return std::nullopt;
    return Lead{"", std::move(*text)};
  }
  // For {"itemNotFound": {"message": "No vol the outer key becomes upstream and "No vol" the text,
  // though its closing quote never came.
  if (i >= t.size() || t[i] != '{') return std::nullopt;
  i = SkipBlanks(t, i + 1);
  auto inner = StringAt(t, i, 64);
  i = SkipBlanks(t, i);
  if (!inner || *inner != "message" || i >= t.size() || t[i] != ':') return std::nullopt;
  i = SkipBlanks(t, i + 1);
  auto text = StringAt(t, i, kMessageBytes + 1);
  if (!text) return std::nullopt;
  return Lead{*key, std::move(*text)};
}

}  // namespace

std::string Error::Text() const {
  if (Status == 0) return Message;
  return Message + " (HTTP " + std::to_string(Status) + ")";
}

bool IsNotFound(const Err& err) {
  const Error* e = AsError(err);
  return e != nullptr && e->Status == 404;
}

bool IsConflict(const Err& err) {
  const Error* e = AsError(err);
  return e != nullptr && e->Status == 409;
}

bool IsUndecodedAnswer(const Err& err) {
  if (err.As<UndecodedAnswer>()) return true;
  const Error* e = AsError(err);
  return e != nullptr && e->Status >= 200 && e->Status < 300;
}

Err UnreadAnswer(const Err& err) {
  // The innermost failure that carries the payload holds the transport's own words.
  Err at;
  // As searches the causes below as well, so a wrapper above the failure matches too; the walk
  // goes on until a link no longer finds one, which leaves the deepest match in `at`.
  for (Err e = err; e && e.As<http::BodyReadError>(); e = e.Cause()) at = e;
  if (!at) return {};
  const http::BodyReadError& b = *at.As<http::BodyReadError>();
  std::string path = b.url;
  if (auto u = ParseURL(b.url)) path = u->path.empty() ? "/" : u->path;
  std::string status = std::to_string(b.status);
  // HTTP/2 answers carry no reason phrase, so the standard one fills in. A status without either
  // stays a bare number.
  if (const std::string reason = b.reason.empty() ? StatusText(b.status) : b.reason; !reason.empty()) {
    status += " " + reason;
  }
  Error e;
  e.Status = b.status;
  e.Code = CodeForStatus(b.status);
  // The clause about the effect is left out for GET and HEAD, which change nothing. After a POST
  // answered 201 it warns that sending the request again could do the work twice.
  e.Message = b.method + " " + path + ": the platform answered " + status +
              (b.status < 300 && b.method != "GET" && b.method != "HEAD" ? ", so the request took effect," : "") +
              " but its answer could not be read: " +
              CutText(at.text(), 1024) + (b.cause.Is(DeadlineExceeded()) ? " (the time-out ended the read)" : "");
  return e.ToErr();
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
  // s[n] is the first byte left out, and it exists because s is longer than max_bytes. Cutting
  // "aé" at 2 finds A9, a continuation byte, so n drops to 1 and the result is "a…".
  for (int back = 0; back < 3 && n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80; ++back) --n;
  if ((static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) n = max_bytes;  // not UTF-8 anyway
  return std::string(s.substr(0, n)) + "\u2026";
}

std::string CutMessage(std::string_view s, std::size_t max_bytes) {
  std::string out = CutText(s, max_bytes);
  if (out.size() == s.size()) return out;
  // Counts from what was really kept, which can be less than max_bytes after the step back. 5000
  // ASCII bytes at the default limit keep 4096 and report 904.
  const std::size_t kept = out.size() - std::string_view("\u2026").size();
  return out + " (" + std::to_string(s.size() - kept) + " more bytes not shown)";
}

// Statuses not listed split at 500: 418 gives api_error, 500 gives server_error.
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

// The message is taken from the first source that has text: detail, the top-level message, a
// nested object's message, then the body itself. Code and Upstream are filled independently of
// that choice.
Error parseErrorBody(std::string_view raw, int status, bool cut) {
  constexpr std::size_t kCut = 300;
  if (raw.size() > kErrorBodyBytes) {
    raw = raw.substr(0, kErrorBodyBytes);
    cut = true;
  }
  const std::string_view body = TrimView(raw);
  // What is shown of the body's own text: its secret fields taken out, then cut.
  auto body_text = [&] {
    // Redaction sees up to 1200 bytes and the cut to 300 comes after it, so a field that crosses
    // byte 300 is not halved before it is looked for.
    std::string text = CutText(RedactSecrets(body.substr(0, 4 * kCut)), kCut);
    if (cut) text += kNotRead;
    return text;
  };
  Error e;
  e.Status = status;
  e.Code = CodeForStatus(status);
  if (body.empty()) {
    e.Message = StatusText(status);
    return e;
  }
  nlohmann::json j = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  // Valid JSON that is an array, string or number has no fields to search and is treated like a
  // body that does not parse.
  if (j.is_discarded() || !(j.is_object() || j.is_null())) {
    if (auto lead = cut ? LeadingMessage(body) : std::nullopt) {
      e.Upstream = lead->upstream;
      e.Message = CutMessage(lead->text) + std::string(kNotRead);
    } else {
      e.Message = body_text();
    }
    return e;
  }
  // null is handled as an object without fields, so the message ends up as the body's own text,
  // "null".
  if (j.is_null()) j = nlohmann::json::object();

  if (auto d = j.find("detail"); d != j.end()) {
    // A list of problems is joined: [{"msg": "a"}, {"msg": "b"}] becomes "a; b". Entries without a
    // string msg are passed over, and if none has one the message stays empty for the next source.
    if (d->is_array()) {
      std::string joined;
      bool first = true;
      for (const auto& item : *d) {
        if (!item.is_object()) continue;
        auto msg = item.find("msg");
        if (msg == item.end() || !msg->is_string()) continue;
        if (!first) joined += "; ";
        joined += msg->get_ref<const std::string&>();
        first = false;
        if (joined.size() > kMessageBytes) break;  // more would not be shown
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
    // Set even when the message is already known, since IsAlreadyDetached needs the fault name:
    // {"message": "x", "badRequest": {"message": "y"}} keeps x and names badRequest.
    e.Upstream = key;
    if (e.Message.empty()) e.Message = m->get<std::string>();
    break;
  }
  if (e.Message.empty()) {
    e.Message = body_text();
  } else {
    e.Message = CutMessage(e.Message);
  }
  // A numeric code is ignored, and the one derived from the status stays.
  if (auto c = j.find("code"); c != j.end() && c->is_string() && !c->get<std::string>().empty()) {
    e.Code = CutText(c->get<std::string>(), 64);
  }
  return e;
}

bool IsAlreadyDetached(const Err& err) {
  const Error* e = AsError(err);
  if (!e || e->Status != 400) return false;
  const auto& codes = AlreadyDetachedCodes();
  if (codes.contains(e->Code)) return true;
  if (codes.contains(e->Upstream)) return true;
  // badRequest says nothing specific, so the wording decides, as it does with no fault name at
  // all. Any other fault name rules the match out, whatever its message says.
  if (!e->Upstream.empty() && e->Upstream != "badRequest") return false;
  const std::string lower = ToLower(e->Message);
  return std::any_of(kAlreadyDetachedPhrases.begin(), kAlreadyDetachedPhrases.end(),
                     [&](std::string_view p) { return lower.find(p) != std::string::npos; });
}

}  // namespace ze5::client
