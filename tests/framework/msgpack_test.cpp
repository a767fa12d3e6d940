/*
 * Pins down the MessagePack form of typed values in both directions. One table sends values
 * through EncodeMsgpack and DecodeMsgpack and expects them back unchanged; others fix exact bytes,
 * accept the several encodings a host may send, and require a message and path for input that is
 * refused. The type is passed to both calls, since the bytes alone don't tell a set from a list or
 * an object from a map. The last tests cut, alter and deeply nest input to show that decoding ends
 * in an error or a value, never a crash.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "framework/msgpack.h"

namespace {

using tf::Type;
using tf::Value;

// Turns pairs of hex digits into raw bytes. Spaces may stand between pairs but not inside one, and
// the digits need to come in twos, because the loop stops when fewer than two characters remain.
std::string Hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    // Stepping back one before the loop adds two moves on by a single character. In "a2 2d31" the
    // space at index 2 sets i to 1, and the next pair is read from index 3. A leading space works
    // too, as the unsigned index wraps and comes back to 1.
    if (hex[i] == ' ') {
      --i;
      continue;
    }
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Prefixes s with the bin 8 header, whose length is a single byte, so s must not exceed 255 bytes.
std::string Bin(const std::string& s) { return std::string{'\xc4', static_cast<char>(s.size())} + s; }

// "on" is listed last here but sorts before "port" and "proto", which lets the encoding test tell
// sorted keys from declaration order.
const Type kRule = Type::Object({{"port", Type::Number()}, {"proto", Type::String()}, {"on", Type::Bool()}});

struct RoundTrip {
  const char* name;
  Type type;
  Value value;
};

// Values on both sides of the format limits. The string of 70000 - 4535 = 65465 bytes still fits a
// 16-bit length, while 70000 needs a 32-bit one, as does the count of the long list. The integer
// cases are named after the native format their size would need, yet the encoder writes numbers as
// decimal text, so here they test that text; the native formats are decoded from fixed bytes in
// DecodesTheHostsEncodings.
std::vector<RoundTrip> RoundTrips() {
  const Type s = Type::String(), n = Type::Number(), b = Type::Bool();
  return {
      {"string", s, Value::String("hello")},
      {"empty string", s, Value::String("")},
      {"str8", s, Value::String(std::string(200, 'x'))},
      {"str16", s, Value::String(std::string(70000 - 4535, 'y'))},
      {"str32", s, Value::String(std::string(70000, 'z'))},
      {"utf-8", s, Value::String("grüße ✓")},
      {"zero", n, Value::Number(0)},
      {"fixint max", n, Value::Number(127)},
      {"uint8", n, Value::Number(128)},
      {"uint16", n, Value::Number(65535)},
      {"uint32", n, Value::Number(4294967296 - 1)},
      {"uint64", n, Value::Number(4294967296)},
      {"int64 max", n, Value::Number(std::numeric_limits<std::int64_t>::max())},
      {"negative fixint", n, Value::Number(-32)},
      {"int8", n, Value::Number(-33)},
      {"int16", n, Value::Number(-129)},
      {"int32", n, Value::Number(-32769)},
      {"int64 min", n, Value::Number(std::numeric_limits<std::int64_t>::min())},
      {"true", b, Value::Bool(true)},
      {"false", b, Value::Bool(false)},
      {"null string", s, Value::Null(s)},
      {"unknown number", n, Value::Unknown(n)},
      {"list with null and unknown", Type::List(s),
       Value::List(s, {Value::String("a"), Value::Null(s), Value::Unknown(s)})},
      {"empty list", Type::List(n), Value::List(n, {})},
      {"long list", Type::List(n), Value::List(n, std::vector<Value>(70000, Value::Number(7)))},
      {"set", Type::Set(s), Value::Set(s, {Value::String("b"), Value::String("a")})},
      {"map", Type::Map(n), Value::Map(n, {{"x", Value::Number(1)}, {"y", Value::Unknown(n)}})},
      {"object with nested unknown", kRule,
       Value::ObjectFrom(kRule, {{"port", Value::Unknown(n)}, {"proto", Value::String("tcp")}})},
      {"set of objects", Type::Set(kRule),
       Value::Set(kRule, {Value::ObjectFrom(kRule, {{"port", Value::Number(80)}}),
                          Value::ObjectFrom(kRule, {{"port", Value::Number(443)}, {"on", Value::Bool(true)}})})},
      {"map of lists", Type::Map(Type::List(s)),
       Value::Map(Type::List(s), {{"net", Value::List(s, {Value::String("10.0.0.1")})}})},
      {"unknown object", kRule, Value::Unknown(kRule)},
      {"dynamic string", Type::Dynamic(), Value::String("dyn")},
      {"dynamic list", Type::Dynamic(), Value::List(n, {Value::Number(1)})},
      {"null dynamic", Type::Dynamic(), Value::Null(Type::Dynamic())},
  };
}

TEST(Msgpack, RoundTripsEveryKind) {
  for (const RoundTrip& c : RoundTrips()) {
    SCOPED_TRACE(c.name);
    const std::string bytes = tf::EncodeMsgpack(c.value, c.type);
    auto back = tf::DecodeMsgpack(bytes, c.type);
    ASSERT_TRUE(back) << back.error().message;
    // For the dynamic cases this also proves that the concrete type travels with the value: c.type
    // says only Dynamic, yet a string or a list of numbers has to come back.
    EXPECT_EQ(*back, c.value);
  }
}

// Compares exact bytes, because a round trip would still pass if encoder and decoder changed
// together in the same wrong way.
TEST(Msgpack, EncodesAsTheHostDoes) {
  // An unknown is an extension value with a one-byte payload, which keeps it distinct from null, a
  // plain c0.
  EXPECT_EQ(tf::EncodeMsgpack(Value::Unknown(Type::String()), Type::String()), Hex("d40000"));
  EXPECT_EQ(tf::EncodeMsgpack(Value::Null(Type::String()), Type::String()), Hex("c0"));
  // Numbers as decimal text (the form the host's state file gives them), whatever their size.
  EXPECT_EQ(tf::EncodeMsgpack(Value::Number(-1), Type::Number()), Hex("a2 2d31"));
  // a3 announces a string of three bytes, and 33 30 30 are the digits of "300".
  EXPECT_EQ(tf::EncodeMsgpack(Value::Number(300), Type::Number()), Hex("a3 333030"));
  // The sign and 19 digits make 20 bytes, hence the header b4. The value has no positive int64
  // counterpart, so formatting it by negating first would overflow.
  EXPECT_EQ(tf::EncodeMsgpack(Value::Number(std::numeric_limits<std::int64_t>::min()), Type::Number()),
            Hex("b4") + "-9223372036854775808");
  // Objects: every attribute, keys sorted.
  EXPECT_EQ(tf::EncodeMsgpack(Value::ObjectFrom(kRule, {{"port", Value::Number(1)}}), kRule),
            Hex("83 a26f6e c0 a4706f7274 a131 a570726f746f c0"));
  // Dynamic: [type JSON as bin, value].
  EXPECT_EQ(tf::EncodeMsgpack(Value::Bool(true), Type::Dynamic()), Hex("92 c406 22626f6f6c22 c3"));
}

// The bytes are a std::string rather than a C string because encodings contain zero bytes, which
// would end a C string early.
struct HostCase {
  const char* name;
  Type type;
  std::string bytes;
  Value want;
};

TEST(Msgpack, DecodesTheHostsEncodings) {
  const Type n = Type::Number(), s = Type::String();
  const Type obj = Type::Object({{"a", n}, {"b", Type::List(s)}});
  // Integers may arrive in any width, as floats or as text, provided the value is whole: "1.000"
  // gives 1. An extension value is unknown whatever its type number or payload, so the refined
  // form with type 12 loses its details and equals the plain one. A dynamic value comes as a
  // [type, value] pair, with the type's JSON as bin or str, but a bare extension stands for an
  // unknown of Dynamic type. Object keys need not be sorted on input, unlike on output.
  const HostCase cases[] = {
      {"positive fixint", n, Hex("05"), Value::Number(5)},
      {"negative fixint", n, Hex("e0"), Value::Number(-32)},
      {"uint8", n, Hex("ccff"), Value::Number(255)},
      {"uint64 small", n, Hex("cf0000000000000007"), Value::Number(7)},
      {"int8", n, Hex("d080"), Value::Number(-128)},
      {"int16", n, Hex("d1ff00"), Value::Number(-256)},
      {"int32", n, Hex("d2ffffffff"), Value::Number(-1)},
      {"int64", n, Hex("d3fffffffffffffffe"), Value::Number(-2)},
      {"float64 whole", n, Hex("cb4008000000000000"), Value::Number(3)},
      {"float32 whole", n, Hex("ca41200000"), Value::Number(10)},
      {"float64 2^62", n, Hex("cb43d0000000000000"), Value::Number(std::int64_t{1} << 62)},
      {"decimal text", n, Hex("a23432"), Value::Number(42)},
      {"decimal text with zero fraction", n, Hex("a5312e303030"), Value::Number(1)},
      {"big decimal text in range", n, Hex("b3") + "9223372036854775807", Value::Number(std::numeric_limits<std::int64_t>::max())},
      {"negative decimal text at min", n, Hex("b4") + "-9223372036854775808", Value::Number(std::numeric_limits<std::int64_t>::min())},
      {"unrefined unknown", s, Hex("d40000"), Value::Unknown(s)},
      {"refined unknown (ext 12, not null, prefix)", s, Hex("c7060c") + Hex("8201c302a178"), Value::Unknown(s)},
      {"unknown with another ext type", n, Hex("d50100ff"), Value::Unknown(n)},
      {"unknown in an object attribute", obj, Hex("82 a161 d40000 a162 91 a178"),
       Value::ObjectFrom(obj, {{"a", Value::Unknown(n)}, {"b", Value::List(s, {Value::String("x")})}})},
      {"unknown list element", obj, Hex("82 a161 01 a162 92 d40000 a179"),
       Value::ObjectFrom(obj, {{"a", Value::Number(1)},
                               {"b", Value::List(s, {Value::Unknown(s), Value::String("y")})}})},
      {"keys in any order", obj, Hex("82 a162 90 a161 02"),
       Value::ObjectFrom(obj, {{"a", Value::Number(2)}, {"b", Value::List(s, {})}})},
      {"dynamic number", Type::Dynamic(), Hex("92 c408 226e756d62657222 07"), Value::Number(7)},
      {"dynamic with str type", Type::Dynamic(), Hex("92 a8 22737472696e6722 a168"), Value::String("h")},
      {"dynamic unknown", Type::Dynamic(), Hex("d40000"), Value::Unknown(Type::Dynamic())},
      {"dynamic object", Type::Dynamic(), Hex("92") + Bin(R"(["object",{"x":"string"}])") + Hex("81 a178 a179"),
       Value::ObjectFrom(Type::Object({{"x", s}}), {{"x", Value::String("y")}})},
  };
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = tf::DecodeMsgpack(c.bytes, c.type);
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(*v, c.want);
  }
}

struct BadCase {
  const char* name;
  Type type;
  std::string bytes;
  // Only a fragment is matched, so the rest of the wording can change without breaking the table.
  const char* message_part;
  // Where decoding failed, counted from the value passed in: "a" for an attribute, "[1]" for the
  // second list element, empty for the value itself.
  std::string path;
};

TEST(Msgpack, RefusesBadInputWithAMessage) {
  const Type n = Type::Number(), s = Type::String();
  const Type obj = Type::Object({{"a", n}, {"b", s}});
  // The range cases sit right at the limit: the float cb43e0... is 2^63, one more than the int64
  // maximum, and so is the text 9223372036854775808. The objects with an unknown or a duplicate
  // key have two entries, the number expected, so counting entries would not catch them. The array
  // header ddffffffff promises 4294967295 elements with one byte behind it; such a count must be
  // refused rather than trusted for an allocation. In "0102" the 01 is already a complete number,
  // and the 02 left over is the error.
  const BadCase cases[] = {
      {"fraction as float", n, Hex("cb3ff8000000000000"), "fractional", ""},
      {"fraction as text", n, Hex("a3312e35"), "fractional", ""},
      {"uint64 beyond int64", n, Hex("cfffffffffffffffff"), "out of the range", ""},
      {"float beyond int64", n, Hex("cb43e0000000000000"), "out of the range", ""},
      {"infinity", n, Hex("cb7ff0000000000000"), "out of the range", ""},
      {"text beyond int64", n, Hex("b3") + "9223372036854775808", "out of the range", ""},
      {"huge text number", n, Hex("be") + "123456789012345678901234567890", "out of the range", ""},
      {"not a number", n, Hex("a3616263"), "not a number", ""},
      {"bool for a number", n, Hex("c3"), "number is required", ""},
      {"number for a string", s, Hex("01"), "string is required", ""},
      {"bin for a string", s, Hex("c40161"), "string is required", ""},
      {"string for a bool", Type::Bool(), Hex("a474727565"), "bool is required", ""},
      {"missing attribute", obj, Hex("81 a161 01"), "an object with 2 attributes", ""},
      {"unknown attribute", obj, Hex("82 a161 01 a17a c0"), "unsupported attribute \"z\"", ""},
      {"duplicate attribute", obj, Hex("82 a161 01 a161 02"), "duplicate attribute", ""},
      {"wrong type inside", obj, Hex("82 a161 a178 a162 c0"), "not a number", "a"},
      {"nested fraction", Type::List(n), Hex("92 01 cb3ff8000000000000"), "fractional", "[1]"},
      {"truncated string", s, Hex("a5616263"), "ends early", ""},
      {"truncated array", Type::List(n), Hex("93 01 02"), "ends early", ""},
      {"array count beyond input", Type::List(n), Hex("ddffffffff 01"), "ends early", ""},
      {"map count beyond input", Type::Map(n), Hex("dfffffffff"), "ends early", ""},
      {"trailing bytes", n, Hex("0102"), "unexpected bytes", ""},
      {"empty input", n, "", "ends early", ""},
      {"truncated ext", s, Hex("c7050c82"), "ends early", ""},
      {"dynamic with bad type", Type::Dynamic(), Hex("92 c405 226d6f6f22 01"), "invalid dynamic type", ""},
      {"dynamic not a pair", Type::Dynamic(), Hex("93 c0 c0 c0"), "[type, value] pair", ""},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = tf::DecodeMsgpack(c.bytes, c.type);
    ASSERT_FALSE(v);
    EXPECT_NE(v.error().message.find(c.message_part), std::string::npos) << v.error().message;
    EXPECT_EQ(v.error().path.String(), c.path);
  }
}

TEST(Msgpack, EveryTruncationIsAnErrorNotACrash) {
  // Combines a set of objects, a map and a dynamic value, so the cuts fall inside many kinds of
  // header and payload. The 300-byte string exceeds the 255 that a one-byte length can express,
  // which adds a cut inside a two-byte length.
  const Type t = Type::Object({{"rules", Type::Set(kRule)}, {"m", Type::Map(Type::String())}, {"d", Type::Dynamic()}});
  const Value v = Value::ObjectFrom(
      t, {{"rules", Value::Set(kRule, {Value::ObjectFrom(kRule, {{"port", Value::Number(70000)}, {"proto", Value::String("udp")}})})},
          {"m", Value::Map(Type::String(), {{"k", Value::String(std::string(300, 'v'))}})},
          {"d", Value::List(Type::Number(), {Value::Number(-5)})}});
  const std::string bytes = tf::EncodeMsgpack(v, t);
  // cut stops short of bytes.size(), because the full input is valid. The empty prefix at cut 0
  // has to fail as well.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) EXPECT_FALSE(tf::DecodeMsgpack(bytes.substr(0, cut), t)) << cut;
  // Flipping each byte must never crash either (most flips are errors, some decode fine).
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::string b = bytes;
    // XOR with a nonzero mask changes the byte for certain, whatever it was. The result is
    // dropped, since the damaged input may still be valid; getting through the loop is the check.
    b[i] = static_cast<char>(b[i] ^ 0xA5);
    (void)tf::DecodeMsgpack(b, t);
  }
}

// A dynamic value brings its own type description, so the input decides how deep the type nests.
// Decoding has to stop at a limit instead of following 200 levels.
TEST(Msgpack, DeeplyNestedDynamicTypesAreRefused) {
  std::string type_json;
  for (int i = 0; i < 200; ++i) type_json += "[\"list\",";
  type_json += "\"string\"";
  for (int i = 0; i < 200; ++i) type_json += "]";
  // The type text is 200 * 8 + 8 + 200 = 1808 bytes, too long for the one-byte length that Bin
  // writes. c5 takes two length bytes, high one first: 1808 >> 8 is 7 and 1808 & 0xFF is 16.
  std::string bytes = Hex("92 c5") + std::string{static_cast<char>(type_json.size() >> 8), static_cast<char>(type_json.size() & 0xFF)} +
                      type_json + Hex("c0");
  auto v = tf::DecodeMsgpack(bytes, Type::Dynamic());
  ASSERT_FALSE(v);
  // The value after the type is a plain null, so the message has to come from the type's depth and
  // not from a value that doesn't fit.
  EXPECT_NE(v.error().message.find("nested too deeply"), std::string::npos) << v.error().message;
}

}  // namespace
