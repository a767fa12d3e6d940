// The framework end to end: the test-only provider binary started by the in-repo test host,
// driven through create → read → plan again (empty) → import → read → update → replace →
// destroy, every answer checked with the host's own plan-validity and apply-consistency rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "e2e_provider.h"
#include "framework/msgpack.h"
#include "hostcheck/host_rules.h"
#include "test_host.h"

namespace {

namespace fs = std::filesystem;
using tf::Path;
using tf::Type;
using tf::Value;

std::string DiagText(const google::protobuf::RepeatedPtrField<tfplugin6::Diagnostic>& diags) {
  std::string out;
  for (const auto& d : diags) out += d.summary() + ": " + d.detail() + "\n";
  return out;
}

// Only ERROR severity counts, so a response that carries just warnings passes.
bool HasError(const google::protobuf::RepeatedPtrField<tfplugin6::Diagnostic>& diags) {
  for (const auto& d : diags)
    if (d.severity() == tfplugin6::Diagnostic::ERROR) return true;
  return false;
}

// Adds one non-fatal failure per problem, so a single run shows them all and the test continues.
void ExpectNone(const std::vector<std::string>& problems, const std::string& what) {
  for (const std::string& p : problems) ADD_FAILURE() << what << ": " << p;
}

// Plays the host: encodes with the schema, calls, checks the answer as the host would.
class Host {
 public:
  // type_ is computed from schema_, so schema_ must stay declared before it: members are
  // initialised in declaration order. The plugin is held by reference and has to outlive the host.
  Host(ze5::testhost::Plugin& plugin) : plugin_(plugin), schema_(e2e::ItemSchema()), type_(schema_.ValueType()) {}

  const tf::Schema& schema() const { return schema_; }
  const Type& type() const { return type_; }
  tfplugin6::Provider::Stub& stub() { return plugin_.Provider(); }

  tfplugin6::DynamicValue DV(const Value& v) const {
    tfplugin6::DynamicValue d;
    d.set_msgpack(tf::EncodeMsgpack(v, type_));
    return d;
  }
  // A value that doesn't decode fails the test but not fatally. The caller goes on with a default
  // Value, so later checks may fail as a consequence; look at the first failure.
  Value Decode(const tfplugin6::DynamicValue& d) const {
    auto v = tf::DecodeMsgpack(d.msgpack(), type_);
    EXPECT_TRUE(v) << (v ? "" : v.error().message);
    return v ? *v : Value();
  }

  // What PlanChange learns and Apply needs. replace holds the attribute paths that force a
  // replacement, with steps joined by dots.
  struct Plan {
    Value planned;
    std::vector<std::string> replace;
    std::string private_state;
  };
  // A null prior plans a create and a null config plans a destroy. The proposed new state is
  // worked out here with the host's merge rules, because the provider expects it ready made in the
  // request.
  Plan PlanChange(const Value& prior, const Value& config) {
    tfplugin6::PlanResourceChange::Request req;
    req.set_type_name("e2e_item");
    *req.mutable_prior_state() = DV(prior);
    *req.mutable_proposed_new_state() = DV(hostcheck::ProposedNew(schema_, prior, config));
    *req.mutable_config() = DV(config);
    tfplugin6::PlanResourceChange::Response resp;
    auto call = ze5::testhost::CallContext();
    EXPECT_TRUE(stub().PlanResourceChange(call.get(), req, &resp).ok());
    EXPECT_FALSE(HasError(resp.diagnostics())) << DiagText(resp.diagnostics());
    Plan p{Decode(resp.planned_state()), {}, resp.planned_private()};
    ExpectNone(hostcheck::AssertPlanValid(schema_, prior, config, p.planned), "invalid plan");
    for (const auto& path : resp.requires_replace()) {
      std::string s;
      // The dot goes in front of every step but the first: steps "a" and "b" give "a.b", and the
      // single step "kind" gives "kind".
      for (const auto& step : path.steps()) s += (s.empty() ? "" : ".") + step.attribute_name();
      p.replace.push_back(s);
    }
    // During apply the host plans again and refuses a plan whose known values moved.
    tfplugin6::PlanResourceChange::Response again;
    // A gRPC client context serves one call only, so the second plan needs its own. The request is
    // sent again unchanged.
    auto call2 = ze5::testhost::CallContext();
    EXPECT_TRUE(stub().PlanResourceChange(call2.get(), req, &again).ok());
    ExpectNone(hostcheck::AssertObjectCompatible(p.planned, Decode(again.planned_state())), "inconsistent final plan");
    return p;
  }

