/*
 * Turns typed values into msgpack bytes and reads them back, led in both directions by the type.
 * Encode walks value and type together and appends to one string, so a header goes out before its
 * contents. On the way back a Reader moves once through the input: DecodeAt takes a tag byte,
 * settles nil and extensions, and passes the tag to the branch for the expected kind, which calls
 * DecodeAt again for nested values. One Where follows the whole recursion, and Fail turns it into
 * the error's path. The first failure ends the decoding.
 */
#include "framework/msgpack.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "common/text.h"

namespace tf {

// ---------------------------------------------------------------------------------------------
// Encoding

namespace {

void Put8(std::string& out, std::uint8_t b) { out.push_back(static_cast<char>(b)); }

// Writes the low `bytes` bytes of v, highest first, as msgpack orders its lengths: 300 in two
// bytes goes out as 01 2C.
void PutBE(std::string& out, std::uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) Put8(out, static_cast<std::uint8_t>(v >> (8 * i)));
}

void PutStr(std::string& out, std::string_view s) {
  const std::size_t n = s.size();
  // Each length takes the shortest header that holds it: 31 packs into the single byte 0xBF, 32
  // needs D9 20, and 256 needs DA 01 00.
  if (n < 32) Put8(out, static_cast<std::uint8_t>(0xA0 | n));
  else if (n <= 0xFF) Put8(out, 0xD9), PutBE(out, n, 1);
  else if (n <= 0xFFFF) Put8(out, 0xDA), PutBE(out, n, 2);
  else Put8(out, 0xDB), PutBE(out, n, 4);
  out.append(s);
}

void PutBin(std::string& out, std::string_view s) {
  const std::size_t n = s.size();
  if (n <= 0xFF) Put8(out, 0xC4), PutBE(out, n, 1);
  else if (n <= 0xFFFF) Put8(out, 0xC5), PutBE(out, n, 2);
  else Put8(out, 0xC6), PutBE(out, n, 4);
  out.append(s);
}

void PutArrayHeader(std::string& out, std::size_t n) {
  if (n < 16) Put8(out, static_cast<std::uint8_t>(0x90 | n));
  else if (n <= 0xFFFF) Put8(out, 0xDC), PutBE(out, n, 2);
  else Put8(out, 0xDD), PutBE(out, n, 4);
}

void PutMapHeader(std::string& out, std::size_t n) {
  // n counts pairs, so twice as many items must follow: three entries give 0x83 and then three
  // times a key and its value.
  if (n < 16) Put8(out, static_cast<std::uint8_t>(0x80 | n));
  else if (n <= 0xFFFF) Put8(out, 0xDE), PutBE(out, n, 2);
  else Put8(out, 0xDF), PutBE(out, n, 4);
}

void Encode(std::string& out, const Value& v, const Type& t) {
  // Null and unknown look the same for every type, so they are settled before the kind is looked
  // at, and the accessors below are not asked for a value that isn't there. A null under a dynamic
  // type is therefore a bare nil with no type beside it.
  if (v.IsNull()) return Put8(out, 0xC0);
  if (v.IsUnknown()) {
    // The host's unrefined unknown: fixext1, type 0, payload 0.
    Put8(out, 0xD4), Put8(out, 0), Put8(out, 0);
    return;
  }
  // The schema doesn't fix the type here, so the value's own type goes along and the value is
  // encoded by that type instead of by t. DecodeDynamic undoes the pair.
  if (t.kind() == Kind::Dynamic) {
    PutArrayHeader(out, 2);
    PutBin(out, v.type().JSON());
    return Encode(out, v, v.type());
  }
  switch (t.kind()) {
    case Kind::String: return PutStr(out, v.AsString());
    // A number goes as its decimal text, which the host parses as it parses the numbers of its
    // state file. Sent as a msgpack int, it would hold the same number in another internal form,
    // and the host's refresh-only plan, which compares the refreshed state with the stored one
    // form for form, would call every object with a number changed.
    case Kind::Number: return PutStr(out, std::to_string(v.AsNumber()));
    case Kind::Bool: return Put8(out, v.AsBool() ? 0xC3 : 0xC2);
    case Kind::List:
    case Kind::Set:
      PutArrayHeader(out, v.Length());
      // Elements are encoded by the declared element type, not by their own: under a dynamic
      // element type each known, non-null element becomes a [type, value] pair.
      for (const Value& e : v.Elements()) Encode(out, e, t.Elem());
      return;
    case Kind::Map:
      PutMapHeader(out, v.Length());
      for (std::size_t i = 0; i < v.Length(); ++i) {
        PutStr(out, v.Keys()[i]);
        Encode(out, v.Elements()[i], t.Elem());
      }
      return;
    case Kind::Object: {
      const auto& attrs = t.Attributes();
      // Size and names come from the type, so the map is complete even if the value holds fewer
      // elements: three attributes and two elements give 0x83 with nil as the third value.
      // DecodeAt refuses an object whose count differs from its type's.
      PutMapHeader(out, attrs.size());
      for (std::size_t i = 0; i < attrs.size(); ++i) {
        PutStr(out, attrs[i].first);
        if (i < v.Elements().size()) Encode(out, v.Elements()[i], attrs[i].second);
        else Put8(out, 0xC0);
      }
      return;
    }
    // Dynamic was handled above, so only Invalid gets here. It is written as nil, so that a header
    // already sent still gets its full count of items.
    case Kind::Dynamic:
    case Kind::Invalid: break;
  }
  Put8(out, 0xC0);
}

}  // namespace

