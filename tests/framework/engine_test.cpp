// Apply, read, import, upgrade, validate, lookups, provider configuration and stop.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/text.h"
#include "engine_helpers.h"
#include "framework/plan_modifier.h"
#include "framework/validator.h"
#include "hostcheck/host_rules.h"

namespace {

using fwtest::Decode;
using fwtest::HasSummary;
using fwtest::MP;
using tf::Path;
using tf::Type;
using tf::Value;

// Ties C++ fields to attributes by name, so that plan.Get and state.Set can convert between a
// whole object and this struct. The names must match those in ItemSchema.
struct itemModel {
  tf::String id, name, status;
  static constexpr auto Fields() {
    return tf::Fields(tf::Field("id", &itemModel::id), tf::Field("name", &itemModel::name),
                      tf::Field("status", &itemModel::status));
  }
};

// The three attributes cover the usual roles: id is computed and keeps its value from the state
// when a plan would leave it unknown, name comes from the user and is limited to three values, and
// status is computed with nothing to hold it.
tf::Schema ItemSchema() {
  tf::Schema s;
  s.attributes = {
      {.name = "id", .type = Type::String(), .computed = true, .plan_modifiers = {tf::UseStateForUnknown()}},
      {.name = "name", .type = Type::String(), .required = true, .validators = {tf::OneOf({"a", "b", "c"})}},
      {.name = "status", .type = Type::String(), .computed = true},
  };
  return s;
}

// One engine over a provider with a single resource whose behaviour the test sets.
struct Harness {
  tf::Schema schema = ItemSchema();
  // Members are initialised in the order they are declared, so schema must stand before type. A
  // test that replaces schema has to replace type as well, and both before Start(), because type
  // encodes and decodes every value the test sends.
  Type type = schema.ValueType();
  fwtest::TestResource proto;  // copied into every resource the engine makes
  std::unique_ptr<tf::engine::Server> server;
  // Not owned: the provider belongs to server, and this pointer is good only while server lives.
  // It is null until Start() has run.
  fwtest::TestProvider* provider = nullptr;

