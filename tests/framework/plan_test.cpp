// PlanResourceChange through the engine, each case checked against the host's own plan rules.
#include <gtest/gtest.h>

#include <utility>

#include "engine_helpers.h"
#include "common/text.h"
#include "framework/plan_modifier.h"
#include "hostcheck/host_rules.h"

namespace {

using fwtest::Decode;
using fwtest::MP;
using tf::Path;
using tf::Type;
using tf::Value;

// Plans one resource type through the engine and compares the result with expected values and with
// the hostcheck rules. ThingSchema supplies the attributes, and a test may change its modifiers
// before handing it to Fixture, which serves it from a test provider and derives its value types.
// Tests build a prior state and a configuration with the Fixture helpers, then call Fixture::Plan,
// which works out the proposed state, sends the request and decodes the answer. Malformed requests
// go straight to the server instead, and the last test validates schemas with no server at all.
tf::Schema ThingSchema() {
  // The default for the whole monitor object must have the same type as the nested attributes give
  // it, and it repeats their own defaults (true and 5). An absent monitor and an empty one are
  // therefore meant to plan alike; change both places together.
  const Value monitor_default = Value::ObjectFrom(
      Type::Object({{"enabled", Type::Bool()}, {"delay", Type::Number()}}),
      {{"enabled", Value::Bool(true)}, {"delay", Value::Number(5)}});
  tf::Schema s;
  // The order matters to the tests below, which replace modifiers by position: 1 is name, 4 is
  // status and 5 is tags. Inserting an attribute before these would silently point those tests at
  // another one.
  s.attributes = {
      {.name = "id", .type = Type::String(), .computed = true, .plan_modifiers = {tf::UseStateForUnknown()}},
      {.name = "name", .type = Type::String(), .required = true, .plan_modifiers = {tf::RequiresReplace()}},
      {.name = "size", .type = Type::Number(), .optional = true},
      {.name = "zone", .type = Type::String(), .optional = true, .computed = true,
       .plan_modifiers = {tf::UseStateForUnknown()}},
      {.name = "status", .type = Type::String(), .computed = true},
      {.name = "tags", .type = Type::Set(Type::String()), .optional = true, .computed = true},
      {.name = "rules",
       .nesting = tf::Nesting::Set,
       .attributes = {{.name = "direction", .type = Type::String(), .required = true},
                      {.name = "ethertype", .type = Type::String(), .optional = true, .computed = true,
                       .default_value = Value::String("IPv4")},
                      {.name = "port", .type = Type::Number(), .optional = true},
                      {.name = "rule_id", .type = Type::String(), .computed = true,
                       .plan_modifiers = {tf::UseStateForUnknown()}}},
       .optional = true},
      {.name = "monitor",
       .nesting = tf::Nesting::Single,
       .attributes = {{.name = "enabled", .type = Type::Bool(), .optional = true, .computed = true,
                       .default_value = Value::Bool(true)},
                      {.name = "delay", .type = Type::Number(), .optional = true, .computed = true,
                       .default_value = Value::Number(5)}},
       .optional = true,
       .computed = true,
       .default_value = monitor_default},
      {.name = "created", .type = Type::String(), .computed = true, .plan_modifiers = {tf::UseStateForUnknown()}},
  };
  return s;
}

// The members are initialised in the order they are declared, and type, rule and monitor are
// computed from the ones above them. Moving schema or type further down would make them read a
// member that is not built yet.
struct Fixture {
  tf::Schema schema = ThingSchema();
  Type type = schema.ValueType();
  Type rule = type.Attributes()[*type.AttributeIndex("rules")].second.Elem();
  Type monitor = type.Attributes()[*type.AttributeIndex("monitor")].second;
  std::unique_ptr<tf::engine::Server> server;

  // The served schema takes the place of the member's default initialiser, so type, rule and
  // monitor follow the schema a test passes in, not the plain ThingSchema.
  explicit Fixture(tf::Schema served = ThingSchema()) : schema(std::move(served)) {
    auto p = std::make_unique<fwtest::TestProvider>();
    const tf::Schema s = schema;
    // The factory owns a copy of the schema and can build a resource at any time without holding a
    // reference into this Fixture. The provider is never configured here; these tests plan without
    // that step.
    p->resources.push_back([s] {
      auto r = std::make_unique<fwtest::TestResource>();
      r->schema = s;
      r->name = "thing";
      return r;
    });
    server = std::make_unique<tf::engine::Server>(std::move(p));
  }