std::string EncodeMsgpack(const Value& v, const Type& t) {
  std::string out;
  Encode(out, v, t);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Decoding

namespace {

// Dynamic values carry their own types, which could nest without end; schemas never go this deep.
constexpr int kMaxDepth = 64;

// A cursor over input it doesn't own. Each read checks the bytes left before it moves, so a failed
// read returns false and leaves the position where it was.
class Reader {
 public:
  explicit Reader(std::string_view b) : p_(reinterpret_cast<const std::uint8_t*>(b.data())), end_(p_ + b.size()) {}

  bool AtEnd() const { return p_ == end_; }
  std::size_t Left() const { return static_cast<std::size_t>(end_ - p_); }

  bool Peek(std::uint8_t& b) const {
    if (p_ == end_) return false;
    b = *p_;
    return true;
  }
  bool Byte(std::uint8_t& b) {
    if (p_ == end_) return false;
    b = *p_++;
    return true;
  }
  bool BE(std::uint64_t& v, int bytes) {
    if (Left() < static_cast<std::size_t>(bytes)) return false;
    v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | *p_++;
    return true;
  }
  bool Bytes(std::string_view& s, std::uint64_t n) {
    // n is whatever length the input claims, so it is compared with what is left before the
    // pointer moves or the length is narrowed to size_t. The view points into the input and is
    // valid no longer than it.
    if (Left() < n) return false;
    s = std::string_view(reinterpret_cast<const char*>(p_), static_cast<std::size_t>(n));
    p_ += n;
    return true;
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

using Decoded = std::expected<Value, DecodeError>;

// Where the decoder is; steps are pushed and popped as it goes, and only a failure turns them
// into a Path (building one per attribute would cost more than the decoding itself).
// The names are views into the input, which outlives the decoding: no text is copied per step.
struct Where {
  struct Step {
    PathStep::Kind kind;
    std::string_view name;
    std::int64_t index;
  };
  std::vector<Step> steps;
  void Name(std::string_view n) { steps.push_back({PathStep::Kind::Attribute, n, 0}); }
  void Key(std::string_view k) { steps.push_back({PathStep::Kind::ElementKeyString, k, 0}); }
  void Index(std::int64_t i) { steps.push_back({PathStep::Kind::ElementKeyInt, {}, i}); }
  void Pop() { steps.pop_back(); }
  // Copies the names into strings of their own, so the Path stays valid after the input is gone.
  Path ToPath() const {
    std::vector<PathStep> out;
    out.reserve(steps.size());
    for (const Step& s : steps) out.push_back({s.kind, std::string(s.name), s.index});
    return Path(std::move(out));
  }
};

std::unexpected<DecodeError> Fail(const Where& where, std::string message) {
  return std::unexpected(DecodeError{where.ToPath(), std::move(message)});
}
std::unexpected<DecodeError> Fail(const Path& path, std::string message) {
  return std::unexpected(DecodeError{path, std::move(message)});
}

const char* kTruncated = "msgpack data ends early";

// Covers the one-byte form 0xA0 to 0xBF and the three sized ones. Bin tags are left out, though
// ReadStrLike accepts them, so callers that want text only must test this first.
bool IsStr(std::uint8_t tag) { return (tag & 0xE0) == 0xA0 || tag == 0xD9 || tag == 0xDA || tag == 0xDB; }

// Reads a string or bin header and body.
bool ReadStrLike(Reader& r, std::uint8_t tag, std::string_view& s, bool& ok) {
  // Two answers come back: false means the tag is neither string nor bin and nothing was read,
  // while true with ok false means the input ends inside the header or body. Callers test them in
  // that order to tell a wrong type from cut-off data.
  std::uint64_t n = 0;
  ok = true;
  if ((tag & 0xE0) == 0xA0) n = tag & 0x1F;
  else if (tag == 0xD9 || tag == 0xC4) ok = r.BE(n, 1);
  else if (tag == 0xDA || tag == 0xC5) ok = r.BE(n, 2);
  else if (tag == 0xDB || tag == 0xC6) ok = r.BE(n, 4);
  else return false;
  if (ok) ok = r.Bytes(s, n);
  return true;
}

// Answers like ReadStrLike. The count is only the sender's claim, and callers check it before they
// use it.
bool ReadArrayHeader(Reader& r, std::uint8_t tag, std::uint64_t& n, bool& ok) {
  ok = true;
  if ((tag & 0xF0) == 0x90) n = tag & 0x0F;
  else if (tag == 0xDC) ok = r.BE(n, 2);
  else if (tag == 0xDD) ok = r.BE(n, 4);
  else return false;
  return true;
}

bool ReadMapHeader(Reader& r, std::uint8_t tag, std::uint64_t& n, bool& ok) {
  ok = true;
  if ((tag & 0xF0) == 0x80) n = tag & 0x0F;
  else if (tag == 0xDE) ok = r.BE(n, 2);
  else if (tag == 0xDF) ok = r.BE(n, 4);
  else return false;
  return true;
}

// Skips an extension body after its tag; true when `tag` is an extension at all.
bool SkipExt(Reader& r, std::uint8_t tag, bool& ok) {
  // n is the payload length without the type byte, so fixext1 takes two more bytes after its tag.
  // For a tag that is no extension nothing is consumed, which lets DecodeAt try each value here
  // first.
  std::uint64_t n = 0;
  ok = true;
  switch (tag) {
    case 0xD4: n = 1; break;
    case 0xD5: n = 2; break;
    case 0xD6: n = 4; break;
    case 0xD7: n = 8; break;
    case 0xD8: n = 16; break;
    case 0xC7: ok = r.BE(n, 1); break;
    case 0xC8: ok = r.BE(n, 2); break;
    case 0xC9: ok = r.BE(n, 4); break;
    default: return false;
  }
  std::string_view body;
  std::uint8_t ext_type = 0;
  if (ok) ok = r.Byte(ext_type) && r.Bytes(body, n);
  return true;
}

// A number's text in a message: as it stands, or a bounded quote of it when it is long (the
// digits are the sender's and may run on for megabytes).
std::string NumberText(std::string_view s) {
  return s.size() <= ze5::kQuotePrefixBytes ? std::string(s) : ze5::QuoteBounded(s);
}

// Whole numbers in the int64 range from decimal text ("42", "-7", "1.000"); the host writes
// numbers that no msgpack int or float holds exactly in this form.
std::expected<std::int64_t, std::string> ParseDecimal(std::string_view s) {
  // Sign and dot are cut off first, leaving two runs that must be digits only: "-1.000" gives neg,
  // "1" and "000". An exponent such as "1e3" is refused as no number.
  std::string_view digits = s;
  bool neg = false;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  std::string_view frac;
  if (auto dot = digits.find('.'); dot != std::string_view::npos) {
    frac = digits.substr(dot + 1);
    digits = digits.substr(0, dot);
  }
  // One side of the dot may be empty, so "5." is 5 and ".0" is 0, but "-" and "." have no digit at
  // all.
  if (digits.empty() && frac.empty()) return std::unexpected(ze5::QuoteBounded(s) + " is not a number");
  for (char c : digits)
    if (c < '0' || c > '9') return std::unexpected(ze5::QuoteBounded(s) + " is not a number");
  bool fractional = false;
  for (char c : frac) {
    if (c < '0' || c > '9') return std::unexpected(ze5::QuoteBounded(s) + " is not a number");
    if (c != '0') fractional = true;
  }
  if (fractional)
    return std::unexpected("the number " + NumberText(s) + " has a fractional part; a whole number is required");
  // Accumulate as a negative number, which also reaches INT64_MIN.
  std::int64_t acc = 0;
  for (char c : digits) {
    const int d = c - '0';
    // Tests before multiplying, since signed overflow is undefined. With acc at
    // -922337203685477580, a next digit 8 gives the limit (min + 8) / 10 = -922337203685477580 and
    // passes, landing exactly on INT64_MIN; a 9 gives the limit -922337203685477579 and is
    // refused.
    if (acc < (std::numeric_limits<std::int64_t>::min() + d) / 10)
      return std::unexpected("the number " + NumberText(s) + " is out of the range of a 64-bit integer");
    acc = acc * 10 - d;
  }
  // INT64_MIN has no positive counterpart, so "9223372036854775808" is refused here, while the
  // same digits with a minus are accepted.
  if (!neg) {
    if (acc == std::numeric_limits<std::int64_t>::min())
      return std::unexpected("the number " + NumberText(s) + " is out of the range of a 64-bit integer");
    acc = -acc;
  }
  return acc;
}

std::expected<std::int64_t, std::string> FromDouble(double d) {
  if (std::isnan(d)) return std::unexpected(std::string("NaN is not a number"));
  // Infinity equals its own trunc and goes on to the range test; 1.5 stops here and 3.0 passes.
  // Seventeen digits are enough to tell any two doubles apart in the message.
  if (std::trunc(d) != d && std::isfinite(d)) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", d);
    return std::unexpected("the number " + std::string(buf) + " has a fractional part; a whole number is required");
  }
  // 2^63 is exactly representable; every finite double below it and at or above -2^63 fits.
  if (!std::isfinite(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", d);
    return std::unexpected("the number " + std::string(buf) + " is out of the range of a 64-bit integer");
  }
  return static_cast<std::int64_t>(d);
}

Decoded DecodeAt(Reader& r, const Type& t, Where& path, int depth);

Decoded DecodeNumber(Reader& r, std::uint8_t tag, const Where& path) {
  std::uint64_t u = 0;
  auto need = [&](int bytes) { return r.BE(u, bytes); };
  // Tags below 0x80 and from 0xE0 up are the number themselves: 0x07 is 7, 0xFF is -1 and 0xE0 is
  // -32.
  if (tag < 0x80) return Value::Number(tag);
  if (tag >= 0xE0) return Value::Number(static_cast<std::int8_t>(tag));
  switch (tag) {
    case 0xCC: case 0xCD: case 0xCE: case 0xCF: {
      const int bytes = 1 << (tag - 0xCC);
      if (!need(bytes)) return Fail(path, kTruncated);
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return Fail(path, "the number " + std::to_string(u) + " is out of the range of a 64-bit integer");
      return Value::Number(static_cast<std::int64_t>(u));
    }
    case 0xD0: case 0xD1: case 0xD2: case 0xD3: {
      const int bytes = 1 << (tag - 0xD0);
      if (!need(bytes)) return Fail(path, kTruncated);
      // Sign-extend from the field's width.
      const int shift = 64 - 8 * bytes;
      // For the single byte 0xFE the shift is 56: the byte moves to the top, and the shift back
      // fills in its sign bit, giving -2 instead of 254.
      const auto n = static_cast<std::int64_t>(u << shift) >> shift;
      return Value::Number(n);
    }
    case 0xCA: {
      if (!need(4)) return Fail(path, kTruncated);
      float f;
      const auto bits = static_cast<std::uint32_t>(u);
      std::memcpy(&f, &bits, sizeof f);
      auto n = FromDouble(static_cast<double>(f));
      if (!n) return Fail(path, n.error());
      return Value::Number(*n);
    }
    case 0xCB: {
      if (!need(8)) return Fail(path, kTruncated);
      double d;
      std::memcpy(&d, &u, sizeof d);
      auto n = FromDouble(d);
      if (!n) return Fail(path, n.error());
      return Value::Number(*n);
    }
    default: break;
  }
  std::string_view s;
  bool ok = false;
  if (IsStr(tag) && ReadStrLike(r, tag, s, ok)) {
    if (!ok) return Fail(path, kTruncated);
    auto n = ParseDecimal(s);
    if (!n) return Fail(path, n.error());
    return Value::Number(*n);
  }
  return Fail(path, "a number is required");
}

Decoded DecodeDynamic(Reader& r, std::uint8_t tag, Where& path, int depth) {
  std::uint64_t n = 0;
  bool ok = false;
  // ok is false only when the header itself is cut off, so it picks the message: a tag of another
  // kind, or a count other than 2, leaves it true.
  if (!ReadArrayHeader(r, tag, n, ok) || !ok || n != 2)
    return Fail(path, ok ? "a dynamic value must be a [type, value] pair" : kTruncated);
  std::uint8_t ttag = 0;
  if (!r.Byte(ttag)) return Fail(path, kTruncated);
  std::string_view type_json;
  if (!ReadStrLike(r, ttag, type_json, ok)) return Fail(path, "a dynamic value's type must be bytes");
  if (!ok) return Fail(path, kTruncated);
  auto type = Type::FromJSON(type_json);
  if (!type) return Fail(path, "invalid dynamic type: " + type.error().text());
  // The type just read takes the place of the schema's. Each such wrapping counts against
  // kMaxDepth, but the path gets no step, since the pair is only an envelope around the value.
  return DecodeAt(r, *type, path, depth + 1);
}

Decoded DecodeAt(Reader& r, const Type& t, Where& path, int depth) {
  // The outermost value has depth 0, so 64 levels below it are read and the next is refused,
  // before the recursion can exhaust the stack.
  if (depth > kMaxDepth) return Fail(path, "value is nested too deeply");
  std::uint8_t tag = 0;
  if (!r.Byte(tag)) return Fail(path, kTruncated);
  if (tag == 0xC0) return Value::Null(t);
  {
    // Any extension is an unknown; refinements (type 12) are not kept: a plan may drop them.
    bool ok = false;
    if (SkipExt(r, tag, ok)) {
      if (!ok) return Fail(path, kTruncated);
      return Value::Unknown(t);
    }
  }
  switch (t.kind()) {
    case Kind::Dynamic: return DecodeDynamic(r, tag, path, depth);
    case Kind::String: {
      std::string_view s;
      bool ok = false;
      if (!IsStr(tag) || !ReadStrLike(r, tag, s, ok)) return Fail(path, "a string is required");
      if (!ok) return Fail(path, kTruncated);
      return Value::String(std::string(s));
    }
    case Kind::Number: return DecodeNumber(r, tag, path);
    case Kind::Bool:
      if (tag == 0xC2 || tag == 0xC3) return Value::Bool(tag == 0xC3);
      return Fail(path, "a bool is required");
    case Kind::List:
    case Kind::Set: {
      std::uint64_t n = 0;
      bool ok = false;
      if (!ReadArrayHeader(r, tag, n, ok)) return Fail(path, std::string("a ") + (t.kind() == Kind::List ? "list" : "set") + " is required");
      if (!ok) return Fail(path, kTruncated);
      // Every element takes at least one byte: a count beyond the input is a lie, not a reason
      // to reserve memory.
      if (n > r.Left()) return Fail(path, kTruncated);
      std::vector<Value> elems;
      elems.reserve(static_cast<std::size_t>(n));
      const bool list = t.kind() == Kind::List;
      for (std::uint64_t i = 0; i < n; ++i) {
        // Set elements have no position to name, so an error inside one is reported at the set. On
        // failure the step is not popped: the error has its path already and the decoding stops.
        if (list) path.Index(static_cast<std::int64_t>(i));
        auto e = DecodeAt(r, t.Elem(), path, depth + 1);
        if (!e) return e;
        if (list) path.Pop();
        elems.push_back(std::move(*e));
      }
      return Value::Collection(t, std::move(elems));
    }
    case Kind::Map:
    case Kind::Object: {
      std::uint64_t n = 0;
      bool ok = false;
      if (!ReadMapHeader(r, tag, n, ok)) return Fail(path, t.kind() == Kind::Map ? "a map is required" : "an object is required");
      if (!ok) return Fail(path, kTruncated);
      // A key and a value take at least one byte each, so 7 bytes left can hold at most 3 entries.
      if (n > r.Left() / 2) return Fail(path, kTruncated);
      const auto& attrs = t.Attributes();
      // With the count equal to the number of attributes, and unknown and repeated names refused
      // below, each attribute is set exactly once and no slot of `values` keeps its default.
      if (t.kind() == Kind::Object && n != attrs.size())
        return Fail(path, "an object with " + std::to_string(attrs.size()) + " attributes is required (got " + std::to_string(n) + ")");
      std::vector<std::string> keys;
      // An object's values start as full-size slots, because they are stored by attribute index; a
      // map's start empty and are appended in input order.
      std::vector<Value> values(t.kind() == Kind::Object ? attrs.size() : 0);
      if (t.kind() == Kind::Map) {
        keys.reserve(static_cast<std::size_t>(n));
        values.reserve(static_cast<std::size_t>(n));
      }
      // Which attributes came already; a bit mask covers every object of a real schema.
      std::uint64_t seen_mask = 0;
      // Only an object with more than 64 attributes allocates this. It is indexed by the
      // attribute's own number, so its first 64 entries go unused.
      std::vector<char> seen_more(values.size() > 64 ? values.size() : 0, 0);
      auto seen = [&](std::size_t i) -> bool {
        if (i < 64) {
          const bool was = (seen_mask >> i) & 1u;
          seen_mask |= std::uint64_t{1} << i;
          return was;
        }
        const bool was = seen_more[i] != 0;
        seen_more[i] = 1;
        return was;
      };
      for (std::uint64_t i = 0; i < n; ++i) {
        std::uint8_t ktag = 0;
        if (!r.Byte(ktag)) return Fail(path, kTruncated);
        std::string_view key;
        if (!ReadStrLike(r, ktag, key, ok)) return Fail(path, "map keys must be strings");
        if (!ok) return Fail(path, kTruncated);
        if (t.kind() == Kind::Map) {
          path.Key(key);
          auto e = DecodeAt(r, t.Elem(), path, depth + 1);
          if (!e) return e;
          path.Pop();
          keys.emplace_back(key);
          values.push_back(std::move(*e));
          continue;
        }
        // The host sorts keys as we do, so the i-th key is almost always the i-th attribute.
        std::optional<std::size_t> idx;
        if (i < attrs.size() && attrs[i].first == key) idx = static_cast<std::size_t>(i);
        else idx = t.AttributeIndex(key);
        if (!idx) return Fail(path, "unsupported attribute " + ze5::QuoteBounded(key));
        if (seen(*idx)) return Fail(path, "duplicate attribute " + ze5::QuoteBounded(key));
        path.Name(key);
        auto e = DecodeAt(r, attrs[*idx].second, path, depth + 1);
        if (!e) return e;
        path.Pop();
        values[*idx] = std::move(*e);
      }
      if (t.kind() == Kind::Map) return Value::MapOfSorted(t, std::move(keys), std::move(values));
      return Value::Object(t, std::move(values));
    }
    case Kind::Invalid: break;
  }
  return Fail(path, "no type to decode into");
}

}  // namespace

std::expected<Value, DecodeError> DecodeMsgpack(std::string_view bytes, const Type& t) {
  Reader r(bytes);
  Where where;
  auto v = DecodeAt(r, t, where, 0);
  // Only the outermost call can tell leftovers from data, since a nested value may be followed by
  // its siblings. The empty path stands for the whole value.
  if (v && !r.AtEnd()) return Fail(Path(), "unexpected bytes after the value");
  return v;
}

}  // namespace tf
