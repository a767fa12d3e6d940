#include "common/redact.h"

#include <algorithm>
#include <array>

#include "common/text.h"

namespace ze5 {

namespace {

bool SpaceJSON(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t SkipSpace(std::string_view t, std::size_t i) {
  while (i < t.size() && SpaceJSON(t[i])) ++i;
  return i;
}

// Just past the closing quote of the JSON string that opens at t[i]; t.size() when it never closes.
std::size_t StringEnd(std::string_view t, std::size_t i) {
  for (std::size_t j = i + 1; j < t.size(); ++j) {
    if (t[j] == '\\') {
      ++j;
    } else if (t[j] == '"') {
      return j + 1;
    }
  }
  return t.size();
}

// Just past the JSON value that starts at t[i]: a string, a balanced object or array, or a
// literal; t.size() when the text ends first.
std::size_t ValueEnd(std::string_view t, std::size_t i) {
  if (i >= t.size()) return t.size();
  if (t[i] == '"') return StringEnd(t, i);
  if (t[i] == '{' || t[i] == '[') {
    int depth = 0;
    for (std::size_t j = i; j < t.size();) {
      const char c = t[j];
      if (c == '"') {
        j = StringEnd(t, j);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return j + 1;
      ++j;
    }
    return t.size();
  }
  std::size_t j = i;
  while (j < t.size() && t[j] != ',' && t[j] != '}' && t[j] != ']' && !SpaceJSON(t[j])) ++j;
  return j;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A key's text with the escapes that could spell an ASCII name undone ("client\u005fsecret").
std::string KeyText(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\' || i + 1 >= raw.size()) {
      out += raw[i];
      continue;
    }
    const char e = raw[++i];
    if (e == 'u' && i + 4 < raw.size()) {
      int v = 0;
      for (std::size_t k = 1; k <= 4 && v >= 0; ++k) {
        const int d = HexDigit(raw[i + k]);
        v = d < 0 ? -1 : v * 16 + d;
      }
      if (v >= 0 && v < 0x80) {
        out += static_cast<char>(v);
        i += 4;
        continue;
      }
    }
    out += e;
  }
  return out;
}

// Appends `s` with the password of each "scheme://user:password@host" replaced.
void AppendURLsRedacted(std::string& out, std::string_view s) {
  std::size_t from = 0;
  for (std::size_t scheme_end = s.find("://"); scheme_end != std::string_view::npos;
       scheme_end = s.find("://", scheme_end + 3)) {
    const std::size_t authority = scheme_end + 3;
    std::size_t end = authority;
    while (end < s.size() && s[end] != '/' && s[end] != '?' && s[end] != '#' && s[end] != '"' &&
           !SpaceJSON(s[end])) {
      ++end;
    }
    const std::size_t at = s.substr(authority, end - authority).rfind('@');
    if (at == std::string_view::npos) continue;
    const std::size_t colon = s.substr(authority, at).find(':');
    if (colon == std::string_view::npos) continue;
    out.append(s.substr(from, authority + colon + 1 - from));
    out.append(kRedacted);
    from = authority + at;
  }
  out.append(s.substr(from));
}

}  // namespace

bool IsSecretKey(std::string_view key) {
  static constexpr std::array<std::string_view, 10> kParts = {"token",   "secret",     "password",   "passwd",
                                                              "api_key", "apikey",     "private_key", "access_key",
                                                              "payload", "kubeconfig"};
  const std::string k = ToLower(key);
  if (k == "key" || k == "authorization") return true;
  return std::any_of(kParts.begin(), kParts.end(), [&](std::string_view p) { return k.find(p) != std::string::npos; });
}

std::string RedactSecrets(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  std::size_t i = 0;
  while (i < t.size()) {
    if (t[i] != '"') {
      std::size_t j = t.find('"', i);
      if (j == std::string_view::npos) j = t.size();
      AppendURLsRedacted(out, t.substr(i, j - i));
      i = j;
      continue;
    }
    const std::size_t end = StringEnd(t, i);
    const std::size_t colon = SkipSpace(t, end);
    if (colon >= t.size() || t[colon] != ':') {
      AppendURLsRedacted(out, t.substr(i, end - i));
      i = end;
      continue;
    }
    // A member: the key, the colon and the blanks stay; a secret's value goes (null stays: it
    // says there is none).
    const std::size_t value = SkipSpace(t, colon + 1);
    const bool secret = IsSecretKey(KeyText(t.substr(i + 1, end - i - 2)));
    out.append(t.substr(i, value - i));
    i = value;
    if (secret && i < t.size() && !t.substr(i).starts_with("null")) {
      out += '"';
      out.append(kRedacted);
      out += '"';
      i = ValueEnd(t, i);
    }
  }
  return out;
}

std::string WithoutInputEcho(std::string_view text) {
  const std::size_t at = text.find("; last read: ");
  if (at == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, at));
  const std::string_view rest = text.substr(at);
  if (const std::size_t expected = rest.find("'; expected "); expected != std::string_view::npos) {
    out.append(rest.substr(expected + 1));
  }
  return out;
}

}  // namespace ze5
