/*
 * Writes JSON values as compact text and parses text back into values. AppendJSONValue recurses
 * over a value and hands strings and floats to their own writers, which append to the same output
 * string. Float text starts from the shortest scientific digits and is respelled in plain form
 * where the magnitude allows. ParseJSON bounds the nesting first, then parses, then walks the tree
 * for non-finite numbers, and it turns parser exceptions into failed results.
 */
#include "sdk/runtime/json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

#include "common/utf8.h"

namespace ze5api {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Deepest nesting that a parsed text may have; deeper texts are refused before parsing.
constexpr int kMaxDepth = 10000;

// Counts open brackets in one pass without recursion. It does not check that brackets pair up;
// malformed text is left for the parser to report.
bool TooDeep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so the quote in \" does not end the string and later brackets
      // are still told apart from text.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

std::string ShortestScientific(double v, bool single) {
  char buf[64];
  auto r = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v), std::chars_format::scientific)
                  : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  return std::string(buf, r.ptr);
}

// Plain notation built from the shortest digits, so that 1e20 reads "100000000000000000000"
// rather than the exact decimal value of the nearest float.
std::string ShortestFixed(double v, bool single) {
  const std::string sci = ShortestScientific(v, single);
  const auto e = sci.find('e');
  int exp = 0;
  // from_chars accepts a minus sign but not a plus, so a "+" is stepped over.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  std::string sign, digits;
  for (std::size_t i = 0; i < e; ++i) {
    if (sci[i] == '-') sign = "-";
    else if (sci[i] != '.') digits += sci[i];
  }
  const int n = static_cast<int>(digits.size());
  // The digits end at or before the decimal point, so zeros fill the gap: 1.5e+03 has digits "15"
  // and exponent 3, which adds two zeros and gives "1500".
  if (exp >= n - 1) return sign + digits + std::string(static_cast<std::size_t>(exp - (n - 1)), '0');
  // The point falls among the digits: 1.25e+01 keeps exp + 1 = 2 digits before it and gives
  // "12.5".
  if (exp >= 0) return sign + digits.substr(0, static_cast<std::size_t>(exp + 1)) + "." + digits.substr(static_cast<std::size_t>(exp + 1));
  // A negative exponent needs -exp - 1 zeros after the point: 2.5e-03 gives "0." + "00" + "25".
  return sign + "0." + std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
}

// "1e-07" → "1e-7", the way encoding/json shortens small exponents.
void TrimExponent(std::string& s) {
  // Only a two-digit negative exponent with a leading zero matches; "1e-10" stays as it is.
  const std::size_t n = s.size();
  if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
}

ze5::Status AppendFloat(std::string& out, double v, bool single) {
  // JSON has no spelling for these values, so they fail before anything is appended.
  if (!std::isfinite(v)) {
    return ze5::Fail(std::string("json: unsupported value: ") +
                     (std::isnan(v) ? "NaN" : (v > 0 ? "+Inf" : "-Inf")));
  }
  const double a = std::fabs(v);
  bool exp_form = false;
  // Zero is below 1e-6 but must read "0", so it skips the range test.
  if (a != 0) {
    if (single) {
      // The limits are compared in 32 bits. As a double, 1e-6f lies slightly below 1e-6 and would
      // wrongly take the exponent form.
      const float f = static_cast<float>(a);
      exp_form = f < 1e-6f || f >= 1e21f;
    } else {
      exp_form = a < 1e-6 || a >= 1e21;
    }
  }
  if (exp_form) {
    std::string s = ShortestScientific(v, single);
    TrimExponent(s);
    out += s;
  } else {
    out += ShortestFixed(v, single);
  }
  return {};
}

}  // namespace