  // prior and config must be the ones the plan was made from, or the compatibility check compares
  // unrelated values.
  Value Apply(const Value& prior, const Plan& plan, const Value& config) {
    tfplugin6::ApplyResourceChange::Request req;
    req.set_type_name("e2e_item");
    *req.mutable_prior_state() = DV(prior);
    *req.mutable_planned_state() = DV(plan.planned);
    *req.mutable_config() = DV(config);
    // The private bytes from the plan go back as they came; the host doesn't look inside them.
    req.set_planned_private(plan.private_state);
    tfplugin6::ApplyResourceChange::Response resp;
    auto call = ze5::testhost::CallContext();
    EXPECT_TRUE(stub().ApplyResourceChange(call.get(), req, &resp).ok());
    EXPECT_FALSE(HasError(resp.diagnostics())) << DiagText(resp.diagnostics());
    const Value out = Decode(resp.new_state());
    ExpectNone(hostcheck::AssertResultValid(schema_, out), "invalid result after apply");
    // Unknown values in the plan may turn into anything, as the id does when it becomes "item-1",
    // but values the plan already knew must come back the same.
    ExpectNone(hostcheck::AssertObjectCompatible(plan.planned, out), "inconsistent result after apply");
    EXPECT_EQ(plan.planned.IsNull(), out.IsNull()) << "a delete returns null, anything else non-null";
    return out;
  }

  // Returns a null value when the provider reports the object as gone, so callers can test for
  // that with IsNull.
  Value Read(const Value& state) {
    tfplugin6::ReadResource::Request req;
    req.set_type_name("e2e_item");
    *req.mutable_current_state() = DV(state);
    tfplugin6::ReadResource::Response resp;
    auto call = ze5::testhost::CallContext();
    EXPECT_TRUE(stub().ReadResource(call.get(), req, &resp).ok());
    EXPECT_FALSE(HasError(resp.diagnostics())) << DiagText(resp.diagnostics());
    const Value out = Decode(resp.new_state());
    ExpectNone(hostcheck::AssertResultValid(schema_, out), "invalid result after read");
    return out;
  }

  // The result is only a starting state, with the id set and the rest null. A Read has to follow
  // to get the full object.
  Value Import(const std::string& id) {
    tfplugin6::ImportResourceState::Request req;
    req.set_type_name("e2e_item");
    req.set_id(id);
    tfplugin6::ImportResourceState::Response resp;
    auto call = ze5::testhost::CallContext();
    EXPECT_TRUE(stub().ImportResourceState(call.get(), req, &resp).ok());
    EXPECT_FALSE(HasError(resp.diagnostics())) << DiagText(resp.diagnostics());
    EXPECT_EQ(resp.imported_resources_size(), 1);
    // The expectation above doesn't stop the function, so this keeps imported_resources(0) from
    // being read when the list is empty.
    if (resp.imported_resources_size() != 1) return Value();
    EXPECT_EQ(resp.imported_resources(0).type_name(), "e2e_item");
    const Value out = Decode(resp.imported_resources(0).state());
    EXPECT_FALSE(out.IsNull()) << "Import returned null resource";
    return out;
  }

