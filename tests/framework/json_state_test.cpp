/*
 * Checks how JSON state text turns into typed values and back. The tests push text through
 * DecodeJSONState with kState as the target type, then compare the value, or the error's message
 * and path, with what they expect. Decoding follows the schema rather than the text, so stale and
 * absent attributes are covered as well as values that don't fit.
 */
#include <gtest/gtest.h>

#include "framework/json_state.h"

namespace {

using tf::Type;
using tf::Value;

const Type kRule = Type::Object({{"port", Type::Number()}, {"proto", Type::String()}});
const Type kState = Type::Object({{"id", Type::String()},
                                  {"size", Type::Number()},
                                  {"on", Type::Bool()},
                                  {"tags", Type::Set(Type::String())},
                                  {"rules", Type::List(kRule)},
                                  {"labels", Type::Map(Type::String())}});

TEST(JSONState, DecodesIntoTheCurrentSchema) {
  // Pretty-printed over several lines, as the host sends it; "gone" is no longer in the schema
  // and "labels" is new.
  const char* raw = R"({
    "id": "i-1",
    "size": 3.0,
    "on": true,
    "tags": ["b", "a"],
    "rules": [{"port": 80, "proto": "tcp", "old": 1}],
    "gone": {"deep": [1, 2]}
  })";
  auto v = tf::DecodeJSONState(raw, kState);
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ(*v->Attribute("id"), Value::String("i-1"));
  // 3.0 has a zero fraction, so it decodes to the integer 3, while the 1.5 in the refusal cases
  // does not pass.
  EXPECT_EQ(*v->Attribute("size"), Value::Number(3));
  EXPECT_EQ(*v->Attribute("tags"), Value::Set(Type::String(), {Value::String("a"), Value::String("b")}));
  // The "old" key inside the rule must be dropped as well: kRule has no such attribute, at
  // whatever depth the key appears.
  EXPECT_EQ(*v->Attribute("rules"),
            Value::List(kRule, {Value::ObjectFrom(kRule, {{"port", Value::Number(80)}, {"proto", Value::String("tcp")}})}));
  EXPECT_EQ(*v->Attribute("labels"), Value::Null(Type::Map(Type::String())));
}

TEST(JSONState, RoundTripsThroughItsOwnEncoding) {
  // on, tags and the rule's proto are left out here and so are null; they must come back as nulls
  // for the final equality to hold.
  const Value v = Value::ObjectFrom(
      kState, {{"id", Value::String("x")},
               {"size", Value::Number(-9)},
               {"labels", Value::Map(Type::String(), {{"k", Value::String("v")}})},
               {"rules", Value::List(kRule, {Value::ObjectFrom(kRule, {{"port", Value::Number(1)}})})}});
  auto back = tf::DecodeJSONState(tf::EncodeJSONState(v, kState), kState);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, v);
}

TEST(JSONState, RefusesWhatDoesNotFit) {
  struct Case {
    const char* name;
    const char* json;
    const char* message_part;
    // Expected location in Path's text form, empty when the document as a whole is refused.
    const char* path;
  };
  // 18446744073709551615 is 2^64-1: it fits an unsigned 64-bit integer but exceeds the int64
  // maximum of 9223372036854775807, so it must be refused rather than wrapped.
  const Case cases[] = {
      {"not JSON", "{\"id\": ", "not valid JSON", ""},
      {"not an object", "[1]", "object is required", ""},
      {"fraction", R"({"size": 1.5})", "fractional", "size"},
      {"beyond int64", R"({"size": 1e30})", "out of the range", "size"},
      {"uint64 beyond int64", R"({"size": 18446744073709551615})", "out of the range", "size"},
      {"wrong type in a list", R"({"rules": [{"port": "x"}]})", "not a whole", "rules[0].port"},
      {"string for a set", R"({"tags": "a"})", "set is required", "tags"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = tf::DecodeJSONState(c.json, kState);
    ASSERT_FALSE(v);
    EXPECT_NE(v.error().message.find(c.message_part), std::string::npos) << v.error().message;
    EXPECT_EQ(v.error().path.String(), c.path);
  }
}

}  // namespace