void AppendJSONString(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': case '>': case '&':
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const std::size_t n = ze5::Utf8SequenceLength(s, i);
    if (n == 0) {
      // Only one byte is consumed, so decoding resumes at the very next byte and a run of bad
      // bytes can give several replacements.
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 end a line in JavaScript; written as escapes like the HTML characters.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
}

ze5::Status AppendJSONFloat64(std::string& out, double v) { return AppendFloat(out, v, false); }
ze5::Status AppendJSONFloat32(std::string& out, float v) { return AppendFloat(out, v, true); }

// On failure `out` keeps what was appended up to that point, so a caller must discard it, as
// EncodeJSON does by returning only the error.
ze5::Status AppendJSONValue(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "null";
      return {};
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return {};
    case Json::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      return {};
    case Json::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return {};
    case Json::value_t::number_float:
      return AppendJSONFloat64(out, v.get<double>());
    case Json::value_t::string:
      AppendJSONString(out, v.get_ref<const std::string&>());
      return {};
    case Json::value_t::binary:
      return ze5::Fail("json: unsupported type: binary");
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        if (auto st = AppendJSONValue(out, e); !st) return st;
      }
      out += ']';
      return {};
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [k, e] : v.items()) {
        if (!first) out += ',';
        first = false;
        AppendJSONString(out, k);
        out += ':';
        if (auto st = AppendJSONValue(out, e); !st) return st;
      }
      out += '}';
      return {};
    }
  }
  return {};
}

ze5::Result<std::string> EncodeJSON(const Json& v) {
  std::string out;
  if (auto st = AppendJSONValue(out, v); !st) return ze5::Fail(st.error());
  return out;
}

// Works in place at each depth. Integers beyond 2^53 may be rounded, since a double cannot hold
// them all exactly.
void NumbersToDoubles(Json& v) {
  if (v.is_number_integer() || v.is_number_unsigned()) {
    v = v.get<double>();
  } else if (v.is_structured()) {
    for (auto& e : v) NumbersToDoubles(e);
  }
}

namespace {

// Whether a float in `v` overflowed (the parser reads 1e400 as infinity); converts the numbers
// to doubles on the way when asked. One walk, in place: no second tree.
bool FiniteNumbers(Json& v, bool to_doubles) {
  // Floats are tested first because is_number is also true for them.
  if (v.is_number_float()) return std::isfinite(v.get<double>());
  if (v.is_number()) {
    if (to_doubles) v = v.get<double>();
    return true;
  }
  if (!v.is_structured()) return true;
  bool finite = true;
  // The recursive call stands left of &&, so the remaining elements are still converted after a
  // non-finite one is found.
  for (auto& e : v) finite = FiniteNumbers(e, to_doubles) && finite;
  return finite;
}

}  // namespace

ze5::Result<Json> ParseJSON(std::string_view text, bool numbers_as_doubles) {
  // Must come before the parse: FiniteNumbers and the writers recurse once per level, so this
  // limit also bounds their stack use.
  if (TooDeep(text)) return ze5::Fail("json: exceeded max depth");
  try {
    // No parser callback: with one, the library looks through the whole parent of every object
    // it completes, which makes a long list of objects quadratic.
    Json j = Json::parse(text.begin(), text.end());
    if (!FiniteNumbers(j, numbers_as_doubles)) return ze5::Fail("json: number out of range of a 64-bit float");
    return j;
  } catch (const Json::exception& e) {
    std::string what = e.what();
    // The library prefixes its own error id ("[json.exception.parse_error.101] "); drop it.
    if (auto p = what.find("] "); what.rfind("[json.exception.", 0) == 0 && p != std::string::npos) {
      what = what.substr(p + 2);
    }
    return ze5::Fail("json: " + what);
  }
}

std::string JSONKind(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    // Integer, unsigned and float values all land here, so error texts do not tell them apart.
    default: return "number";
  }
}

std::string FormatFloatG(double v, bool single, int eprec) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  // Zero returns early with its sign kept.
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  std::string sci = ShortestScientific(v, single);
  const auto e = sci.find('e');
  int exp = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  // The exponent text is returned untrimmed, unlike in AppendFloat: 0.00001 gives "1e-05", while
  // 0.0001 has exponent -4 and stays plain. With eprec 21, 1e21 gives "1e+21".
  if (exp < -4 || exp >= eprec) return sci;
  return ShortestFixed(v, single);
}

}  // namespace ze5api
