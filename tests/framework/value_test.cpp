/*
 * Pins how tf::Value tells null, unknown and known apart, how its collections compare and look up
 * entries, and how tf::Type is written to and read from JSON. Values are built with the static
 * factories and checked through == and the accessors. The tests share no state and can run in any
 * order.
 */
#include <gtest/gtest.h>

#include "framework/value.h"

namespace {

using tf::Type;
using tf::Value;

TEST(Value, NullUnknownAndKnownDiffer) {
  const Value vals[] = {Value::Null(Type::String()), Value::Unknown(Type::String()), Value::String("")};
  // Comparing all nine ordered pairs checks equality in both directions, and that an empty string
  // is not null.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(vals[i] == vals[j], i == j) << i << " vs " << j;
  EXPECT_EQ(Value::Unknown(Type::Number()), Value::Unknown(Type::Number()));
  // A null carries its type, so nulls of different types are not equal.
  EXPECT_FALSE(Value::Null(Type::String()) == Value::Null(Type::Number()));
}

TEST(Value, SetEqualityIgnoresOrderAndCollapsesDuplicates) {
  const Value a = Value::Set(Type::String(), {Value::String("b"), Value::String("a"), Value::String("b")});
  const Value b = Value::Set(Type::String(), {Value::String("a"), Value::String("b")});
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.Length(), 2u);
  EXPECT_FALSE(a == Value::Set(Type::String(), {Value::String("a")}));
  // Two unknown elements may still turn out different, so both stay.
  const Value u = Value::Set(Type::String(), {Value::Unknown(Type::String()), Value::Unknown(Type::String())});
  EXPECT_EQ(u.Length(), 2u);
}

TEST(Value, ObjectsAndMaps) {
  const Type obj = Type::Object({{"b", Type::Number()}, {"a", Type::String()}});
  // The omitted "a" becomes a null of its declared type, while "c", which the type lacks, gives a
  // null pointer.
  const Value o = Value::ObjectFrom(obj, {{"b", Value::Number(1)}});
  ASSERT_NE(o.Attribute("a"), nullptr);
  EXPECT_TRUE(o.Attribute("a")->IsNull());
  EXPECT_EQ(o.Attribute("a")->type(), Type::String());
  EXPECT_EQ(*o.Attribute("b"), Value::Number(1));
  EXPECT_EQ(o.Attribute("c"), nullptr);

  // A repeated key keeps its last value: "z" is given 1 and then 3, and reads back as 3. Keys come
  // back sorted, not in insertion order.
  const Value m = Value::Map(Type::Number(), {{"z", Value::Number(1)}, {"a", Value::Number(2)}, {"z", Value::Number(3)}});
  EXPECT_EQ(m.Keys(), (std::vector<std::string>{"a", "z"}));
  EXPECT_EQ(*m.MapEntry("z"), Value::Number(3));
}

TEST(Value, UnknownsToNullReachesNestedValues) {
  const Type obj = Type::Object({{"id", Type::String()}, {"tags", Type::List(Type::String())}});
  const Value v = Value::ObjectFrom(
      obj, {{"id", Value::Unknown(Type::String())}, {"tags", Value::List(Type::String(), {Value::Unknown(Type::String())})}});
  EXPECT_FALSE(v.IsWhollyKnown());
  const Value n = v.UnknownsToNull();
  // Null counts as known, which is why replacing the unknowns is enough here.
  EXPECT_TRUE(n.IsWhollyKnown());
  EXPECT_TRUE(n.Attribute("id")->IsNull());
  EXPECT_TRUE(n.Attribute("tags")->Elements()[0].IsNull());
}

TEST(Type, JSONRoundTrip) {
  const Type t = Type::Object({{"a", Type::List(Type::Number())},
                               {"b", Type::Map(Type::Set(Type::Bool()))},
                               {"c", Type::Dynamic()}});
  EXPECT_EQ(t.JSON(), R"(["object",{"a":["list","number"],"b":["map",["set","bool"]],"c":"dynamic"}])");
  auto back = Type::FromJSON(t.JSON());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, t);
  // Text that is not JSON and valid JSON that names no supported type must both give an empty
  // result. A list without its element type is among them.
  for (const char* bad : {"", "\"tuple\"", "[\"tuple\",[\"string\"]]", "[\"list\"]", "{}", "[1,2]"})
    EXPECT_FALSE(Type::FromJSON(bad)) << bad;
}

}  // namespace