  // An argument left as Value() means the attribute is not set. Rule("in") is thus a rule as a
  // user writes it, while Rule("in", IPv4, r1) is the same rule as the state holds it, with the
  // default and the computed id filled in.
  Value Rule(const char* dir, Value ethertype = Value(), Value rule_id = Value(), Value port = Value()) const {
    return Value::ObjectFrom(rule, {{"direction", Value::String(dir)}, {"ethertype", ethertype}, {"port", port}, {"rule_id", rule_id}});
  }
  Value Monitor(bool enabled, std::int64_t delay) const {
    return Value::ObjectFrom(monitor, {{"enabled", Value::Bool(enabled)}, {"delay", Value::Number(delay)}});
  }
  Value Config(std::vector<std::pair<std::string, Value>> attrs) const { return Value::ObjectFrom(type, std::move(attrs)); }
  // What the resource holds after a create with one "in" rule.
  Value Created() const {
    return Config({{"id", Value::String("i-1")},
                   {"name", Value::String("a")},
                   {"zone", Value::String("z1")},
                   {"status", Value::String("ok")},
                   {"tags", Value::Set(Type::String(), {})},
                   {"rules", Value::Set(rule, {Rule("in", Value::String("IPv4"), Value::String("r1"))})},
                   {"monitor", Monitor(true, 5)},
                   {"created", Value::String("t0")}});
  }
  // The extras go after name and rules, and a test may name one of those two again: the later pair
  // is the one that counts. For example, an extra name "b" plans as "b", not as the "a" set here.
  Value BaseConfig(std::vector<std::pair<std::string, Value>> extra = {}) const {
    std::vector<std::pair<std::string, Value>> attrs = {{"name", Value::String("a")},
                                                        {"rules", Value::Set(rule, {Rule("in")})}};
    for (auto& e : extra) attrs.push_back(std::move(e));
    return Config(std::move(attrs));
  }

