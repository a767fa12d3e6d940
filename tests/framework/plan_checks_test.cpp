// The checks that refuse only what the platform refuses: a range named by a network address,
// an address beside ranges, a rule over one element, an upper bound; a check at plan that judges
// only a value new to the object; a change the object cannot make in place, which the plan warns
// of and the apply refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_helpers.h"
#include "framework/engine/interruption.h"
#include "framework/engine/planning.h"
#include "framework/plan_modifier.h"
#include "framework/validator.h"

namespace {

using fwtest::Decode;
using fwtest::MP;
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
    tf::PlanModifyRequest req{Path::Root("protocol"), r.plan, r.plan, r.state, r.creating, false, r.prior_exists, &none,
                              nullptr, nullptr};
    tf::PlanModifyResponse resp{r.plan, false, {}, {}};
    check->Modify(req, resp);
    EXPECT_EQ(resp.diags.HasError(), r.refused) << resp.diags.String();
    EXPECT_EQ(resp.plan, r.plan);
  }
}

// A change refused on an existing object depends on what the state holds: the plan never fails
// for it (the host plans an update from the prior state before a destroy and before a forced
// replacement too), it warns unless the object is replaced anyway, and the apply of the update
// refuses it before the resource is asked.
struct RefusedChangeEngine {
  tf::Schema schema = [] {
    tf::Schema s;
    s.attributes = {
        {.name = "name", .type = tf::Type::String(), .required = true, .plan_modifiers = {tf::RequiresReplace()}},
        {.name = "size", .type = tf::Type::Number(), .required = true,
         .plan_modifiers = {tf::RefuseChange("Cannot shrink", [](const Value& state, const Value& plan) {
           return plan.AsNumber() < state.AsNumber()
                      ? "size " + std::to_string(state.AsNumber()) + " -> " + std::to_string(plan.AsNumber())
                      : std::string();
         })}},
        {.name = "label", .type = tf::Type::String(), .optional = true},
    };
    return s;
  }();
  tf::Type type = schema.ValueType();
  std::vector<std::string> calls;
  std::unique_ptr<tf::engine::Server> server;

  RefusedChangeEngine() {
    auto p = std::make_unique<fwtest::TestProvider>();
    auto* log = &calls;
    const tf::Schema s = schema;
    p->resources.push_back([s, log] {
      auto r = std::make_unique<fwtest::TestResource>();
      r->schema = s;
      r->name = "thing";
      r->create = [log](const ze5::Context&, const tf::CreateRequest& req, tf::CreateResponse& resp) {
        log->push_back("create");
        resp.state.SetRaw(req.plan.Raw());
      };
      r->update = [log](const ze5::Context&, const tf::UpdateRequest& req, tf::UpdateResponse& resp) {
        log->push_back("update");
        resp.state.SetRaw(req.plan.Raw());
      };
      r->remove = [log](const ze5::Context&, const tf::DeleteRequest&, tf::DeleteResponse&) { log->push_back("delete"); };
      return r;
    });
    server = std::make_unique<tf::engine::Server>(std::move(p));
    const tf::Schema& ps = *server->GetProviderSchema().provider;
    auto configured = server->ConfigureProvider(ze5::Context(), {"1.11.4", MP(Value::ObjectFrom(ps.ValueType(), {}), ps.ValueType())});
    EXPECT_FALSE(configured.diags.HasError()) << configured.diags.String();
  }
  Value Object(const char* name, std::int64_t size, const char* label = nullptr) const {
    return Value::ObjectFrom(type, {{"name", Value::String(name)}, {"size", Value::Number(size)},
                                    {"label", label ? Value::String(label) : Value::Null(tf::Type::String())}});
  }
  tf::engine::PlanResourceChangeResponse Plan(const Value& prior, const Value& config) const {
    return server->PlanResourceChange(ze5::Context(), {"test_thing", MP(prior, type), MP(config, type), MP(config, type), ""});
  }
  tf::engine::ApplyResourceChangeResponse Apply(const Value& prior, const Value& planned) const {
    const Value config = planned.IsNull() ? Value::Null(type) : planned;
    return server->ApplyResourceChange(ze5::Context(), {"test_thing", MP(prior, type), MP(planned, type), MP(config, type), ""});
  }
};

