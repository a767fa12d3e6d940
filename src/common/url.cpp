/*
 * Cuts URL text into its parts, joins parts back into text, and escapes or unescapes single
 * components. ParseURL takes the fragment off first, then the scheme, the query and the authority,
 * and what is left is the path; each cut narrows the text that the next one searches, so the order
 * matters. Escapes in the authority and path are checked but not decoded, which lets String join
 * the parts without escaping them again. Hostname and Port are worked out from the stored host on
 * each call, and both rely on PortStart to agree on where the port begins.
 */
#include "common/url.h"

#include "common/text.h"

namespace ze5 {

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Needs a character that passed IsHex. Setting bit 0x20 folds upper case into lower, so 'F'
// becomes 'f' and yields 5 + 10 = 15.
int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// Whether `port` is "" or ":" followed by digits only (Go's validOptionalPort).
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  // A lone ":" passes, since there is nothing after it to reject.
  for (char c : port.substr(1)) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// Where the port of host[:port] starts (at its ":"), or npos (Go's splitHostPort: the colon inside
// "[::1]" is followed by "1]", which is no port).
std::size_t PortStart(std::string_view host) {
  const auto colon = host.rfind(':');
  if (colon == std::string_view::npos) return colon;
  return ValidOptionalPort(host.substr(colon)) ? colon : std::string_view::npos;
}

// `whole` is used only in the error text; `part` is what gets scanned, up to its first bad escape.
Status CheckEscapes(std::string_view whole, std::string_view part) {
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (part[i] != '%') continue;
    // The length test comes first so that both digit reads stay inside `part`: for "%4", i + 2 is
    // 2, which equals the size, and the escape is refused.
    if (i + 2 >= part.size() || !IsHex(part[i + 1]) || !IsHex(part[i + 2])) {
      std::string_view bad = part.substr(i, std::min<std::size_t>(3, part.size() - i));
      return Fail("parse " + Quote(whole) + ": invalid URL escape " + Quote(bad));
    }
    // Steps over the two digits; with the loop's own increment, "%41b" continues at "b".
    i += 2;
  }
  return {};
}

// Go's parseHost, without its character checks: a bracketed literal must close and be followed
// by nothing or a port; otherwise whatever follows the last ":" must be a port.
Status CheckHost(std::string_view whole, std::string_view host) {
  std::string_view port;
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return Fail("parse " + Quote(whole) + ": missing ']' in host");
    // "[::1]" leaves "" here, which is accepted; "[::1]x" leaves "x", which is refused because it
    // lacks the colon.
    port = host.substr(close + 1);
  } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon);
  }
  if (!ValidOptionalPort(port)) return Fail("parse " + Quote(whole) + ": invalid port " + Quote(port) + " after host");
  return {};
}

// Works byte by byte, so a multi-byte character becomes several escapes. With `space_as_plus`, "+"
// must stay out of `keep`, or a literal plus could not be told from a blank when read back.
std::string Escape(std::string_view s, std::string_view keep, bool space_as_plus) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    // The unsigned copy keeps the table index in 0 to 15 for bytes from 0x80 up, where a plain
    // char may be negative.
    const auto c = static_cast<unsigned char>(ch);
    if (IsAlpha(ch) || IsDigit(ch) || keep.find(ch) != std::string_view::npos) {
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

std::optional<std::string> QueryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      // One malformed escape discards the whole result, not just the bytes from there on.
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return std::nullopt;
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      // Only a plus written as such turns into a blank; "%2B" is decoded in the branch above and
      // stays a plus.
      out += c == '+' ? ' ' : c;
    }
  }
  return out;
}

std::string URLParts::Hostname() const {
  std::string_view h = host;
  // With no port, PortStart gives npos and substr keeps the whole host.
  h = h.substr(0, PortStart(h));
  if (h.starts_with('[') && h.ends_with(']')) h = h.substr(1, h.size() - 2);
  return std::string(h);
}

std::string URLParts::Port() const {
  const auto p = PortStart(host);
  // "h:" gives "" just as "h" does, so the result does not tell an empty port from an absent one.
  return p == std::string::npos ? "" : host.substr(p + 1);
}

std::string URLParts::String() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (has_authority || !host.empty() || userinfo) {
    out += "//";
    if (userinfo) out += *userinfo + "@";
    out += host;
    // Matters for parts filled in by hand: host "h" with path "a" would otherwise run together as
    // "//ha". A path from ParseURL that follows an authority is empty or starts with "/".
    if (!path.empty() && path.front() != '/') out += '/';
  }
  out += path;
  if (!raw_query.empty()) out += "?" + raw_query;
  if (has_fragment) out += "#" + fragment;
  return out;
}

Result<URLParts> ParseURL(std::string_view text) {
  for (char ch : text) {
    // Compared as unsigned so that non-ASCII bytes are not mistaken for values below 0x20.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return Fail("parse " + Quote(text) + ": net/url: invalid control character in URL");
  }
  URLParts u;
  std::string_view rest = text;
  // Cut first because a fragment may itself hold ":", "?" or "/": in "a#b?c" the "?" belongs to
  // the fragment.
  if (auto h = rest.find('#'); h != std::string_view::npos) {
    u.fragment = std::string(rest.substr(h + 1));
    u.has_fragment = true;
    rest = rest.substr(0, h);
  }
  // Scheme: a letter, then letters, digits, "+", "-", "." up to ":".
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (IsAlpha(c)) continue;
    if ((IsDigit(c) || c == '+' || c == '-' || c == '.') && i > 0) continue;
    if (c == ':') {
      if (i == 0) return Fail("parse " + Quote(text) + ": missing protocol scheme");
      u.scheme = ToLower(rest.substr(0, i));
      rest = rest.substr(i + 1);
    }
    // Reached after the scheme was cut off, when `rest` no longer matches i, or at a character no
    // scheme can hold: "a/b:c" stops at "/" and has no scheme.
    break;
  }
  // Cut before the authority is read, so that the "/" in "//h?x=/a" is not taken for the start of
  // a path.
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) {
    u.has_authority = true;
    rest = rest.substr(2);
    const auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    std::string_view host = authority;
    // The last "@" divides: "u@x@h" has userinfo "u@x" and host "h".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      u.userinfo = std::string(authority.substr(0, at));
      host = authority.substr(at + 1);
    }
    if (auto st = CheckEscapes(text, authority); !st) return Fail(st.error());
    if (auto st = CheckHost(text, host); !st) return Fail(st.error());
    u.host = std::string(host);
  } else if (u.scheme.empty()) {
    // A relative reference whose first segment holds ":" would read as a scheme.
    const auto seg = rest.substr(0, rest.find('/'));
    if (seg.find(':') != std::string_view::npos) {
      return Fail("parse " + Quote(text) + ": first path segment in URL cannot contain colon");
    }
  }
  if (auto st = CheckEscapes(text, rest); !st) return Fail(st.error());
  u.path = std::string(rest);
  return u;
}

}  // namespace ze5