  struct Planned {
    Value plan;
    std::vector<Path> replace;
    tf::Diagnostics diags;
  };
  // The proposed state is derived from the prior state and the configuration in the way the host
  // does it, so a test gives just those two. On an error the returned plan is an empty Value and
  // the plan rules are skipped, which is why callers assert on diags before they read attributes.
  Planned Plan(const Value& prior, const Value& config) const {
    const Value proposed = hostcheck::ProposedNew(schema, prior, config);
    tf::engine::PlanResourceChangeRequest req{"test_thing", MP(prior, type), MP(proposed, type), MP(config, type), "p"};
    auto resp = server->PlanResourceChange(ze5::Context(), req);
    // Private data has to come back unchanged, and this is checked even when the plan reports
    // errors.
    EXPECT_EQ(resp.planned_private, "p");
    Planned out{resp.diags.HasError() ? Value() : Decode(resp.planned_state, type), resp.requires_replace, resp.diags};
    if (!resp.diags.HasError()) {
      for (const std::string& e : hostcheck::AssertPlanValid(schema, prior, config, out.plan)) ADD_FAILURE() << "invalid plan: " << e;
      // The host plans again during apply and refuses a plan whose known values moved.
      auto again = server->PlanResourceChange(ze5::Context(), req);
      // The encoded bytes are compared, not the decoded values, so a different order of set
      // elements between two identical requests would fail too.
      EXPECT_EQ(again.planned_state.msgpack, resp.planned_state.msgpack);
    }
    return out;
  }
};

// The name must be an attribute of v's type, because the lookup is dereferenced without a check.
const Value& At(const Value& v, const char* name) { return *v.Attribute(name); }

// With a null prior state the modifiers that reuse state have nothing to reuse, so id, zone and
// created are as unknown as status and tags, which have no modifier. size is not computed, so
// leaving it out plans null instead of unknown.
TEST(Plan, Create) {
  Fixture f;
  auto r = f.Plan(Value::Null(f.type), f.BaseConfig());
  ASSERT_FALSE(r.diags.HasError()) << r.diags.String();
  for (const char* computed : {"id", "zone", "status", "tags", "created"})
    EXPECT_TRUE(At(r.plan, computed).IsUnknown()) << computed;
  EXPECT_TRUE(At(r.plan, "size").IsNull());
  // Defaults inside set elements, and the whole-object default.
  ASSERT_EQ(At(r.plan, "rules").Length(), 1u);
  const Value& rule = At(r.plan, "rules").Elements()[0];
  EXPECT_EQ(At(rule, "ethertype"), Value::String("IPv4"));
  EXPECT_TRUE(At(rule, "rule_id").IsUnknown());
  EXPECT_TRUE(At(rule, "port").IsNull());
  EXPECT_EQ(At(r.plan, "monitor"), f.Monitor(true, 5));
  EXPECT_TRUE(r.replace.empty());
}

// status and tags have no modifier that keeps them, yet they must stay known here. Computed values
// may turn unknown only once something else in the object differs; otherwise every plan would show
// a change. The configured rule also lacks the ethertype and rule_id the state holds, and that
// must not count as a difference.
TEST(Plan, NoChangeIsANoOp) {
  Fixture f;
  auto r = f.Plan(f.Created(), f.BaseConfig());
  ASSERT_FALSE(r.diags.HasError()) << r.diags.String();
  EXPECT_EQ(r.plan, f.Created());
  EXPECT_TRUE(r.plan.IsWhollyKnown());
  EXPECT_TRUE(r.replace.empty());
}

// Setting size from null to 3 is the single change, and it is enough to turn the computed values
// without a modifier unknown.
TEST(Plan, InPlaceUpdateKeepsStableComputedValues) {
  Fixture f;
  auto r = f.Plan(f.Created(), f.BaseConfig({{"size", Value::Number(3)}}));
  ASSERT_FALSE(r.diags.HasError()) << r.diags.String();
  EXPECT_EQ(At(r.plan, "size"), Value::Number(3));
  // "Use state for unknown": ids and creation times stay what they were.
  EXPECT_EQ(At(r.plan, "id"), Value::String("i-1"));
  EXPECT_EQ(At(r.plan, "created"), Value::String("t0"));
  EXPECT_EQ(At(r.plan, "zone"), Value::String("z1"));
  EXPECT_EQ(At(At(r.plan, "rules").Elements()[0], "rule_id"), Value::String("r1"));
  // Other computed values may change with the resource.
  EXPECT_TRUE(At(r.plan, "status").IsUnknown());
  EXPECT_TRUE(At(r.plan, "tags").IsUnknown());
  EXPECT_TRUE(r.replace.empty());
}

TEST(Plan, ChangedReplaceAttributeRequiresReplacement) {
  Fixture f;
  auto r = f.Plan(f.Created(), f.Config({{"name", Value::String("b")}, {"rules", Value::Set(f.rule, {f.Rule("in")})}}));
  ASSERT_FALSE(r.diags.HasError()) << r.diags.String();
  EXPECT_EQ(r.replace, std::vector<Path>{Path::Root("name")});
  // An unknown planned value counts as a change.
  auto u = f.Plan(f.Created(), f.BaseConfig({{"name", Value::Unknown(Type::String())}}));
  EXPECT_EQ(u.replace, std::vector<Path>{Path::Root("name")});
}

// A value that differs from the state by spelling alone is planned as the state's own value, so
// "A" over a prior "a" plans "a".
TEST(Plan, KeepStateWhenSameTakesARespellingAsNoChange) {
  tf::Schema s = ThingSchema();
  // KeepStateWhenSame stands first so that RequiresReplace already sees the value put back to "a".
  // In the other order the configured "A" would be compared with "a" and force a replacement.
  s.attributes[1].plan_modifiers = {
      tf::KeepStateWhenSame("letter case is no change",
                            [](const Value& plan, const Value& state) {
                              // This callback receives the planned value first and the state
                              // second, the reverse of the one RequiresReplaceUnless takes below.
                              // Folding case is symmetric, so the order makes no difference here,
                              // but it would for a one-sided comparison.
                              return ze5::EqualFold(plan.AsString(), state.AsString());
                            }),
      tf::RequiresReplace()};
  Fixture f(s);
  const Value prior = f.Created();  // name "a"
  auto config = [&](Value name) { return f.Config({{"name", std::move(name)}, {"rules", Value::Set(f.rule, {f.Rule("in")})}}); };
  struct Case {
    const char* name;
    Value config_name;
    Value planned_name;
    std::vector<Path> replace;
  } cases[] = {
      {"respelt", Value::String("A"), Value::String("a"), {}},
      {"as in state", Value::String("a"), Value::String("a"), {}},
      {"another value", Value::String("b"), Value::String("b"), {Path::Root("name")}},
      {"unknown", Value::Unknown(Type::String()), Value::Unknown(Type::String()), {Path::Root("name")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = f.Plan(prior, config(c.config_name));
    ASSERT_FALSE(r.diags.HasError()) << r.diags.String();
    EXPECT_EQ(At(r.plan, "name"), c.planned_name);
    EXPECT_EQ(r.replace, c.replace);
    // A respelling alone is no change at all: nothing becomes "(known after apply)".
    if (c.replace.empty()) {
      // Comparing the whole plan is stricter than checking name: had "A" counted as a change even
      // for a moment, status and tags would be unknown.
      EXPECT_EQ(r.plan, prior);
    }
  }
  // Nothing to keep at create.
  auto made = f.Plan(Value::Null(f.type), config(Value::String("A")));
  EXPECT_EQ(At(made.plan, "name"), Value::String("A"));
}

// A computed value that only some attributes' changes can move: kept from state through any
// other change, unknown when one of them changes or is not known yet, and at create.
TEST(Plan, UseStateUnlessChangedKeepsTheValueThroughOtherChanges) {
  tf::Schema s = ThingSchema();
  s.attributes[4].plan_modifiers = {tf::UseStateUnlessChanged({"size", "monitor"})};  // status
  Fixture f(s);
  // Created() leaves size unset, so this state is written out with size 1. That makes "size
  // removed" a real change, from 1 to null.
  const Value prior = f.Config({{"id", Value::String("i-1")},
                                {"name", Value::String("a")},
                                {"size", Value::Number(1)},
                                {"zone", Value::String("z1")},
                                {"status", Value::String("ok")},
                                {"tags", Value::Set(Type::String(), {})},
                                {"rules", Value::Set(f.rule, {f.Rule("in", Value::String("IPv4"), Value::String("r1"))})},
                                {"monitor", f.Monitor(true, 5)},
                                {"created", Value::String("t0")}});
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Value>> config;
    bool kept;
  } cases[] = {
      {"only a rule added", {{"size", Value::Number(1)}}, true},
      {"size changed", {{"size", Value::Number(2)}}, false},
      {"size removed", {}, false},
      {"size not known yet", {{"size", Value::Unknown(Type::Number())}}, false},
      {"monitor changed", {{"size", Value::Number(1)}, {"monitor", f.Monitor(false, 5)}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, Value>> attrs = c.config;
    attrs.emplace_back("name", Value::String("a"));
    // The added "out" rule makes each case a true update. Without it the first case would be a
    // no-op, where status is kept whatever its modifier does.
    attrs.emplace_back("rules", Value::Set(f.rule, {f.Rule("in"), f.Rule("out")}));
    auto r = f.Plan(prior, f.Config(std::move(attrs)));
    ASSERT_FALSE(r.diags.HasError()) << r.diags.String();
    // monitor is left out of most cases and then plans as its default (true, 5), which equals the
    // prior value, so it does not count as changed. In the last case enabled goes from true to
    // false, and status must be unknown although size stays 1.
    if (c.kept) {
      EXPECT_EQ(At(r.plan, "status"), Value::String("ok"));
    } else {
      EXPECT_TRUE(At(r.plan, "status").IsUnknown());
    }
  }
  auto made = f.Plan(Value::Null(f.type), f.BaseConfig({{"size", Value::Number(1)}}));
  EXPECT_TRUE(At(made.plan, "status").IsUnknown());
}

// A value the prior state lacks (a state written before the attribute was read back) is not
// kept through an update: the update may give it its first value. Where only a replacement
// changes the attribute the update gives back what the state holds, so the null stays, and no
// replacement is planned for it; so it does where only the named attributes move the value.
TEST(Plan, NullPriorValueIsUnknownUnlessOnlyAReplacementChangesIt) {
  // Four attributes with a null prior value cover three modifier setups: zone and created with
  // UseStateForUnknown alone, tags with RequiresReplace added, and status with
  // UseStateUnlessChanged on monitor.
  tf::Schema s = ThingSchema();
  s.attributes[4].plan_modifiers = {tf::UseStateUnlessChanged({"monitor"})};       // status
  s.attributes[5].plan_modifiers = {tf::UseStateForUnknown(), tf::RequiresReplace()};  // tags
  Fixture f(s);
  Value prior = f.Created();
  // The elements are taken out of prior, so prior must not be read again until WithElements has
  // rebuilt it. They are addressed by their position in the object type, and each null carries the
  // type of its own attribute.
  std::vector<Value> attrs = prior.TakeElements();
  for (const char* name : {"zone", "status", "tags", "created"})
    attrs[*f.type.AttributeIndex(name)] = Value::Null(f.type.Attributes()[*f.type.AttributeIndex(name)].second);
  prior = prior.WithElements(std::move(attrs));
  // size going from null to 3 makes this an update. monitor does not change, so status keeps its
  // null, and zone is passed as unset, the same as leaving it out.
  auto r = f.Plan(prior, f.BaseConfig({{"size", Value::Number(3)}, {"zone", Value()}}));
  ASSERT_FALSE(r.diags.HasError()) << r.diags.String();
  for (const char* name : {"zone", "created"}) EXPECT_TRUE(At(r.plan, name).IsUnknown()) << name;
  for (const char* name : {"tags", "status"}) EXPECT_TRUE(At(r.plan, name).IsNull()) << name;
  // An unknown tags value would count as a change under RequiresReplace and replace the object, so
  // keeping the null is what prevents that.
  EXPECT_TRUE(r.replace.empty());
  EXPECT_EQ(At(r.plan, "id"), Value::String("i-1"));
  // No change at all stays a no-op: nothing turns unknown.
  auto same = f.Plan(prior, f.BaseConfig());
  EXPECT_EQ(same.plan, prior);
}

// Unlike KeepStateWhenSame, this modifier leaves the planned value alone: "A" over "a" is still
// planned as "A", an in-place change, and just the replacement is dropped.
TEST(Plan, ReplacementUnlessThePlannedValueIsThePriorOneWrittenOtherwise) {
  tf::Schema s = ThingSchema();
  s.attributes[1].plan_modifiers = {tf::RequiresReplaceUnless(
      [](const Value& state, const Value& plan) { return ze5::EqualFold(state.AsString(), plan.AsString()); },
      "letter case is no change")};
  Fixture f(std::move(s));
  struct Case {
    const char* name;
    Value planned;
    bool replace;
  } cases[] = {
      {"same value", Value::String("a"), false},
      {"another spelling: changed in place", Value::String("A"), false},
      {"another value", Value::String("b"), true},
      {"unknown counts as a change", Value::Unknown(Type::String()), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = f.Plan(f.Created(), f.BaseConfig({{"name", c.planned}}));
    ASSERT_FALSE(r.diags.HasError()) << r.diags.String();
    EXPECT_EQ(r.replace, c.replace ? std::vector<Path>{Path::Root("name")} : std::vector<Path>{});
    EXPECT_EQ(At(r.plan, "name"), c.planned);
  }
}

// An unknown zone can mean that the user left it out or that the configuration refers to something
// not known yet. UseStateForUnknown may fill in the first but not the second, since the final
// value may differ from the "z1" in state.
TEST(Plan, UnknownConfigurationIsNotReplacedByState) {
  Fixture f;
  auto r = f.Plan(f.Created(), f.BaseConfig({{"zone", Value::Unknown(Type::String())}}));
  ASSERT_FALSE(r.diags.HasError()) << r.diags.String();
  EXPECT_TRUE(At(r.plan, "zone").IsUnknown());
  EXPECT_EQ(At(r.plan, "id"), Value::String("i-1"));
}

// The configured "in" rule has neither ethertype nor rule_id, while the prior one holds IPv4 and
// r1, so the two are not equal as written and must still be paired for r1 to survive.
TEST(Plan, NestedElementsPairWithTheirOwnPriorElement) {
  Fixture f;
  const Value config = f.BaseConfig({{"rules", Value::Set(f.rule, {f.Rule("in"), f.Rule("out", Value::String("IPv6"))})}});
  auto r = f.Plan(f.Created(), config);
  ASSERT_FALSE(r.diags.HasError()) << r.diags.String();
  const Value& rules = At(r.plan, "rules");
  ASSERT_EQ(rules.Length(), 2u);
  int seen = 0;
  // The elements are told apart by direction because the order of a set is not something to rely
  // on.
  for (const Value& e : rules.Elements()) {
    if (At(e, "direction") == Value::String("in")) {
      EXPECT_EQ(At(e, "rule_id"), Value::String("r1"));
      EXPECT_EQ(At(e, "ethertype"), Value::String("IPv4"));
      ++seen;
    } else {
      // A new element has no prior object: its id is unknown, and a configured value beats the default.
      EXPECT_TRUE(At(e, "rule_id").IsUnknown());
      EXPECT_EQ(At(e, "ethertype"), Value::String("IPv6"));
      ++seen;
    }
  }
  EXPECT_EQ(seen, 2);
}

// monitor is also computed, so without a default the prior (false, 9) would be carried over once
// the user removes the block. The default has to win over the state and bring back (true, 5).
TEST(Plan, WholeObjectDefaultReturnsWhenConfigurationDropsIt) {
  Fixture f;
  Value prior = f.Created();
  std::vector<Value> attrs = prior.Elements();
  attrs[*f.type.AttributeIndex("monitor")] = f.Monitor(false, 9);
  prior = prior.WithElements(attrs);
  auto r = f.Plan(prior, f.BaseConfig());
  ASSERT_FALSE(r.diags.HasError()) << r.diags.String();
  EXPECT_EQ(At(r.plan, "monitor"), f.Monitor(true, 5));
  // A configured object keeps its values; an attribute left out of it takes its own default.
  auto c = f.Plan(prior, f.BaseConfig({{"monitor", Value::ObjectFrom(f.monitor, {{"delay", Value::Number(9)}})}}));
  ASSERT_FALSE(c.diags.HasError()) << c.diags.String();
  EXPECT_EQ(At(c.plan, "monitor"), f.Monitor(true, 9));
}

TEST(Plan, DestroyPlansNull) {
  Fixture f;
  auto r = f.Plan(f.Created(), Value::Null(f.type));
  ASSERT_FALSE(r.diags.HasError()) << r.diags.String();
  EXPECT_TRUE(r.plan.IsNull());
  EXPECT_TRUE(r.replace.empty());
}

TEST(Plan, BadInputIsADiagnostic) {
  Fixture f;
  struct Case {
    const char* name;
    tf::engine::PlanResourceChangeRequest req;
    const char* summary;
  };
  // The request fields are type name, prior state, proposed state, configuration and private data.
  // The bad bytes sit in the configuration in one case and in the prior state in the other, so a
  // decoding failure is reported from either field. The unknown type has empty states as well, and
  // must still be reported as an unknown type.
  const Case cases[] = {
      {"unknown type", {"test_nope", {}, {}, {}, {}}, "Resource Type Not Found"},
      {"truncated config", {"test_thing", MP(Value::Null(f.type), f.type), MP(f.BaseConfig(), f.type), {"\x89\xa2id", {}}, {}},
       "Unable to Decode Value"},
      {"wrong type", {"test_thing", {"\x01", {}}, {}, {}, {}}, "Unable to Decode Value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These requests bypass Fixture::Plan, which could not produce them: it encodes well-formed
    // values and names a known type.
    auto resp = f.server->PlanResourceChange(ze5::Context(), c.req);
    EXPECT_TRUE(fwtest::HasSummary(resp.diags, c.summary)) << resp.diags.String();
  }
}

TEST(Schema, DefaultsOnlyOnComputedAttributes) {
  tf::Schema s;
  s.attributes = {{.name = "a", .type = Type::String(), .optional = true, .default_value = Value::String("x")},
                  {.name = "b", .type = Type::String(), .optional = true, .computed = true, .default_value = Value::Number(1)},
                  {.name = "Bad", .type = Type::String(), .required = true, .computed = true}};
  const tf::Diagnostics d = s.Validate("test_x");
  // Problems are gathered across the attributes instead of stopping at the first. The messages for
  // "a" and "b" are compared in order; those for "Bad", which is both required and computed and
  // has a capital in its name, are just counted.
  ASSERT_EQ(d.Size(), 4u) << d.String();
  EXPECT_NE(d[0].detail.find("\"a\" has a default but is not computed"), std::string::npos);
  EXPECT_NE(d[1].detail.find("\"b\" has a default of another type"), std::string::npos);
  // The shared schema has to validate with no diagnostics, since the plan tests above build on it.
  EXPECT_TRUE(ThingSchema().Validate("test_thing").Empty());
}

}  // namespace