 private:
  ze5::testhost::Plugin& plugin_;
  tf::Schema schema_;
  Type type_;
};

// Every test gets its own empty folder and its own provider process, so ids start at item-1 and no
// configuration carries over between tests.
class Lifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array,
    // and store_ can take the path only after the call.
    char tmpl[] = "/tmp/ze5-e2e-store-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    store_ = tmpl;
    ze5::testhost::LaunchOptions opts;
    opts.binary = E2E_PROVIDER_BINARY;
    // The provider reads this variable in its own process, so it must be set before Start.
    opts.env["E2E_STORE_DIR"] = store_.string();
    auto p = ze5::testhost::Plugin::Start(opts);
    ASSERT_TRUE(p) << p.error().text();
    plugin_ = std::move(*p);
  }
  void TearDown() override {
    // TearDown also runs when SetUp failed, in which case there may be no plugin. The process is
    // stopped and waited for before its folder is removed, so it can't write there during the
    // cleanup.
    if (plugin_) {
      (void)plugin_->Shutdown();
      (void)plugin_->Wait();
    }
    fs::remove_all(store_);
  }
  // Fetches the schema and then configures the provider with the given label, which may be
  // unknown. A failed ASSERT leaves only this helper, not the calling test.
  void Configure(Host& host, const Value& label) {
    tfplugin6::GetProviderSchema::Response schema;
    auto c1 = ze5::testhost::CallContext();
    ASSERT_TRUE(host.stub().GetProviderSchema(c1.get(), {}, &schema).ok());
    ASSERT_TRUE(schema.resource_schemas().contains("e2e_item"));
    // The tests plan deletions too, and this capability is how a provider says it takes part in
    // planning a destroy.
    EXPECT_TRUE(schema.server_capabilities().plan_destroy());
    EXPECT_FALSE(HasError(schema.diagnostics())) << DiagText(schema.diagnostics());
    // Must mirror the provider's own schema, since the bytes are encoded with this type and
    // decoded with that one.
    const Type ptype = Type::Object({{"label", Type::String()}});
    tfplugin6::ConfigureProvider::Request req;
    req.mutable_config()->set_msgpack(tf::EncodeMsgpack(Value::ObjectFrom(ptype, {{"label", label}}), ptype));
    tfplugin6::ConfigureProvider::Response resp;
    auto c2 = ze5::testhost::CallContext();
    ASSERT_TRUE(host.stub().ConfigureProvider(c2.get(), req, &resp).ok());
    ASSERT_FALSE(HasError(resp.diagnostics())) << DiagText(resp.diagnostics());
  }

  fs::path store_;
  std::unique_ptr<ze5::testhost::Plugin> plugin_;
};

TEST_F(Lifecycle, CreateReadImportUpdateReplaceDestroy) {
  Host h(*plugin_);
  Configure(h, Value::String("x"));
  const Type& t = h.type();
  // Taken from the schema rather than written out, so the rule values below follow any change to
  // the nested attributes.
  const Type rule = t.Attributes()[*t.AttributeIndex("rules")].second.Elem();
  // Without proto the rule leaves protocol unset, and the schema default "tcp" fills it in during
  // planning.
  auto Rule = [&](std::int64_t port, Value proto = Value()) {
    return Value::ObjectFrom(rule, {{"port", Value::Number(port)}, {"protocol", proto}});
  };
  // id, size, created and revision are left out and so are null, as in a configuration that
  // doesn't mention them.
  auto Config = [&](const char* name, const char* kind, std::vector<Value> rules) {
    return Value::ObjectFrom(t, {{"name", Value::String(name)},
                                 {"kind", Value::String(kind)},
                                 {"tags", Value::Set(Type::String(), {Value::String("x")})},
                                 {"rules", Value::Set(rule, std::move(rules))}});
  };

  // Create.
  const Value config1 = Config("one", "a", {Rule(80)});
  auto plan = h.PlanChange(Value::Null(t), config1);
  EXPECT_TRUE(plan.replace.empty());
  EXPECT_TRUE(plan.planned.Attribute("id")->IsUnknown());
  Value state = h.Apply(Value::Null(t), plan, config1);
  // Fatal, because the lines below dereference attributes that a null state wouldn't have.
  ASSERT_TRUE(state.IsKnown());
  const std::string id = state.Attribute("id")->AsString();
  EXPECT_EQ(id, "item-1");
  EXPECT_EQ(*state.Attribute("size"), Value::Number(1));  // the default
  EXPECT_TRUE(fs::exists(store_ / "item-1.json"));

  // Read: no drift; plan again: empty.
  EXPECT_EQ(h.Read(state), state);
  auto again = h.PlanChange(state, config1);
  // This covers revision as well: it has no plan modifier, so the engine must leave it alone when
  // nothing else changes instead of marking it unknown.
  EXPECT_EQ(again.planned, state) << "the plan after apply is not empty";
  EXPECT_TRUE(again.replace.empty());

  // Import, then read: the same state as applied.
  const Value imported = h.Import(id);
  EXPECT_EQ(*imported.Attribute("id"), Value::String(id));
  EXPECT_TRUE(imported.Attribute("name")->IsNull());
  // Only the id came from the import, so equality here shows that Read rebuilds every attribute
  // from the stored record.
  EXPECT_EQ(h.Read(imported), state);

  // In-place update: stable computed values stay, the revision is unknown and then 2.
  const Value config2 = Config("two", "a", {Rule(80), Rule(443, Value::String("udp"))});
  auto upd = h.PlanChange(state, config2);
  EXPECT_TRUE(upd.replace.empty());
  EXPECT_EQ(*upd.planned.Attribute("id"), Value::String(id));
  EXPECT_EQ(*upd.planned.Attribute("created"), *state.Attribute("created"));
  EXPECT_TRUE(upd.planned.Attribute("revision")->IsUnknown());
  state = h.Apply(state, upd, config2);
  EXPECT_EQ(*state.Attribute("revision"), Value::Number(2));
  EXPECT_EQ(h.Read(state), state);
  EXPECT_EQ(h.PlanChange(state, config2).planned, state);

  // Replacement: the host plans the replace, then a delete and a create (null prior).
  const Value config3 = Config("two", "b", {Rule(80)});
  auto rep = h.PlanChange(state, config3);
  // rules changes here too, but only kind carries the replace modifier, so it must be the only
  // path listed.
  EXPECT_EQ(rep.replace, std::vector<std::string>{"kind"});
  // Deletion comes first and frees the number, so the create that follows can use item-1 again.
  // The create gets a plan of its own from a null prior, since rep was planned against the old
  // object.
  auto del = h.PlanChange(state, Value::Null(t));
  EXPECT_TRUE(del.planned.IsNull());
  EXPECT_TRUE(h.Apply(state, del, Value::Null(t)).IsNull());
  auto create = h.PlanChange(Value::Null(t), config3);
  state = h.Apply(Value::Null(t), create, config3);
  EXPECT_EQ(*state.Attribute("kind"), Value::String("b"));
  EXPECT_EQ(*state.Attribute("revision"), Value::Number(1));  // a new object, not the updated one
  // Counts the files in the folder: one means the old item is gone and only its replacement is
  // left.
  EXPECT_EQ(std::distance(fs::directory_iterator(store_), fs::directory_iterator()), 1);

  // Gone outside the host: read removes it.
  const Value gone_copy = state;
  // Destroy.
  auto destroy = h.PlanChange(state, Value::Null(t));
  EXPECT_TRUE(h.Apply(state, destroy, Value::Null(t)).IsNull());
  EXPECT_TRUE(fs::is_empty(store_));
  // The saved state still names the deleted item. Its file is missing, so the resource is dropped
  // and the host gets null, without an error.
  EXPECT_TRUE(h.Read(gone_copy).IsNull());
}