  // Builds the provider and hands it to the engine. Call it after schema and type are settled,
  // since it copies schema into the resource and the data source; provider settings such as data
  // can be changed only afterwards, through the pointer it leaves behind.
  void Start() {
    auto p = std::make_unique<fwtest::TestProvider>();
    p->schema.attributes = {{.name = "endpoint", .type = Type::String(), .optional = true}};
    proto.schema = schema;
    proto.name = "item";
    // The factory copies proto when the engine asks for a resource, not here, and reaches it
    // through this pointer. The Harness must therefore stay where it is while its server is in
    // use. Hooks that capture test variables by reference need those variables to live as long.
    fwtest::TestResource* tmpl = &proto;
    p->resources.push_back([tmpl] { return std::make_unique<fwtest::TestResource>(*tmpl); });
    auto ds = std::make_shared<fwtest::TestDataSource>();
    ds->schema = schema;
    ds->name = "item";
    // Starts from the configuration and overwrites only id, so a test can tell what the lookup
    // supplied from what the user wrote.
    ds->read = [](const ze5::Context&, const tf::DataSourceReadRequest& req, tf::DataSourceReadResponse& resp) {
      auto m = req.config.Get<itemModel>(resp.diags);
      m.id = tf::String("looked-up");
      resp.state.Set(m, resp.diags);
    };
    p->data_sources.push_back([ds] { return std::make_unique<fwtest::TestDataSource>(*ds); });
    // Taken before the move on the next line, which leaves p empty.
    provider = p.get();
    server = std::make_unique<tf::engine::Server>(std::move(p));
  }
  // Sends the endpoint encoded, as a host would. It may be an unknown value, in which case later
  // calls are expected to be refused; configuring itself must still succeed without an error.
  void Configure(Value endpoint) {
    const tf::Schema& ps = *server->GetProviderSchema().provider;
    const Value config = Value::ObjectFrom(ps.ValueType(), {{"endpoint", std::move(endpoint)}});
    auto r = server->ConfigureProvider(ze5::Context(), {"1.11.4", MP(config, ps.ValueType())});
    EXPECT_FALSE(r.diags.HasError()) << r.diags.String();
  }
  // A null id pointer makes the id unknown, not null, which suits a planned create and not a
  // configuration: there a computed attribute is null.
  Value Item(const char* id, const char* name, Value status = Value()) const {
    return Value::ObjectFrom(type, {{"id", id ? Value::String(id) : Value::Unknown(Type::String())},
                                    {"name", Value::String(name)},
                                    {"status", status}});
  }
  // The engine gets no word on which operation is meant: a null prior is a create, a null planned
  // value is a delete, and two objects are an update. The text "priv" stands for the private
  // state, so that a test can see whether it comes back.
  tf::engine::ApplyResourceChangeResponse Apply(const Value& prior, const Value& planned, const Value& config,
                                                const ze5::Context& ctx = ze5::Context()) {
    return server->ApplyResourceChange(ctx, {"test_item", MP(prior, type), MP(planned, type), MP(config, type), "priv"});
  }
};

// Serves create and update alike: everything planned is copied into the new state and only id is
// replaced. For an update the id is the one the item already had.
void SetFromPlanWithId(const tf::Plan& plan, tf::State& state, tf::Diagnostics& diags, const char* id) {
  auto m = plan.Get<itemModel>(diags);
  m.id = tf::String(id);
  state.Set(m, diags);  // status stays unknown: the mend turns it into null
}

// One item goes through its whole life, each step using the decoded result of the step before as
// its prior state. That way a state the engine returned must also be one that it accepts.
TEST(Apply, CreateUpdateDeleteAreChosenFromPriorAndPlan) {
  Harness h;
  std::vector<std::string> calls;
  h.proto.create = [&](const ze5::Context&, const tf::CreateRequest& req, tf::CreateResponse& resp) {
    calls.push_back("create");
    SetFromPlanWithId(req.plan, resp.state, resp.diags, "i-1");
  };
  h.proto.update = [&](const ze5::Context&, const tf::UpdateRequest& req, tf::UpdateResponse& resp) {
    calls.push_back("update");
    // The prior state still has name "a" here while the plan has "b", so this fails if the engine
    // passes the plan as the state.
    EXPECT_EQ(*req.state.Raw().Attribute("name"), Value::String("a"));
    SetFromPlanWithId(req.plan, resp.state, resp.diags, "i-1");
  };
  h.proto.remove = [&](const ze5::Context&, const tf::DeleteRequest& req, tf::DeleteResponse&) {
    calls.push_back("delete");
    EXPECT_EQ(*req.state.Raw().Attribute("id"), Value::String("i-1"));
  };
  h.Start();
  h.Configure(Value::String("https://x"));

  const Value config_a = h.Item(nullptr, "a"), config_b = h.Item(nullptr, "b");
  // Config values are null for computed attributes.
  const Value cfg_a = Value::ObjectFrom(h.type, {{"name", Value::String("a")}});
  const Value cfg_b = Value::ObjectFrom(h.type, {{"name", Value::String("b")}});
  // The shape a host sends for a create: the user's name is known, and both computed attributes
  // are unknown until the resource answers.
  const Value planned_create = Value::ObjectFrom(h.type, {{"id", Value::Unknown(Type::String())}, {"name", Value::String("a")}, {"status", Value::Unknown(Type::String())}});

  auto c = h.Apply(Value::Null(h.type), planned_create, cfg_a);
  ASSERT_FALSE(c.diags.HasError()) << c.diags.String();
  EXPECT_EQ(c.private_state, "priv");
  const Value created = Decode(c.new_state, h.type);
  // The create hook left status unknown, and the engine has to return null for it, since a stored
  // state may not hold unknowns.
  EXPECT_EQ(created, h.Item("i-1", "a", Value::Null(Type::String())));
  // The host's own rules are applied to the answer: an attribute planned as unknown may become
  // anything, a known one must come back the same. An empty list means no complaint.
  EXPECT_TRUE(hostcheck::AssertObjectCompatible(planned_create, created).empty());
  EXPECT_TRUE(hostcheck::AssertResultValid(h.schema, created).empty());

  const Value planned_update = Value::ObjectFrom(h.type, {{"id", Value::String("i-1")}, {"name", Value::String("b")}, {"status", Value::Unknown(Type::String())}});
  auto u = h.Apply(created, planned_update, cfg_b);
  ASSERT_FALSE(u.diags.HasError()) << u.diags.String();
  const Value updated = Decode(u.new_state, h.type);
  EXPECT_EQ(updated, h.Item("i-1", "b", Value::Null(Type::String())));
  EXPECT_TRUE(hostcheck::AssertObjectCompatible(planned_update, updated).empty());

  auto d = h.Apply(updated, Value::Null(h.type), Value::Null(h.type));
  ASSERT_FALSE(d.diags.HasError()) << d.diags.String();
  // A delete that reports no error leaves a null state, though the hook did not touch any state
  // itself.
  EXPECT_TRUE(Decode(d.new_state, h.type).IsNull());
  // Compares order and number together: a second call of a hook, or an update run as a delete and
  // a create, would fail here.
  EXPECT_EQ(calls, (std::vector<std::string>{"create", "update", "delete"}));
  (void)config_a;
  (void)config_b;
}

TEST(Apply, StateReturnedAfterFailures) {
  struct Case {
    const char* name;
    bool creating;
    // The same function is installed as create and as update; which of them runs depends on the
    // prior value sent, not on the hook.
    std::function<void(tf::State&, tf::Diagnostics&)> behave;  // on the response state
    const char* want;  // "null", "prior", "written", "planned"
    const char* summary;
  };
  auto fail = [](tf::Diagnostics& d) { d.AddError("Error doing it", "platform said no"); };
  // Returns a function that writes status alone. Whatever else is in the returned state was put
  // there by the engine, which the check of name further down relies on.
  auto write = [](const char* status) {
    return [status](tf::State& s, tf::Diagnostics& d) { s.SetAttribute(Path::Root("status"), tf::String(status), d); };
  };
  // The table turns on whether the resource wrote anything. A failed create that wrote nothing
  // leaves null, but one that wrote keeps its partial state, so the host still knows of the object
  // that was made. A failed update that wrote nothing keeps the prior state. A create that reports
  // success without a state is itself an error.
  const Case cases[] = {
      {"create fails before writing", true, [&](tf::State&, tf::Diagnostics& d) { fail(d); }, "null", "Error doing it"},
      {"create fails after writing (partial progress)", true,
       [&](tf::State& s, tf::Diagnostics& d) { write("half")(s, d); fail(d); }, "written:half", "Error doing it"},
      {"create succeeds without writing", true, [](tf::State&, tf::Diagnostics&) {}, "null", "Missing Resource State After Create"},
      {"update fails before writing", false, [&](tf::State&, tf::Diagnostics& d) { fail(d); }, "prior", "Error doing it"},
      {"update writes twice, last wins", false,
       [&](tf::State& s, tf::Diagnostics& d) { write("first")(s, d); write("second")(s, d); }, "written:second", nullptr},
      {"update fails after writing", false, [&](tf::State& s, tf::Diagnostics& d) { write("mid")(s, d); fail(d); },
       "written:mid", "Error doing it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    auto behave = c.behave;
    h.proto.create = [&](const ze5::Context&, const tf::CreateRequest&, tf::CreateResponse& r) { behave(r.state, r.diags); };
    h.proto.update = [&](const ze5::Context&, const tf::UpdateRequest&, tf::UpdateResponse& r) { behave(r.state, r.diags); };
    h.Start();
    h.Configure(Value::String("x"));
    // For updates the prior name is "a" and the planned one is "b", so the returned name shows
    // which of the two values the state was built from.
    const Value prior = c.creating ? Value::Null(h.type) : h.Item("i-1", "a", Value::String("ok"));
    const Value planned = Value::ObjectFrom(h.type, {{"id", c.creating ? Value::Unknown(Type::String()) : Value::String("i-1")},
                                                     {"name", Value::String("b")},
                                                     {"status", Value::Unknown(Type::String())}});
    auto r = h.Apply(prior, planned, Value::ObjectFrom(h.type, {{"name", Value::String("b")}}));
    if (c.summary) {
      EXPECT_TRUE(HasSummary(r.diags, c.summary)) << r.diags.String();
    } else {
      // Empty, not just free of errors: a warning would fail the case too.
      EXPECT_TRUE(r.diags.Empty()) << r.diags.String();
    }
    const Value got = Decode(r.new_state, h.type);
    // Holds for failed operations as well: even a partial state must come back without unknowns,
    // although id and status were planned unknown in the create cases.
    EXPECT_TRUE(got.IsWhollyKnown());
    const std::string want = c.want;
    if (want == "null") {
      EXPECT_TRUE(got.IsNull()) << got.String();
    } else if (want == "prior") {
      EXPECT_EQ(got, prior);
    } else {
      // Cuts the expected status out of the text: "written:half" gives "half".
      const std::string status = want.substr(std::string("written:").size());
      EXPECT_EQ(*got.Attribute("status"), Value::String(status));
      if (!c.creating) {
        // The hook wrote only status, yet name must be "b". Once an update has written something,
        // the attributes it did not write carry the planned values, not the prior ones.
        EXPECT_EQ(*got.Attribute("name"), Value::String("b"));
      }
    }
  }
}

// A successful update hands back every value the plan knew, whatever its read-back found (a
// saved plan applied after the platform moved, another resource of the apply taking an address
// away); only the plan's unknowns, nested ones included, come from the read-back. A failed
// update keeps what the resource wrote.
TEST(Apply, UpdateReturnsThePlannedValuesAndReadsBackOnlyTheUnknowns) {
  const Type str = Type::String();
  const Type addrs = Type::Map(Type::List(str));
  // One attribute for each shape the merge has to handle: plain text, a number, a map of lists, a
  // list and a set.
  tf::Schema schema;
  schema.attributes = {
      {.name = "id", .type = str, .computed = true},
      {.name = "name", .type = str, .required = true},
      {.name = "size", .type = Type::Number(), .required = true},
      {.name = "status", .type = str, .computed = true},
      {.name = "addresses", .type = addrs, .computed = true},
      {.name = "ports", .type = Type::List(str), .computed = true},
      {.name = "tags", .type = Type::Set(str), .computed = true},
  };
  const Type type = schema.ValueType();
  auto list = [&](std::vector<Value> v) { return Value::List(str, std::move(v)); };
  auto S = [](const char* t) { return Value::String(t); };
  // Fixes id and name, so the values that follow differ only in the five attributes given.
  auto object = [&](Value size, Value status, Value addresses, Value ports, Value tags) {
    return Value::ObjectFrom(type, {{"id", S("i-1")}, {"name", S("b")}, {"size", std::move(size)},
                                    {"status", std::move(status)}, {"addresses", std::move(addresses)},
                                    {"ports", std::move(ports)}, {"tags", std::move(tags)}});
  };
  const Value unknown = Value::Unknown(str);
  // What the platform answers after the rename: grown outside, an address more, a third port.
  const Value read_back = object(Value::Number(3), S("ACTIVE"), Value::Map(Type::List(str), {{"net", list({S("10.0.0.1"), S("10.0.0.9")})}}),
                                 list({S("p1"), S("p2"), S("p3")}), Value::Set(str, {S("x")}));
  struct Case {
    const char* name;
    Value planned;
    Value want;
  } cases[] = {
      {"known values stay as planned",
       object(Value::Number(1), unknown, Value::Map(Type::List(str), {{"net", list({S("10.0.0.1")})}}), list({S("p1"), S("p2")}),
              Value::Unknown(Type::Set(str))),
       object(Value::Number(1), S("ACTIVE"), Value::Map(Type::List(str), {{"net", list({S("10.0.0.1")})}}), list({S("p1"), S("p2")}),
              Value::Set(str, {S("x")}))},
      {"unknowns inside known collections come from the read-back",
       object(Value::Number(1), S("old"), Value::Map(Type::List(str), {{"net", list({S("10.0.0.1"), unknown})}, {"gone", list({unknown})}}),
              list({unknown, S("p2")}), Value::Set(str, {S("x")})),
       object(Value::Number(1), S("old"), Value::Map(Type::List(str), {{"net", list({S("10.0.0.1"), S("10.0.0.9")})}, {"gone", list({Value::Null(str)})}}),
              list({S("p1"), S("p2")}), Value::Set(str, {S("x")}))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    // Both are set before Start(), which copies the schema into the resource.
    h.schema = schema;
    h.type = type;
    // Stores the read-back as it is, with no regard to the plan, so any planned value in the
    // result was put back by the engine.
    h.proto.update = [&](const ze5::Context&, const tf::UpdateRequest&, tf::UpdateResponse& r) { r.state.SetRaw(read_back); };
    h.Start();
    h.Configure(S("x"));
    const Value prior = object(Value::Number(1), S("ACTIVE"), Value::Map(Type::List(str), {{"net", list({S("10.0.0.1")})}}),
                               list({S("p1"), S("p2")}), Value::Set(str, {}));
    const Value config = Value::ObjectFrom(type, {{"name", S("b")}, {"size", Value::Number(1)}});
    auto r = h.Apply(prior, c.planned, config);
    ASSERT_FALSE(r.diags.HasError()) << r.diags.String();
    const Value got = Decode(r.new_state, type);
    EXPECT_EQ(got, c.want) << got.String();
    // Shows why the merge is needed: returning size 3 where 1 was planned would be an inconsistent
    // result to the host.
    EXPECT_TRUE(hostcheck::AssertObjectCompatible(c.planned, got).empty());
  }

  // A failed update: the host keeps what the resource wrote, which says what was done.
  Harness h;
  h.schema = schema;
  h.type = type;
  h.proto.update = [&](const ze5::Context&, const tf::UpdateRequest&, tf::UpdateResponse& r) {
    r.state.SetRaw(read_back);
    r.diags.AddError("Error resizing", "refused");
  };
  h.Start();
  h.Configure(S("x"));
  // Only id, name and size are known in this plan, and size is the one that differs from the
  // read-back: 1 against 3.
  const Value planned = object(Value::Number(1), unknown, Value::Unknown(addrs), Value::Unknown(Type::List(str)),
                               Value::Unknown(Type::Set(str)));
  auto r = h.Apply(read_back, planned, Value::ObjectFrom(type, {{"name", S("b")}, {"size", Value::Number(1)}}));
  EXPECT_TRUE(HasSummary(r.diags, "Error resizing"));
  // The result has size 3, not the planned 1: after an error the planned values are not laid over
  // what the resource wrote.
  EXPECT_EQ(Decode(r.new_state, type), read_back);
}

// The hook reports an error and does nothing to the state. The engine must then return the prior
// state in place of the null it gives after a successful delete, or the host would forget an item
// that still exists.
TEST(Apply, FailedDeleteKeepsTheState) {
  Harness h;
  h.proto.remove = [](const ze5::Context&, const tf::DeleteRequest&, tf::DeleteResponse& r) { r.diags.AddError("Error deleting item", "busy"); };
  h.Start();
  h.Configure(Value::String("x"));
  const Value prior = h.Item("i-1", "a", Value::String("ok"));
  auto r = h.Apply(prior, Value::Null(h.type), Value::Null(h.type));
  EXPECT_TRUE(HasSummary(r.diags, "Error deleting item"));
  EXPECT_EQ(Decode(r.new_state, h.type), prior);
}

TEST(Engine, ProviderNotConfiguredInsteadOfRunningWithoutAClient) {
  Harness h;
  // Set by both resource hooks, so one flag shows that neither create nor read was reached.
  bool ran = false;
  h.proto.create = [&](const ze5::Context&, const tf::CreateRequest&, tf::CreateResponse&) { ran = true; };
  h.proto.read = [&](const ze5::Context&, const tf::ReadRequest&, tf::ReadResponse&) { ran = true; };
  h.Start();
  h.Configure(Value::Unknown(Type::String()));  // the provider hands out nothing
  const Value prior = h.Item("i-1", "a", Value::String("ok"));
  auto c = h.Apply(Value::Null(h.type), h.Item(nullptr, "a", Value::Unknown(Type::String())), Value::ObjectFrom(h.type, {{"name", Value::String("a")}}));
  auto r = h.server->ReadResource(ze5::Context(), {"test_item", MP(prior, h.type), {}});
  auto d = h.server->ReadDataSource(ze5::Context(), {"test_item", MP(Value::ObjectFrom(h.type, {{"name", Value::String("a")}}), h.type)});
  // All three operations must answer with the same single error, and its detail has to give the
  // reason, that the provider's configuration is not known yet.
  for (const tf::Diagnostics* diags : {&c.diags, &r.diags, &d.diags}) {
    ASSERT_EQ(diags->Size(), 1u) << diags->String();
    EXPECT_EQ((*diags)[0].summary, "Provider not configured");
    EXPECT_NE((*diags)[0].detail.find("not known yet"), std::string::npos);
  }
  EXPECT_FALSE(ran);
  // Being refused must not change what the host knows: the item that was to be created is still
  // absent, and the one that was to be read keeps its state.
  EXPECT_TRUE(Decode(c.new_state, h.type).IsNull());
  EXPECT_EQ(Decode(r.new_state, h.type), prior);
}

TEST(Engine, ProviderDataReachesEveryResourceConfigure) {
  Harness h;
  std::string seen;
  // The pointer form of any_cast gives null when the data has another type, so a mismatch leaves
  // seen empty and fails the comparison at the end instead of throwing inside the hook.
  h.proto.configure = [&](const tf::ConfigureRequest& req, tf::ConfigureResponse&) {
    if (auto* s = std::any_cast<std::string>(&req.provider_data)) seen = *s;
  };
  h.proto.read = [](const ze5::Context&, const tf::ReadRequest&, tf::ReadResponse&) {};
  h.Start();
  // Has to stand between the two calls: the provider exists only after Start(), and the data is
  // handed on when the provider is configured.
  h.provider->data = std::string("the-client");
  h.Configure(Value::String("x"));
  (void)h.server->ReadResource(ze5::Context(), {"test_item", MP(h.Item("i", "a"), h.type), {}});
  EXPECT_EQ(seen, "the-client");
}

TEST(Read, RefreshRemovesAndMendsUnknowns) {
  struct Case {
    const char* name;
    std::function<void(tf::ReadResponse&)> behave;
    std::function<void(const Value&)> check;
  };
  // The response starts from the state the host sent, so a hook that changes nothing means no
  // drift. "gone" gives a null state, which tells the host that the object no longer exists. In
  // the last case status was "ok", the hook made it unknown, and null is expected, not the old
  // "ok".
  const Case cases[] = {
      {"gone", [](tf::ReadResponse& r) { r.state.RemoveResource(); }, [](const Value& v) { EXPECT_TRUE(v.IsNull()); }},
      {"drift", [](tf::ReadResponse& r) { r.state.SetAttribute(Path::Root("status"), tf::String("drifted"), r.diags); },
       [](const Value& v) { EXPECT_EQ(*v.Attribute("status"), Value::String("drifted")); }},
      {"unknown left in state", [](tf::ReadResponse& r) { r.state.SetAttribute(Path::Root("status"), tf::String::Unknown(), r.diags); },
       [](const Value& v) { EXPECT_TRUE(v.Attribute("status")->IsNull()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    auto behave = c.behave;
    h.proto.read = [&](const ze5::Context&, const tf::ReadRequest&, tf::ReadResponse& r) { behave(r); };
    h.Start();
    h.Configure(Value::String("x"));
    auto r = h.server->ReadResource(ze5::Context(), {"test_item", MP(h.Item("i-1", "a", Value::String("ok")), h.type), "pv"});
    ASSERT_FALSE(r.diags.HasError()) << r.diags.String();
    // The hook does not touch the private state, so the engine has to carry it over unchanged.
    EXPECT_EQ(r.private_state, "pv");
    c.check(Decode(r.new_state, h.type));
  }
}

TEST(Import, PassthroughIdThenNothingElse) {
  Harness h;
  h.Start();
  h.Configure(Value::String("x"));
  // No import hook is set here, so the test resource's default runs and places the given text in
  // id.
  auto r = h.server->ImportResourceState(ze5::Context(), {"test_item", "i-42"});
  ASSERT_FALSE(r.diags.HasError()) << r.diags.String();
  ASSERT_EQ(r.imported.size(), 1u);
  EXPECT_EQ(r.imported[0].type_name, "test_item");
  const Value v = Decode(r.imported[0].state, h.type);
  // The other attributes are null: import only identifies the item, and filling in the rest is
  // left to a later read.
  EXPECT_EQ(v, Value::ObjectFrom(h.type, {{"id", Value::String("i-42")}}));

  Harness empty;
  // A hook that neither writes a state nor reports an error must not pass as an import of nothing;
  // the engine supplies the error itself.
  empty.proto.import_state = [](const ze5::Context&, const tf::ImportStateRequest&, tf::ImportStateResponse&) {};
  empty.Start();
  empty.Configure(Value::String("x"));
  auto e = empty.server->ImportResourceState(ze5::Context(), {"test_item", "i-42"});
  EXPECT_TRUE(HasSummary(e.diags, "Missing Resource Import State"));
  EXPECT_TRUE(e.imported.empty());
}

// The provider is started but not configured: upgrading a stored state must work without a client,
// since it only translates JSON into the current type.
TEST(Upgrade, RawJSONIntoTheCurrentSchema) {
  Harness h;
  h.Start();
  struct Case {
    const char* name;
    // The schema under test does not set a version, and 0 is accepted as current here. A state of
    // version 1 is therefore newer than the schema and is refused, not guessed at.
    std::int64_t version;
    std::string json;
    const char* summary;  // nullptr: success
  };
  // In the first case "legacy" is not in the schema and is dropped, while status is missing from
  // the JSON and becomes null. The other cases separate two errors: text that cannot be decoded,
  // and a request that cannot be upgraded at all because its version is too new or it is empty.
  const Case cases[] = {
      {"removed attribute ignored", 0, "{\n  \"id\": \"i-1\",\n  \"name\": \"a\",\n  \"legacy\": [1]\n}", nullptr},
      {"newer version", 1, R"({"id":"i-1"})", "Unable to Upgrade Resource State"},
      {"malformed JSON", 0, R"({"id":)", "Unable to Decode Value"},
      {"wrong type", 0, R"({"id": {"x": 1}})", "Unable to Decode Value"},
      {"nothing sent", 0, "", "Unable to Upgrade Resource State"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = h.server->UpgradeResourceState(ze5::Context(), {"test_item", c.version, c.json, {}});
    if (c.summary) {
      EXPECT_TRUE(HasSummary(r.diags, c.summary)) << r.diags.String();
      continue;
    }
    ASSERT_FALSE(r.diags.HasError()) << r.diags.String();
    EXPECT_EQ(Decode(r.upgraded_state, h.type),
              Value::ObjectFrom(h.type, {{"id", Value::String("i-1")}, {"name", Value::String("a")}}));
  }
}

TEST(Validate, ValidatorsSkipUnknownValues) {
  // Attributes that carry validators are mixed with a plain one, group. A conflict between cidr
  // and group is expected on cidr only, because that is where the validator sits.
  tf::Schema s;
  // Has to describe the same object as the nested attributes of "rules" below, since list elements
  // are built with this type and encoded with the schema's.
  const Type rule = Type::Object({{"proto", Type::String()}});
  s.attributes = {
      {.name = "engine", .type = Type::String(), .optional = true, .validators = {tf::OneOf({"postgres", "kafka"})}},
      {.name = "cidr", .type = Type::String(), .optional = true, .validators = {tf::ConflictsWith({Path::Root("group")})}},
      {.name = "group", .type = Type::String(), .optional = true},
      {.name = "label", .type = Type::String(), .optional = true, .validators = {tf::NotEmpty()}},
      {.name = "count", .type = Type::Number(), .optional = true, .validators = {tf::AtLeast(1)}},
      {.name = "rules", .nesting = tf::Nesting::List,
       .attributes = {{.name = "proto", .type = Type::String(), .optional = true, .validators = {tf::OneOf({"tcp"})}}},
       .optional = true},
  };
  Harness h;
  h.schema = s;
  h.type = s.ValueType();
  h.Start();
  const Value u = Value::Unknown(Type::String());
  struct Case {
    const char* name;
    // Attributes left out here are null in the configuration.
    std::vector<std::pair<std::string, Value>> config;
    // Compared in order and in full, so an extra error fails as much as a missing one. List
    // positions count from 0: the second rule is rules[1].
    std::vector<std::string> error_paths;
  };
  // An unknown value may still turn out valid, so it must not be refused: an unknown engine may
  // become "kafka", and an unknown group may become null, which would not conflict with cidr.
  const Case cases[] = {
      {"valid", {{"engine", Value::String("kafka")}, {"cidr", Value::String("0.0.0.0/0")}}, {}},
      {"not one of", {{"engine", Value::String("mysql")}}, {"engine"}},
      {"unknown engine", {{"engine", u}}, {}},
      {"both set", {{"cidr", Value::String("10/8")}, {"group", Value::String("g")}}, {"cidr"}},
      {"other unknown", {{"cidr", Value::String("10/8")}, {"group", u}}, {}},
      {"own unknown", {{"cidr", u}, {"group", Value::String("g")}}, {}},
      {"nested element", {{"rules", Value::List(rule, {Value::ObjectFrom(rule, {{"proto", Value::String("tcp")}}),
                                                       Value::ObjectFrom(rule, {{"proto", Value::String("udp")}})})}},
       {"rules[1].proto"}},
      {"unknown list", {{"rules", Value::Unknown(Type::List(rule))}}, {}},
      {"empty text", {{"label", Value::String("")}}, {"label"}},
      {"one character", {{"label", Value::String("x")}, {"count", Value::Number(1)}}, {}},
      {"below the minimum", {{"count", Value::Number(0)}}, {"count"}},
      {"negative", {{"count", Value::Number(-3)}}, {"count"}},
      {"unknown number", {{"count", Value::Unknown(Type::Number())}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = h.server->ValidateResourceConfig(ze5::Context(), {"test_item", MP(Value::ObjectFrom(h.type, c.config), h.type)});
    std::vector<std::string> paths;
    for (const tf::Diagnostic& d : r.diags) {
      EXPECT_EQ(d.severity, tf::Severity::Error);
      // A diagnostic without a path adds "", which is in none of the expected lists, so the case
      // fails.
      paths.push_back(d.path ? d.path->String() : "");
    }
    EXPECT_EQ(paths, c.error_paths) << r.diags.String();
  }
  // The texts name the attribute and the value given.
  auto empty = h.server->ValidateResourceConfig(
      ze5::Context(), {"test_item", MP(Value::ObjectFrom(h.type, {{"label", Value::String("")}, {"count", Value::Number(0)}}), h.type)});
  ASSERT_EQ(empty.diags.Size(), 2u) << empty.diags.String();
  // The length is reported for text and the value for a number; both happen to be 0 here.
  EXPECT_EQ(empty.diags[0].detail, "Attribute label string length must be at least 1, got: 0");
  EXPECT_EQ(empty.diags[1].detail, "Attribute count value must be at least 1, got: 0");
  // This single byte is not the start of any MessagePack value, so the engine has to answer with a
  // decoding error before any validator can run.
  auto bad = h.server->ValidateResourceConfig(ze5::Context(), {"test_item", {"\xc1", {}}});
  EXPECT_TRUE(HasSummary(bad.diags, "Unable to Decode Value"));
}

TEST(Validate, RangesLengthsAndPatterns) {
  // name has two validators, which both run even when the first one fails. Their messages are
  // expected in the order of the list.
  tf::Schema s;
  s.attributes = {
      {.name = "replicas", .type = Type::Number(), .optional = true, .validators = {tf::Between(1, 3)}},
      {.name = "name", .type = Type::String(), .optional = true,
       .validators = {tf::LengthBetween(3, 5), tf::Matches("[a-z]+", "must be lower-case letters")}},
  };
  Harness h;
  h.schema = s;
  h.type = s.ValueType();
  h.Start();
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Value>> config;
    std::vector<std::string> details;
  };
  // Bounds are inclusive: 1 and 3 pass, 0 and 4 fail. Three accented letters take six bytes in
  // UTF-8 but count as three characters, so only the pattern objects to them. "abC" contains a
  // match for [a-z]+ but is refused, because the pattern must cover the whole value.
  const Case cases[] = {
      {"in range", {{"replicas", Value::Number(1)}, {"name", Value::String("abcde")}}, {}},
      {"upper bound", {{"replicas", Value::Number(3)}}, {}},
      {"above", {{"replicas", Value::Number(4)}}, {"Attribute replicas value must be between 1 and 3, got: 4"}},
      {"below", {{"replicas", Value::Number(0)}}, {"Attribute replicas value must be between 1 and 3, got: 0"}},
      {"unknown number", {{"replicas", Value::Unknown(Type::Number())}}, {}},
      {"too short", {{"name", Value::String("ab")}}, {"Attribute name string length must be between 3 and 5, got: 2"}},
      {"characters, not bytes", {{"name", Value::String("\xc3\xa9\xc3\xa9\xc3\xa9")}},
       {"Attribute name must be lower-case letters, got: \"\xc3\xa9\xc3\xa9\xc3\xa9\""}},
      {"whole value must match", {{"name", Value::String("abC")}}, {"Attribute name must be lower-case letters, got: \"abC\""}},
      {"both fail", {{"name", Value::String("ABCDEF")}},
       {"Attribute name string length must be between 3 and 5, got: 6",
        "Attribute name must be lower-case letters, got: \"ABCDEF\""}},
      {"unknown text", {{"name", Value::Unknown(Type::String())}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = h.server->ValidateResourceConfig(ze5::Context(), {"test_item", MP(Value::ObjectFrom(h.type, c.config), h.type)});
    std::vector<std::string> details;
    for (const tf::Diagnostic& d : r.diags) details.push_back(d.detail);
    EXPECT_EQ(details, c.details) << r.diags.String();
  }
}

TEST(Validate, AddressesAndRanges) {
  tf::Schema s;
  s.attributes = {
      {.name = "address", .type = Type::String(), .optional = true, .validators = {tf::IPAddress()}},
      {.name = "range", .type = Type::String(), .optional = true, .validators = {tf::CIDR()}},
      {.name = "range4", .type = Type::String(), .optional = true, .validators = {tf::CIDR(true)}},
  };
  Harness h;
  h.schema = s;
  h.type = s.ValueType();
  h.Start();
  // The expected texts are built from a fixed start and the quoted value, so a case shows that the
  // value is repeated exactly as given, including a leading space.
  const std::string address = "Attribute address must be an IPv4 or IPv6 address, got: ";
  const std::string range = "Attribute range must be an address range in CIDR form (address/prefix length), got: ";
  const std::string range4 =
      "Attribute range4 must be an IPv4 address range in CIDR form (address/prefix length), got: ";
  struct Case {
    const char* attr;
    const char* value;
    std::string detail;  // "" passes
  };
  // Prefix lengths are tried at the limit and one past it: 32 and 33 for IPv4, 128 and 129 for
  // IPv6. Empty text passes here, so refusing it takes a separate validator such as NotEmpty.
  // range4 has the same form as range, but an IPv6 range is an error there.
  const Case cases[] = {
      {"address", "10.0.0.5", ""},
      {"address", "2001:db8::1", ""},
      {"address", "", ""},
      {"address", "10.0.0.256", address + "\"10.0.0.256\""},
      {"address", "10.0.0", address + "\"10.0.0\""},
      {"address", "10.0.0.5/32", address + "\"10.0.0.5/32\""},
      {"address", "backend-1", address + "\"backend-1\""},
      {"address", " 10.0.0.5", address + "\" 10.0.0.5\""},
      {"address", "host.example", address + "\"host.example\""},
      {"range", "0.0.0.0/0", ""},
      {"range", "10.0.0.0/32", ""},
      {"range", "2001:db8::/128", ""},
      {"range", "", ""},
      {"range", "10.0.0.0/33", range + "\"10.0.0.0/33\""},
      {"range", "2001:db8::/129", range + "\"2001:db8::/129\""},
      {"range", "10.0.0.1", range + "\"10.0.0.1\""},
      {"range", "10.0.0.0/", range + "\"10.0.0.0/\""},
      {"range", "10.0.0.0/+8", range + "\"10.0.0.0/+8\""},
      {"range", "10.0.0.0/8/8", range + "\"10.0.0.0/8/8\""},
      {"range", "any", range + "\"any\""},
      {"range4", "192.168.10.0/24", ""},
      {"range4", "fd00::/64", range4 + "\"fd00::/64\""},
      {"range4", "192.168.10.0/1000", range4 + "\"192.168.10.0/1000\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.attr) + " " + c.value);
    auto r = h.server->ValidateResourceConfig(
        ze5::Context(), {"test_item", MP(Value::ObjectFrom(h.type, {{c.attr, Value::String(c.value)}}), h.type)});
    if (c.detail.empty()) {
      EXPECT_TRUE(r.diags.Empty()) << r.diags.String();
      continue;
    }
    // Each case sets one attribute and leaves the others null, so a second diagnostic could only
    // come from a validator that objects to null.
    ASSERT_EQ(r.diags.Size(), 1u) << r.diags.String();
    EXPECT_EQ(r.diags[0].detail, c.detail);
    ASSERT_TRUE(r.diags[0].path.has_value());
    EXPECT_EQ(r.diags[0].path->String(), c.attr);
  }
  auto unknown = h.server->ValidateResourceConfig(
      ze5::Context(), {"test_item", MP(Value::ObjectFrom(h.type, {{"range", Value::Unknown(Type::String())}}), h.type)});
  // Whether an unknown range is well formed cannot be told yet, so nothing is reported.
  EXPECT_TRUE(unknown.diags.Empty()) << unknown.diags.String();
}

// Two attributes of one element of a nested block exclude each other; the same two in different
// elements, or one of them "", do not.
TEST(Validate, ConflictsWithSiblingLooksAtTheSameElement) {
  tf::Schema s;
  s.attributes = {
      {.name = "rules",
       .nesting = tf::Nesting::Set,
       .attributes = {{.name = "prefix", .type = Type::String(), .optional = true,
                       .validators = {tf::ConflictsWithSibling({"group"})}},
                      {.name = "group", .type = Type::String(), .optional = true}},
       .optional = true},
  };
  Harness h;
  h.schema = s;
  h.type = s.ValueType();
  h.Start();
  // Takes the element type from the schema's own type, where "rules" is the only attribute and so
  // has index 0. A type written out by hand could drift from the nested attributes.
  const Type elem = h.type.Attributes()[0].second.Elem();
  auto rule = [&](Value prefix, Value group) {
    return Value::ObjectFrom(elem, {{"prefix", std::move(prefix)}, {"group", std::move(group)}});
  };
  const Value none = Value::Null(Type::String());
  struct Case {
    const char* name;
    std::vector<Value> rules;
    // A conflict counts once, not twice, since only prefix carries the validator.
    std::size_t errors;
  };
  // The second case holds the same two values as the first but in separate elements, and must
  // pass: a check over the whole set would wrongly refuse it. An unknown group is left alone
  // because it may become null or "".
  const Case cases[] = {
      {"both in one element", {rule(Value::String("0.0.0.0/0"), Value::String("sg-1"))}, 1},
      {"one each in two elements", {rule(Value::String("0.0.0.0/0"), none), rule(none, Value::String("sg-1"))}, 0},
      {"an empty prefix is not set", {rule(Value::String(""), Value::String("sg-1"))}, 0},
      {"an empty group is not set", {rule(Value::String("10.0.0.0/8"), Value::String(""))}, 0},
      {"an unknown group may still be null", {rule(Value::String("10.0.0.0/8"), Value::Unknown(Type::String()))}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Value config = Value::ObjectFrom(h.type, {{"rules", Value::Set(elem, c.rules)}});
    auto r = h.server->ValidateResourceConfig(ze5::Context(), {"test_item", MP(config, h.type)});
    ASSERT_EQ(r.diags.Size(), c.errors) << r.diags.String();
    if (c.errors == 0) continue;
    EXPECT_EQ(r.diags[0].summary, "Invalid Attribute Combination");
    // The attribute names appear without an element's position or value, as elements of a set have
    // no index.
    EXPECT_EQ(r.diags[0].detail, "Attribute \"rules.group\" cannot be specified when \"rules.prefix\" is specified");
  }
}

TEST(Validate, ConfigRuleJudgesTheWholeConfigurationOnItsOwnAttribute) {
  tf::Schema s;
  s.attributes = {
      {.name = "kind", .type = Type::String(), .optional = true},
      {.name = "port", .type = Type::Number(), .optional = true,
       .validators = {tf::ConfigRule("Invalid check", [](const Value& config) -> std::string {
         const Value* kind = config.Attribute("kind");
         const Value* port = config.Attribute("port");
         // Known is tested before the text is read. An unknown port is not null, so it passes: it
         // may still get a number. The returned text becomes the detail of the error, and "" means
         // no objection.
         if (kind->IsKnown() && kind->AsString() == "tcp" && port->IsNull()) return "tcp needs a port";
         return "";
       })}},
  };
  Harness h;
  h.schema = s;
  h.type = s.ValueType();
  h.Start();
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, Value>> config;
    std::size_t errors;
  };
  const Case cases[] = {
      // The rule runs though its own attribute is null: that is what it refuses.
      {"tcp without a port", {{"kind", Value::String("tcp")}}, 1},
      {"tcp with a port", {{"kind", Value::String("tcp")}, {"port", Value::Number(80)}}, 0},
      {"another kind", {{"kind", Value::String("nova")}}, 0},
      {"kind unknown", {{"kind", Value::Unknown(Type::String())}}, 0},
      {"port unknown", {{"kind", Value::String("tcp")}, {"port", Value::Unknown(Type::Number())}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = h.server->ValidateResourceConfig(ze5::Context(), {"test_item", MP(Value::ObjectFrom(h.type, c.config), h.type)});
    ASSERT_EQ(r.diags.Size(), c.errors) << r.diags.String();
    if (c.errors == 0) continue;
    EXPECT_EQ(r.diags[0].severity, tf::Severity::Error);
    EXPECT_EQ(r.diags[0].summary, "Invalid check");
    EXPECT_EQ(r.diags[0].detail, "tcp needs a port");
    ASSERT_TRUE(r.diags[0].path.has_value());
    // The error belongs to port, the attribute that holds the rule, although the rule also looked
    // at kind.
    EXPECT_EQ(r.diags[0].path->String(), "port");
  }
}

TEST(DataSource, ReadStartsFromTheConfiguration) {
  Harness h;
  h.Start();
  h.Configure(Value::String("x"));
  auto r = h.server->ReadDataSource(ze5::Context(), {"test_item", MP(Value::ObjectFrom(h.type, {{"name", Value::String("a")}}), h.type)});
  ASSERT_FALSE(r.diags.HasError()) << r.diags.String();
  // name comes from the configuration and id from the lookup. status was set by neither and must
  // be null.
  EXPECT_EQ(Decode(r.state, h.type),
            Value::ObjectFrom(h.type, {{"id", Value::String("looked-up")}, {"name", Value::String("a")}}));
}

TEST(Engine, StopProviderAndCancelledCallsEndRunningOperations) {
  Harness h;
  h.proto.read = [](const ze5::Context& ctx, const tf::ReadRequest&, tf::ReadResponse& r) {
    // Sleep returns early with an error when its context ends, and the hook passes that text on as
    // its detail. Without a stop or a cancel the read would last 20 seconds.
    if (ze5::Err e = ctx.Sleep(std::chrono::seconds(20))) r.diags.AddError("Error reading item", e.text());
  };
  h.Start();
  h.Configure(Value::String("x"));
  const tf::engine::ReadResourceRequest req{"test_item", MP(h.Item("i", "a"), h.type), {}};

  for (const char* how : {"StopProvider", "cancelled call"}) {
    SCOPED_TRACE(how);
    const bool stop = std::string(how) == "StopProvider";
    auto [call, cancel] = ze5::Context().WithCancel();
    tf::engine::ReadResourceResponse resp1, resp2;
    const auto start = std::chrono::steady_clock::now();
    std::thread t1([&, call = call] { resp1 = h.server->ReadResource(call, req); });
    // When the provider is stopped, this read has a context of its own, unrelated to the other
    // thread's, so both can end only if the stop reaches every running operation. In the other
    // round both share the cancelled context.
    std::thread t2([&] { resp2 = h.server->ReadResource(stop ? ze5::Context() : call, req); });
    // Gives both reads time to begin. A stop ends only operations already running, so one sent too
    // early would leave them asleep for the full 20 seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (stop) h.server->StopProvider();
    else cancel();
    // Both threads are joined before their responses are read, which the threads write without a
    // lock.
    t1.join();
    t2.join();
    // Wide enough for a slow machine, yet far below the 20 seconds of an uninterrupted read.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    for (auto* r : {&resp1, &resp2}) {
      ASSERT_EQ(r->diags.Size(), 1u);
      EXPECT_EQ(r->diags[0].detail, "context canceled");
    }
  }
  // Operations after a stop run normally.
  auto [call, cancel] = ze5::Context().WithTimeout(std::chrono::milliseconds(100));
  // The 100 ms deadline ends this read in place of a cancel. Had the earlier stop still been in
  // force, the detail would read "context canceled".
  auto r = h.server->ReadResource(call, req);
  ASSERT_EQ(r.diags.Size(), 1u);
  EXPECT_EQ(r.diags[0].detail, "context deadline exceeded");  // ended by the call's own deadline
  cancel();
}


// A validator or plan modifier over many thousand set elements: a cancelled call or a
// StopProvider ends the walk within a few dozen elements, with an error instead of a verdict.
TEST(Engine, CancelledCallsAndStopProviderEndLongValidationAndPlanning) {
  // Counts elements as a validator and as a plan modifier at once, and runs at_100 from inside the
  // 100th call. The interruption thus always falls in the middle of a walk, with no second thread
  // and no timing. calls is mutable because both methods are const.
  struct Counter final : tf::Validator, tf::PlanModifier {
    mutable int calls = 0;
    std::function<void()> at_100;
    std::string Description() const override { return "counts"; }
    void Validate(const tf::ValidateRequest&, tf::Diagnostics&) const override {
      // Equality makes at_100 run once for each reset of calls, not for every element after the
      // hundredth.
      if (++calls == 100) at_100();
    }
    void Modify(const tf::PlanModifyRequest&, tf::PlanModifyResponse&) const override {
      if (++calls == 100) at_100();
    }
  };
  // Shared so that one object sits in both lists of the schema while the test keeps its own handle
  // to read and reset the count.
  auto counter = std::make_shared<Counter>();
  tf::Schema s;
  s.attributes = {{.name = "rules",
                   .nesting = tf::Nesting::Set,
                   .attributes = {{.name = "port", .type = Type::Number(), .required = true,
                                   .plan_modifiers = {counter}, .validators = {counter}}},
                   .optional = true}};
  Harness h;
  h.schema = s;
  h.type = s.ValueType();
  h.Start();
  const Type rule = h.type.Attributes()[0].second.Elem();
  std::vector<Value> rules;
  // Every port is different, since equal elements of a set could be merged and the final count
  // would not reach 20000.
  for (int i = 0; i < 20000; ++i) rules.push_back(Value::ObjectFrom(rule, {{"port", Value::Number(i)}}));
  const Value config = Value::ObjectFrom(h.type, {{"rules", Value::Set(rule, rules)}});
  const tf::engine::DynamicValue mp = MP(config, h.type);

  for (const char* how : {"cancelled call", "StopProvider"}) {
    SCOPED_TRACE(how);
    auto [call, cancel] = ze5::Context().WithCancel();
    // The stop is called from within the running validator, so StopProvider must return while an
    // operation is still in progress instead of waiting for it.
    counter->at_100 = std::string(how) == "StopProvider" ? std::function<void()>([&] { h.server->StopProvider(); })
                                                          : cancel;
    counter->calls = 0;
    auto v = h.server->ValidateResourceConfig(call, {"test_item", mp});
    // A single error: the elements left unchecked must not be reported as valid or invalid.
    ASSERT_EQ(v.diags.Size(), 1u) << v.diags.String();
    EXPECT_EQ(v.diags[0].summary, "Operation cancelled");
    EXPECT_EQ(v.diags[0].detail,
              "The request was cancelled (context canceled) before validation was complete; nothing was decided.");
    // The walk is interrupted at call 100 and may run on a little before it notices; 1000 leaves
    // room for that and is still far from the full 20000.
    EXPECT_LT(counter->calls, 1000);

    // The first context is already cancelled, so planning needs a new one. at_100 still holds a
    // copy of the old cancel and has to be given the new one too, or nothing would interrupt the
    // plan.
    std::tie(call, cancel) = ze5::Context().WithCancel();
    if (std::string(how) != "StopProvider") counter->at_100 = cancel;
    counter->calls = 0;
    // The null prior state makes this the plan of a create, with the same value sent as proposed
    // state and as configuration.
    auto p = h.server->PlanResourceChange(call, {"test_item", MP(Value::Null(h.type), h.type), mp, mp, {}});
    ASSERT_EQ(p.diags.Size(), 1u) << p.diags.String();
    EXPECT_EQ(p.diags[0].detail,
              "The request was cancelled (context canceled) before the plan was complete; nothing was decided.");
    // No bytes at all, not even an encoded null, which could be taken for a planned result.
    EXPECT_TRUE(p.planned_state.msgpack.empty());
    EXPECT_LT(counter->calls, 1000);
  }
  // Uncancelled, every element is seen.
  counter->at_100 = [] {};
  counter->calls = 0;
  EXPECT_TRUE(h.server->ValidateResourceConfig(ze5::Context(), {"test_item", mp}).diags.Empty());
  // Each element is validated exactly once. The stops in the loop above have no effect on this
  // later call.
  EXPECT_EQ(counter->calls, 20000);
}

}  // namespace
