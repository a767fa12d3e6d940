// The checks that refuse only what the platform refuses: a range named by a network address,
// an address beside ranges, a rule over one element, an upper bound; a check at plan that judges
// only a value new to the object; a change refused only when the object is not replaced.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/engine/interruption.h"
#include "framework/engine/planning.h"
#include "framework/plan_modifier.h"
#include "framework/validator.h"

namespace {

using tf::Path;
using tf::Value;

std::string Refusal(const tf::Validator& v, const Value& value, const Value& object = Value()) {
  tf::Diagnostics d;
  const Path path = Path::Root("a");
  v.Validate(tf::ValidateRequest{path, value, object, object}, d);
  return d.Empty() ? "" : d[0].detail;
}

TEST(PlanChecks, RangesAddressesAndBounds) {
  struct Row {
    std::shared_ptr<const tf::Validator> check;
    Value value;
    std::string refusal;  // "" when it passes
  };
  const std::vector<Row> rows = {
      {tf::NoHostBits(), Value::String("10.0.2.0/24"), ""},
      {tf::NoHostBits(), Value::String("10.0.2.5/24"),
       "Attribute a must name a network, with no bit set beyond the prefix length (the network of this range is "
       "\"10.0.2.0/24\"), got: \"10.0.2.5/24\""},
      {tf::NoHostBits(), Value::String("10.0.2.5/32"), ""},
      {tf::NoHostBits(), Value::String("10.0.2.5/0"), "(the network of this range is \"0.0.0.0/0\")"},
      {tf::NoHostBits(), Value::String("fd00::1/64"), "(the network of this range is \"fd00::/64\")"},
      {tf::NoHostBits(), Value::String("no range"), ""},  // CIDR's to refuse
      {tf::AddressOrCIDR(), Value::String("192.0.2.7"), ""},
      {tf::AddressOrCIDR(), Value::String("2001:db8::7"), ""},
      {tf::AddressOrCIDR(), Value::String("10.0.0.0/8"), ""},
      {tf::AddressOrCIDR(), Value::String(""), ""},
      {tf::AddressOrCIDR(), Value::String("10.0.0.0/33"),
       "Attribute a must be an IP address or an address range in CIDR form (address/prefix length), got: "
       "\"10.0.0.0/33\""},
      {tf::AddressOrCIDR(), Value::String("192.0.2.300"), "got: \"192.0.2.300\""},
      {tf::AtMost(2147483647), Value::Number(2147483647), ""},
      {tf::AtMost(2147483647), Value::Number(2147483648), "Attribute a value must be at most 2147483647, got: 2147483648"},
      {tf::AtMost(10), Value::Unknown(tf::Type::Number()), ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.value.IsKnown() && r.value.type().kind() == tf::Kind::String ? r.value.AsString() : "number");
    const std::string got = Refusal(*r.check, r.value);
    if (r.refusal.empty()) {
      EXPECT_EQ(got, "");
    } else {
      EXPECT_NE(got.find(r.refusal), std::string::npos) << got;
    }
  }
}

TEST(PlanChecks, AnObjectRuleSeesTheElementAndNeverAnUnknownOne) {
  const auto rule = tf::ObjectRule("Bad pair", [](const Value& o) {
    return o.Attribute("x") && o.Attribute("x")->IsKnown() ? "x is " + std::to_string(o.Attribute("x")->AsNumber()) : "";
  });
  const tf::Type t = tf::Type::Object({{"x", tf::Type::Number()}});
  EXPECT_EQ(Refusal(*rule, Value(), Value::ObjectFrom(t, {{"x", Value::Number(3)}})), "x is 3");
  EXPECT_EQ(Refusal(*rule, Value(), Value::Unknown(t)), "");
  EXPECT_EQ(Refusal(*rule, Value(), Value::Null(t)), "");
}

// A check at plan judges a value that is new to the object only: the prior state's value (the
// platform took it) passes, and so does a value still unknown.
TEST(PlanChecks, ACheckAtPlanJudgesOnlyANewValue) {
  const auto check = tf::CheckNewValue(tf::OneOf({"tcp"}));
  struct Row {
    const char* name;
    bool creating, prior_exists;
    Value state, plan;
    bool refused;
  };
  const Value tcp = Value::String("tcp"), upper = Value::String("TCP");
  const std::vector<Row> rows = {
      {"a create", true, false, Value(), upper, true},
      {"an element the prior state lacks", false, false, Value(), upper, true},
      {"a value changed to", false, true, tcp, upper, true},
      {"the value the state holds", false, true, upper, upper, false},
      {"a valid new value", true, false, Value(), tcp, false},
      {"unknown", true, false, Value(), Value::Unknown(tf::Type::String()), false},
      {"null", false, true, upper, Value::Null(tf::Type::String()), false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const Value none;
    tf::PlanModifyRequest req{Path::Root("protocol"), r.plan, r.plan, r.state, r.creating, false, r.prior_exists, &none};
    tf::PlanModifyResponse resp{r.plan, false, {}, {}};
    check->Modify(req, resp);
    EXPECT_EQ(resp.diags.HasError(), r.refused) << resp.diags.String();
    EXPECT_EQ(resp.plan, r.plan);
  }
}

// A change refused on an existing object fails the plan only when nothing replaces the object.
TEST(PlanChecks, ARefusedChangeDoesNotStopAReplacement) {
  tf::Schema schema;
  schema.attributes = {
      {.name = "name", .type = tf::Type::String(), .required = true, .plan_modifiers = {tf::RequiresReplace()}},
      {.name = "size", .type = tf::Type::Number(), .required = true,
       .plan_modifiers = {tf::RefuseChange("Cannot shrink", [](const Value& state, const Value& plan) {
         return plan.AsNumber() < state.AsNumber() ? std::string("smaller") : std::string();
       })}},
  };
  const tf::Type t = schema.ValueType();
  auto object = [&](const char* name, std::int64_t size) {
    return Value::ObjectFrom(t, {{"name", Value::String(name)}, {"size", Value::Number(size)}});
  };
  tf::engine::Interruption stop{ze5::Context::Background()};
  const Value prior = object("a", 20);
  const auto shrink = tf::engine::RunPlanModifiers(schema, object("a", 10), prior, object("a", 10), stop);
  ASSERT_EQ(shrink.diags.Size(), 1u);
  EXPECT_EQ(shrink.diags[0].summary, "Cannot shrink");
  EXPECT_EQ(shrink.diags[0].path->String(), "size");
  const auto grow = tf::engine::RunPlanModifiers(schema, object("a", 30), prior, object("a", 30), stop);
  EXPECT_TRUE(grow.diags.Empty());
  const auto replaced = tf::engine::RunPlanModifiers(schema, object("b", 10), prior, object("b", 10), stop);
  EXPECT_TRUE(replaced.diags.Empty()) << replaced.diags.String();
  EXPECT_EQ(replaced.requires_replace, std::vector<Path>{Path::Root("name")});
  const auto created =
      tf::engine::RunPlanModifiers(schema, object("a", 10), Value::Null(t), object("a", 10), stop);
  EXPECT_TRUE(created.diags.Empty());
}

}  // namespace