TEST(PlanChecks, ARefusedChangeWarnsAtPlanAndIsRefusedByTheApplyWithNothingAsked) {
  RefusedChangeEngine e;
  const Value prior = e.Object("a", 20);

  // The shrink plans as an update, with one warning on the attribute naming both values.
  const auto plan = e.Plan(prior, e.Object("a", 10, "new"));
  ASSERT_FALSE(plan.diags.HasError()) << plan.diags.String();
  EXPECT_TRUE(plan.requires_replace.empty());
  EXPECT_EQ(Decode(plan.planned_state, e.type), e.Object("a", 10, "new"));
  ASSERT_EQ(plan.diags.Size(), 1u) << plan.diags.String();
  EXPECT_EQ(plan.diags[0].severity, tf::Severity::Warning);
  EXPECT_EQ(plan.diags[0].path->String(), "size");
  EXPECT_EQ(plan.diags[0].summary, "Cannot shrink: the apply will refuse this change");
  for (const char* part : {"size 20 -> 10", "refuses it before sending any request", "-replace=ADDRESS",
                           "terraform taint ADDRESS", "Set the value back"})
    EXPECT_NE(plan.diags[0].detail.find(part), std::string::npos) << part << " in " << plan.diags[0].detail;

  // Its apply refuses it with the error alone: the resource is not asked, the prior state stays
  // (the other attribute's change included).
  const auto refused = e.Apply(prior, Decode(plan.planned_state, e.type));
  ASSERT_EQ(refused.diags.Size(), 1u) << refused.diags.String();
  EXPECT_EQ(refused.diags[0].severity, tf::Severity::Error);
  EXPECT_EQ(refused.diags[0].summary, "Cannot shrink");
  EXPECT_EQ(refused.diags[0].detail, "size 20 -> 10");
  EXPECT_EQ(refused.diags[0].path->String(), "size");
  EXPECT_EQ(Decode(refused.new_state, e.type), prior);
  EXPECT_TRUE(e.calls.empty());

  // What the state-dependent check lets through: a grow, an unchanged size, a replacement for
  // another attribute (no warning), a create of any size, a destroy.
  for (const auto& [what, config] : std::vector<std::pair<const char*, Value>>{
           {"a grow", e.Object("a", 30)}, {"the same size", e.Object("a", 20, "x")}}) {
    SCOPED_TRACE(what);
    const auto p = e.Plan(prior, config);
    EXPECT_TRUE(p.diags.Empty()) << p.diags.String();
    const auto a = e.Apply(prior, Decode(p.planned_state, e.type));
    EXPECT_TRUE(a.diags.Empty()) << a.diags.String();
  }
  EXPECT_EQ(e.calls, (std::vector<std::string>{"update", "update"}));
  const auto replaced = e.Plan(prior, e.Object("b", 10));
  EXPECT_TRUE(replaced.diags.Empty()) << replaced.diags.String();
  EXPECT_EQ(replaced.requires_replace, std::vector<Path>{Path::Root("name")});
  const Value none = Value::Null(e.type);
  const auto create_plan = e.Plan(none, e.Object("a", 10));
  EXPECT_TRUE(create_plan.diags.Empty()) << create_plan.diags.String();
  EXPECT_TRUE(e.Apply(none, e.Object("a", 10)).diags.Empty());
  const auto destroy_plan = e.server->PlanResourceChange(
      ze5::Context(), {"test_thing", MP(prior, e.type), MP(none, e.type), MP(e.Object("a", 10), e.type), ""});
  EXPECT_TRUE(destroy_plan.diags.Empty()) << destroy_plan.diags.String();
  EXPECT_TRUE(e.Apply(prior, none).diags.Empty());
  EXPECT_EQ(e.calls, (std::vector<std::string>{"update", "update", "create", "delete"}));
}

// The same refusal asked of the planning pass alone: a warning kept back when the object is
// replaced, none on create.
TEST(PlanChecks, ARefusedChangeIsNoWarningWhenTheObjectIsReplaced) {
  RefusedChangeEngine e;
  tf::engine::Interruption stop{ze5::Context::Background()};
  const Value prior = e.Object("a", 20);
  const auto shrink = tf::engine::RunPlanModifiers(e.schema, e.Object("a", 10), prior, e.Object("a", 10), stop);
  ASSERT_EQ(shrink.diags.Size(), 1u);
  EXPECT_FALSE(shrink.diags.HasError());
  EXPECT_EQ(shrink.diags[0].path->String(), "size");
  const auto replaced = tf::engine::RunPlanModifiers(e.schema, e.Object("b", 10), prior, e.Object("b", 10), stop);
  EXPECT_TRUE(replaced.diags.Empty()) << replaced.diags.String();
  const auto created =
      tf::engine::RunPlanModifiers(e.schema, e.Object("a", 10), Value::Null(e.type), e.Object("a", 10), stop);
  EXPECT_TRUE(created.diags.Empty());
  // At apply: refused only in place, never for a grow.
  EXPECT_TRUE(tf::engine::RefusedInPlace(e.schema, e.Object("a", 30), prior, e.Object("a", 30), stop).Empty());
  EXPECT_TRUE(tf::engine::RefusedInPlace(e.schema, e.Object("a", 10), prior, e.Object("a", 10), stop).HasError());
}

}  // namespace