// An unknown label makes the provider's Configure return early without a store. The call then uses
// the stub directly, because Host::Read would count the expected diagnostic as a failure.
TEST_F(Lifecycle, UnknownProviderConfigurationGivesProviderNotConfigured) {
  Host h(*plugin_);
  Configure(h, Value::Unknown(Type::String()));
  tfplugin6::ReadResource::Request req;
  req.set_type_name("e2e_item");
  *req.mutable_current_state() =
      h.DV(Value::ObjectFrom(h.type(), {{"id", Value::String("item-9")}, {"name", Value::String("n")}}));
  tfplugin6::ReadResource::Response resp;
  auto call = ze5::testhost::CallContext();
  ASSERT_TRUE(h.stub().ReadResource(call.get(), req, &resp).ok());
  // Fatal, because the next line reads the first diagnostic.
  ASSERT_EQ(resp.diagnostics_size(), 1);
  EXPECT_EQ(resp.diagnostics(0).summary(), "Provider not configured");
  // The state comes back unchanged rather than lost.
  EXPECT_FALSE(h.Decode(resp.new_state()).IsNull());
}

// Bad bytes must come back as a diagnostic in a successful RPC, not as a failed call or a crash.
// The request is built by hand because Host::DV can only produce well-formed values.
TEST_F(Lifecycle, MalformedValuesAreDiagnostics) {
  Host h(*plugin_);
  Configure(h, Value::String("x"));
  tfplugin6::PlanResourceChange::Request req;
  req.set_type_name("e2e_item");
  // 0xc0 is nil in MessagePack, so prior state and config decode as null and only the proposed
  // state is broken.
  req.mutable_prior_state()->set_msgpack("\xc0");
  // Announces a map of eight entries but ends after the first key.
  req.mutable_proposed_new_state()->set_msgpack("\x88\xa2id");  // truncated
  req.mutable_config()->set_msgpack("\xc0");
  tfplugin6::PlanResourceChange::Response resp;
  auto call = ze5::testhost::CallContext();
  ASSERT_TRUE(h.stub().PlanResourceChange(call.get(), req, &resp).ok());
  ASSERT_TRUE(HasError(resp.diagnostics()));
  EXPECT_EQ(resp.diagnostics(0).summary(), "Unable to Decode Value");
  // Shows that the provider process survived the bad input and didn't exit after answering.
  EXPECT_TRUE(plugin_->Running());
}

}  // namespace
