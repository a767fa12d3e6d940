#include "sdk/runtime/url.h"

#include <cctype>

namespace ze5api {

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}

std::string Quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

ze5::Status CheckEscapes(std::string_view whole, std::string_view part) {
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (part[i] != '%') continue;
    if (i + 2 >= part.size() || !IsHex(part[i + 1]) || !IsHex(part[i + 2])) {
      std::string_view bad = part.substr(i, std::min<std::size_t>(3, part.size() - i));
      return ze5::Fail("parse " + Quoted(whole) + ": invalid URL escape " + Quoted(bad));
    }
    i += 2;
  }
  return {};
}

bool Unescape(std::string_view s, bool plus_is_space, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return false;
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return true;
}

std::string Escape(std::string_view s, std::string_view keep, bool space_as_plus) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) && c < 0x80) {
      out += ch;
    } else if (keep.find(ch) != std::string_view::npos) {
      out += ch;
    } else if (ch == ' ' && space_as_plus) {
      out += '+';
    } else {
      out += '%';
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace

std::string QueryEscape(std::string_view s) { return Escape(s, "-_.~", true); }
std::string PathEscape(std::string_view s) { return Escape(s, "-_.~$&+:=@", false); }

std::string URLParts::String() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (has_authority || !host.empty()) {
    out += "//" + host;
    if (!path.empty() && path.front() != '/') out += '/';
  }
  out += path;
  if (!raw_query.empty()) out += "?" + raw_query;
  if (has_fragment) out += "#" + fragment;
  return out;
}

ze5::Result<URLParts> ParseURL(std::string_view text) {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      return ze5::Fail("parse " + Quoted(text) + ": net/url: invalid control character in URL");
    }
  }
  URLParts u;
  std::string_view rest = text;
  if (auto h = rest.find('#'); h != std::string_view::npos) {
    u.fragment = std::string(rest.substr(h + 1));
    u.has_fragment = true;
    rest = rest.substr(0, h);
  }
  // Scheme: a letter, then letters, digits, "+", "-", "." up to ":".
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const auto c = static_cast<unsigned char>(rest[i]);
    if (std::isalpha(c)) continue;
    if ((std::isdigit(c) || c == '+' || c == '-' || c == '.') && i > 0) continue;
    if (c == ':') {
      if (i == 0) return ze5::Fail("parse " + Quoted(text) + ": missing protocol scheme");
      u.scheme = std::string(rest.substr(0, i));
      for (auto& sc : u.scheme) sc = static_cast<char>(std::tolower(static_cast<unsigned char>(sc)));
      rest = rest.substr(i + 1);
    }
    break;
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.substr(0, 2) == "//") {
    u.has_authority = true;
    rest = rest.substr(2);
    const auto slash = rest.find('/');
    std::string_view host = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (auto st = CheckEscapes(text, host); !st) return ze5::Fail(st.error());
    // A port, when given, is digits only.
    std::string_view hostport = host.substr(host.rfind('@') == std::string_view::npos ? 0 : host.rfind('@') + 1);
    const auto close = hostport.rfind(']');
    const auto colon = hostport.rfind(':');
    if (colon != std::string_view::npos && (close == std::string_view::npos || colon > close)) {
      std::string_view port = hostport.substr(colon + 1);
      for (char c : port) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
          return ze5::Fail("parse " + Quoted(text) + ": invalid port " + Quoted(hostport.substr(colon)) + " after host");
        }
      }
    }
    u.host = std::string(host);
  } else if (u.scheme.empty()) {
    // A relative reference whose first segment holds ":" would read as a scheme.
    const auto seg = rest.substr(0, rest.find('/'));
    if (seg.find(':') != std::string_view::npos) {
      return ze5::Fail("parse " + Quoted(text) + ": first path segment in URL cannot contain colon");
    }
  }
  if (auto st = CheckEscapes(text, rest); !st) return ze5::Fail(st.error());
  u.path = std::string(rest);
  return u;
}

QueryValues ParseQuery(std::string_view raw) {
  QueryValues out;
  while (!raw.empty()) {
    std::string_view pair = raw.substr(0, raw.find('&'));
    raw = pair.size() == raw.size() ? std::string_view() : raw.substr(pair.size() + 1);
    if (pair.empty()) continue;
    if (pair.find(';') != std::string_view::npos) continue;
    std::string_view k = pair, v;
    if (auto eq = pair.find('='); eq != std::string_view::npos) {
      k = pair.substr(0, eq);
      v = pair.substr(eq + 1);
    }
    std::string key, value;
    if (!Unescape(k, true, key) || !Unescape(v, true, value)) continue;
    out[key].push_back(value);
  }
  return out;
}

std::string EncodeQuery(const QueryValues& values) {
  std::string out;
  for (const auto& [k, vs] : values) {  // std::map: ascending byte order
    const std::string key = QueryEscape(k);
    for (const auto& v : vs) {
      if (!out.empty()) out += '&';
      out += key + "=" + QueryEscape(v);
    }
  }
  return out;
}

std::string UnescapeQueryKeys(std::string_view encoded) {
  std::string out;
  std::size_t start = 0;
  while (start <= encoded.size()) {
    auto amp = encoded.find('&', start);
    std::string_view pair = encoded.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    const auto eq = pair.find('=');
    std::string key(pair.substr(0, eq));
    for (std::size_t p; (p = key.find("%5B")) != std::string::npos;) key.replace(p, 3, "[");
    for (std::size_t p; (p = key.find("%5D")) != std::string::npos;) key.replace(p, 3, "]");
    out += key;
    if (eq != std::string_view::npos) out += pair.substr(eq);
    if (amp == std::string_view::npos) break;
    out += '&';
    start = amp + 1;
  }
  return out;
}

}  // namespace ze5api
