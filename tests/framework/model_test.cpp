/*
 * Moves C++ structs into and out of schema-typed values through State and Plan. Each model pairs
 * attribute names with member pointers in Fields(); Set goes from struct to value, Get from value
 * to struct, and a field that doesn't fit the schema is an error. Failures are collected in a
 * Diagnostics object passed by the caller, so the tests look at HasError() after the calls. The
 * schema is handed over by pointer, and each test declares it before the State or Plan that uses
 * it.
 */
#include <gtest/gtest.h>

#include "framework/data.h"

namespace {

using tf::Path;
using tf::Type;
using tf::Value;

// Element type of thingModel::rules. Tests fill it by position, direction first and port second,
// so reordering the members changes what those initializers mean.
struct ruleModel {
  tf::String direction;
  tf::Int64 port;
  static constexpr auto Fields() {
    return tf::Fields(tf::Field("direction", &ruleModel::direction), tf::Field("port", &ruleModel::port));
  }
};

struct monitorModel {
  tf::Bool enabled;
  tf::Int64 delay;
  static constexpr auto Fields() {
    return tf::Fields(tf::Field("enabled", &monitorModel::enabled), tf::Field("delay", &monitorModel::delay));
  }
};

// Mixes member kinds with different limits: a tf::String can carry null or unknown, a std::string
// needs a known value, tags stays a raw Value, and an empty optional stands for a null nested
// object. The names in Fields() must match the attributes of ThingSchema().
struct thingModel {
  tf::String id;
  std::string name;
  tf::Value tags;
  std::vector<ruleModel> rules;
  std::optional<monitorModel> monitor;
  std::map<std::string, std::vector<std::string>> addresses;
  static constexpr auto Fields() {
    return tf::Fields(tf::Field("id", &thingModel::id), tf::Field("name", &thingModel::name),
                      tf::Field("tags", &thingModel::tags), tf::Field("rules", &thingModel::rules),
                      tf::Field("monitor", &thingModel::monitor), tf::Field("addresses", &thingModel::addresses));
  }
};

// Keep names and types in step with thingModel::Fields(). The shapes need not be identical: rules
// is nested as a Set here while the model holds a vector, and monitor is a Single object held in
// an optional.
tf::Schema ThingSchema() {
  tf::Schema s;
  s.attributes = {
      {.name = "id", .type = Type::String(), .computed = true},
      {.name = "name", .type = Type::String(), .required = true},
      {.name = "tags", .type = Type::Set(Type::String()), .optional = true, .computed = true},
      {.name = "rules",
       .nesting = tf::Nesting::Set,
       .attributes = {{.name = "direction", .type = Type::String(), .required = true},
                      {.name = "port", .type = Type::Number(), .optional = true}},
       .optional = true},
      {.name = "monitor",
       .nesting = tf::Nesting::Single,
       .attributes = {{.name = "enabled", .type = Type::Bool(), .optional = true},
                      {.name = "delay", .type = Type::Number(), .optional = true}},
       .optional = true},
      {.name = "addresses", .type = Type::Map(Type::List(Type::String())), .computed = true},
  };
  return s;
}

TEST(Model, WritesAndReadsBackEveryFieldKind) {
  const tf::Schema schema = ThingSchema();
  thingModel m;
  m.id = tf::String::Unknown();
  m.name = "web";
  m.tags = Value::Set(Type::String(), {Value::String("a")});
  m.rules = {{tf::String("in"), tf::Int64(80)}, {tf::String("out"), tf::Int64::Null()}};
  m.monitor = monitorModel{tf::Bool(true), tf::Int64(5)};
  m.addresses = {{"net", {"10.0.0.1", "10.0.0.2"}}};

  // The state starts from a default-constructed Value, so the type checked after Set has to come
  // from the schema and not from the previous content.
  tf::State state(&schema, Value());
  tf::Diagnostics diags;
  state.Set(m, diags);
  ASSERT_FALSE(diags.HasError()) << diags.String();
  EXPECT_TRUE(state.Written());
  EXPECT_EQ(state.Raw().type(), schema.ValueType());
  EXPECT_TRUE(state.Raw().Attribute("id")->IsUnknown());
  EXPECT_EQ(state.Raw().Attribute("rules")->Length(), 2u);

  // Reading succeeds despite the unknown id because that member is a tf::String; an unknown name,
  // bound for a std::string, is an error in the next test.
  const thingModel back = state.Get<thingModel>(diags);
  ASSERT_FALSE(diags.HasError()) << diags.String();
  EXPECT_TRUE(back.id.IsUnknown());
  EXPECT_EQ(back.name, "web");
  EXPECT_EQ(back.tags, m.tags);
  ASSERT_EQ(back.rules.size(), 2u);
  // The schema makes rules a set, so these indices depend on it handing back "in" before "out",
  // which is also the order in which they were written.
  EXPECT_EQ(back.rules[0].direction.Get(), "in");
  EXPECT_TRUE(back.rules[1].port.IsNull());
  ASSERT_TRUE(back.monitor);
  EXPECT_EQ(back.monitor->delay.Get(), 5);
  EXPECT_EQ(back.addresses, m.addresses);

  // A null nested object comes back as nullopt, and is written as null again.
  thingModel none = back;
  none.monitor.reset();
  state.Set(none, diags);
  EXPECT_TRUE(state.Raw().Attribute("monitor")->IsNull());
}

TEST(Model, MismatchesAreDiagnosticsNotCrashes) {
  const tf::Schema schema = ThingSchema();
  struct typoModel {
    tf::String id, nme;
    static constexpr auto Fields() { return tf::Fields(tf::Field("id", &typoModel::id), tf::Field("nme", &typoModel::nme)); }
  };
  struct wrongKindModel {
    tf::Int64 id;
    static constexpr auto Fields() { return tf::Fields(tf::Field("id", &wrongKindModel::id)); }
  };
  // small and small_schema describe the same single attribute, one to type the values and one to
  // drive the states, so change them together.
  const Type small = Type::Object({{"id", Type::String()}});
  tf::Schema small_schema;
  small_schema.attributes = {{.name = "id", .type = Type::String(), .required = true}};

  {
    tf::Diagnostics d;
    tf::State s(&schema, Value::ObjectFrom(schema.ValueType(), {{"name", Value::String("x")}}));
    (void)s.Get<typoModel>(d);
    ASSERT_TRUE(d.HasError());
    EXPECT_NE(d[0].detail.find("fields without an attribute: nme"), std::string::npos) << d.String();
  }
  {
    tf::Diagnostics d;
    tf::State s(&small_schema, Value::ObjectFrom(small, {{"id", Value::String("x")}}));
    (void)s.Get<wrongKindModel>(d);
    ASSERT_TRUE(d.HasError());
    // The value is text but the member is an Int64. The path has to name the attribute, so that
    // the user can tell which one failed.
    EXPECT_EQ(d[0].path, Path::Root("id"));
  }
  {
    // An unknown cannot go into a known-only field.
    tf::Diagnostics d;
    tf::Plan p(&schema, Value::ObjectFrom(schema.ValueType(), {{"name", Value::Unknown(Type::String())}}));
    (void)p.Get<thingModel>(d);
    ASSERT_TRUE(d.HasError());
    EXPECT_EQ(d[0].path, Path::Root("name"));
  }
  {
    // A write that does not fit leaves the state as it was.
    tf::Diagnostics d;
    tf::State s(&small_schema, Value::Null(small));
    s.Set(wrongKindModel{tf::Int64(1)}, d);
    EXPECT_TRUE(d.HasError());
    // Written() turned true after the successful Set in the previous test, so false here shows
    // that a failed Set does not count as a write.
    EXPECT_FALSE(s.Written());
  }
}

TEST(Model, SetAttributeByPathAndRemove) {
  const tf::Schema schema = ThingSchema();
  // Starts from a null object, so the writes below must create the parents they need: the object
  // itself, then monitor, then the addresses map.
  tf::State s(&schema, Value::Null(schema.ValueType()));
  tf::Diagnostics d;
  s.SetAttribute(Path::Root("id"), tf::String("i-1"), d);
  s.SetAttribute(Path::Root("monitor").AtName("delay"), tf::Int64(9), d);
  s.SetAttribute(Path::Root("addresses").AtMapKey("lan"), std::vector<std::string>{"10.1.1.1"}, d);
  // One check covers the three writes above, since d gathers the errors of each.
  ASSERT_FALSE(d.HasError()) << d.String();
  EXPECT_EQ(*s.Raw().Attribute("id"), Value::String("i-1"));
  EXPECT_TRUE(s.Raw().Attribute("name")->IsNull());
  EXPECT_EQ(*s.Raw().Attribute("monitor")->Attribute("delay"), Value::Number(9));
  // Writing only delay creates monitor around it, and the sibling that was not written is null.
  EXPECT_TRUE(s.Raw().Attribute("monitor")->Attribute("enabled")->IsNull());
  EXPECT_EQ(s.AtPath(Path::Root("addresses").AtMapKey("lan")).Length(), 1u);

  tf::String id;
  s.GetAttribute(Path::Root("id"), id, d);
  EXPECT_EQ(id.Get(), "i-1");

  s.SetAttribute(Path::Root("nope"), tf::String("x"), d);
  EXPECT_TRUE(d.HasError());
  // d already holds the error from "nope", so a fresh object is needed to show that the type
  // mismatch fails by itself.
  tf::Diagnostics d2;
  s.SetAttribute(Path::Root("id"), tf::Int64(1), d2);
  EXPECT_TRUE(d2.HasError());
  EXPECT_EQ(*s.Raw().Attribute("id"), Value::String("i-1"));

  s.RemoveResource();
  EXPECT_TRUE(s.Raw().IsNull());
  // Removal leaves a null that still carries the schema's type, not an untyped value.
  EXPECT_EQ(s.Raw().type(), schema.ValueType());
}

}  // namespace
