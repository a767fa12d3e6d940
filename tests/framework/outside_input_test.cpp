// What the host or an old state sends, at sizes no schema needs: deep nesting, megabyte keys,
// numbers and type names. Each is refused with a short message (its text quoted by a bounded
// prefix), never by exhausting the stack.
#include <gtest/gtest.h>

#include <string>

#include "framework/json_state.h"
#include "framework/msgpack.h"

namespace {

using tf::Type;

constexpr std::size_t kBig = 10 * 1024 * 1024;

// A msgpack str header and body.
std::string Str(const std::string& s) {
  std::string out{static_cast<char>(0xDB)};
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((s.size() >> (8 * i)) & 0xFF));
  return out + s;
}
std::string Bin(const std::string& s) {
  std::string out{static_cast<char>(0xC6)};
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((s.size() >> (8 * i)) & 0xFF));
  return out + s;
}
std::string Nested(const char* open, const char* inner, const char* close, int depth) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += open;
  out += inner;
  for (int i = 0; i < depth; ++i) out += close;
  return out;
}

TEST(OutsideInput, DeepOrHugeInputsAreRefusedBriefly) {
  const Type obj = Type::Object({{"a", Type::String()}, {"n", Type::Number()}, {"d", Type::Dynamic()}});
  const std::string huge_key(kBig, 'k'), huge_digits(kBig, '9');
  // A dynamic value whose value is again a dynamic value, 100k times over.
  std::string nested_dynamic;
  for (int i = 0; i < 100000; ++i) nested_dynamic += "\x92" + Bin("\"dynamic\"");
  nested_dynamic += "\xC0";
  struct Case {
    const char* name;
    std::string input;
    bool json;           // a JSON state, else msgpack
    const char* reason;  // what the message says
  };
  const Case cases[] = {
      {"msgpack: an unknown megabyte attribute name", "\x83" + Str(huge_key) + "\xC0" + Str("n") + "\xC0" + Str("d") + "\xC0",
       false, "unsupported attribute \"kkkk"},
      {"msgpack: a number of ten million digits", "\x83\xA1" "a\xC0\xA1n" + Str(huge_digits) + "\xA1" "d\xC0", false,
       "out of the range of a 64-bit integer"},
      {"msgpack: a fractional number of ten million digits", "\x83\xA1" "a\xC0\xA1n" + Str("1." + huge_digits) + "\xA1" "d\xC0",
       false, "has a fractional part"},
      {"msgpack: dynamic values nested 100k deep", "\x83\xA1" "a\xC0\xA1n\xC0\xA1" "d" + nested_dynamic, false,
       "nested too deeply"},
      {"msgpack: a type name of ten megabytes", "\x83\xA1" "a\xC0\xA1n\xC0\xA1" "d\x92" + Bin("\"" + huge_key + "\"") + "\xC0",
       false, "unsupported type \"kkkk"},
      {"JSON: a dynamic value's type nested 100k deep",
       R"({"d": {"type": )" + Nested("[\"list\",", "\"string\"", "]", 100000) + R"(, "value": null}})", true,
       "nested too deeply"},
      {"JSON: a value nested 100k deep", R"({"a": )" + Nested("[", "1", "]", 100000) + "}", true, "a string is required"},
      {"JSON: a number text of ten million digits", R"({"n": ")" + huge_digits + "\"}", true,
       "is not a whole 64-bit number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = c.json ? tf::DecodeJSONState(c.input, obj) : tf::DecodeMsgpack(c.input, obj);
    ASSERT_FALSE(v);
    EXPECT_NE(v.error().message.find(c.reason), std::string::npos) << v.error().message.substr(0, 300);
    EXPECT_LT(v.error().message.size() + v.error().path.String().size(), 1024u) << v.error().message.substr(0, 300);
  }
}

// A map key is part of a path, and a path is part of many messages.
TEST(OutsideInput, AMegabyteMapKeyIsNamedByItsPrefix) {
  const std::string key(kBig, 'k');
  const std::string s = tf::Path::Root("tags").AtMapKey(key).String();
  EXPECT_LT(s.size(), 1024u);
  EXPECT_EQ(s.substr(0, 11), "tags[\"kkkkk");
  EXPECT_NE(s.find("\"... (" + std::to_string(kBig) + " bytes in all)]"), std::string::npos) << s.substr(s.size() - 64);
  EXPECT_EQ(tf::Path::Root("tags").AtMapKey("web").String(), "tags[\"web\"]");
}

}  // namespace
