/*
 * Implements a provider whose items live as JSON files in one folder. The provider's Configure
 * reads the folder from the environment and hands out a Store, which the resource copies in its
 * own Configure before any operation uses it. On create and update the plan is decoded into a
 * model, turned into a record, written to disk and read back into the model, which becomes the new
 * state. Items are not cached in memory, so a later call or another process sees what the files
 * hold.
 */
#include "e2e_provider.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/plan_modifier.h"
#include "framework/validator.h"

namespace e2e {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tf::Type;
using tf::Value;

// Fields() ties members to schema attributes by name, so a renamed attribute must change here and
// in ItemSchema together.
struct ruleModel {
  tf::Int64 port;
  tf::String protocol;
  static constexpr auto Fields() {
    return tf::Fields(tf::Field("port", &ruleModel::port), tf::Field("protocol", &ruleModel::protocol));
  }
};

struct itemModel {
  tf::String id, name, kind;
  tf::Int64 size;
  // An empty optional stands for a null collection, which stays distinct from an empty one:
  // ToRecord writes null for the first and an empty array for the second.
  std::optional<std::vector<std::string>> tags;
  std::optional<std::vector<ruleModel>> rules;
  tf::String created;
  tf::Int64 revision;
  static constexpr auto Fields() {
    return tf::Fields(tf::Field("id", &itemModel::id), tf::Field("name", &itemModel::name),
                      tf::Field("kind", &itemModel::kind), tf::Field("size", &itemModel::size),
                      tf::Field("tags", &itemModel::tags), tf::Field("rules", &itemModel::rules),
                      tf::Field("created", &itemModel::created), tf::Field("revision", &itemModel::revision));
  }
};

// The "platform": one JSON file per item.
struct Store {
  fs::path dir;
  fs::path File(const std::string& id) const { return dir / (id + ".json"); }
  // A missing file and text that doesn't parse give the same empty result, so callers treat both
  // as a missing item. An id with a slash is turned down because File would join it into a path in
  // another folder.
  std::optional<json> Get(const std::string& id) const {
    if (id.empty() || id.find('/') != std::string::npos) return std::nullopt;
    std::ifstream in(File(id));
    if (!in) return std::nullopt;
    // The false argument makes a parse error yield a discarded value instead of an exception.
    json j = json::parse(in, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
  }
  // Opening the file truncates it, so j must be the whole record: keys the caller leaves out are
  // lost.
  bool Put(const std::string& id, const json& j) const {
    std::ofstream out(File(id));
    out << j.dump();
    return static_cast<bool>(out);
  }
  // Picks the lowest free number, so ids are reused: with item-1 and item-3 on disk it returns
  // item-2, and once the only item is deleted the next one is item-1 again.
  std::string NextId() const {
    int n = 1;
    while (fs::exists(File("item-" + std::to_string(n)))) ++n;
    return "item-" + std::to_string(n);
  }
};

// Writes only what the configuration decides. The id lives in the file name, and Create and Update
// must add created and revision themselves before storing the record.
json ToRecord(const itemModel& m) {
  json j;
  j["name"] = m.name.Get();
  // kind has no default and may be null, so it is checked before Get. name is required and size
  // has a default, so both have values by the time a plan is applied.
  j["kind"] = m.kind.IsKnown() ? json(m.kind.Get()) : json(nullptr);
  j["size"] = m.size.Get();
  j["tags"] = m.tags ? json(*m.tags) : json(nullptr);
  if (m.rules) {
    j["rules"] = json::array();
    for (const ruleModel& r : *m.rules) j["rules"].push_back({{"port", r.port.Get()}, {"protocol", r.protocol.Get()}});
  } else {
    j["rules"] = nullptr;
  }
  return j;
}

// Overwrites every field of m, resetting the optionals first, so nothing from an earlier plan or
// state survives. Indexing a const json needs the key to be present, which holds for kind, tags
// and rules because ToRecord writes them even when they are null.
void FromRecord(const std::string& id, const json& j, itemModel& m) {
  m.id = tf::String(id);
  m.name = tf::String(j.value("name", ""));
  m.kind = j["kind"].is_string() ? tf::String(j["kind"].get<std::string>()) : tf::String::Null();
  m.size = tf::Int64(j.value("size", std::int64_t{0}));
  m.tags.reset();
  if (j["tags"].is_array()) m.tags = j["tags"].get<std::vector<std::string>>();
  m.rules.reset();
  if (j["rules"].is_array()) {
    m.rules.emplace();
    for (const json& r : j["rules"])
      m.rules->push_back({tf::Int64(r.value("port", std::int64_t{0})), tf::String(r.value("protocol", ""))});
  }
  m.created = tf::String(j.value("created", ""));
  m.revision = tf::Int64(j.value("revision", std::int64_t{0}));
}

class itemResource final : public tf::Resource {
 public:
  void Metadata(const tf::MetadataRequest& req, tf::MetadataResponse& resp) override {
    resp.type_name = req.provider_type_name + "_item";
  }
  void Schema(tf::SchemaResponse& resp) override { resp.schema = ItemSchema(); }
  void Configure(const tf::ConfigureRequest& req, tf::ConfigureResponse& resp) override {
    // The provider passes no data while its configuration is unknown, so an empty value is not an
    // error here.
    if (!req.provider_data.has_value()) return;
    // The pointer form of any_cast returns null on a type mismatch instead of throwing. It matches
    // only if the provider stored a Store by value.
    if (const auto* s = std::any_cast<Store>(&req.provider_data)) {
      store_ = *s;
      return;
    }
    resp.diags.AddError("Unexpected provider data", "Expected a store, got a different type.");
  }

  void Create(const ze5::Context&, const tf::CreateRequest& req, tf::CreateResponse& resp) override {
    auto m = req.plan.Get<itemModel>(resp.diags);
    if (resp.diags.HasError()) return;
    const std::string id = store_.NextId();
    json rec = ToRecord(m);
    rec["created"] = "2026-12-16T00:00:00Z";
    rec["revision"] = 1;
    if (!store_.Put(id, rec)) return resp.diags.AddError("Error creating item", "cannot write " + store_.File(id).string());
    // Filling the model from the record replaces the values that were unknown in the plan (id,
    // created, revision) with known ones, as a state must not hold unknowns.
    FromRecord(id, rec, m);
    resp.state.Set(m, resp.diags);
  }

  void Read(const ze5::Context&, const tf::ReadRequest& req, tf::ReadResponse& resp) override {
    auto m = req.state.Get<itemModel>(resp.diags);
    if (resp.diags.HasError()) return;
    auto rec = store_.Get(m.id.Get());
    // A missing record is not an error: the resource leaves the state, so the host can plan to
    // create it again.
    if (!rec) return resp.state.RemoveResource();
    // Only the id is taken from the prior state, so a read after an import, where the other
    // attributes are null, fills in the full item.
    FromRecord(m.id.Get(), *rec, m);
    resp.state.Set(m, resp.diags);
  }

  void Update(const ze5::Context&, const tf::UpdateRequest& req, tf::UpdateResponse& resp) override {
    auto plan = req.plan.Get<itemModel>(resp.diags);
    auto state = req.state.Get<itemModel>(resp.diags);
    if (resp.diags.HasError()) return;
    auto old = store_.Get(state.id.Get());
    if (!old) return resp.diags.AddError("Error updating item", "item " + state.id.Get() + " is gone");
    json rec = ToRecord(plan);
    // ToRecord leaves these two out and Put replaces the whole file, so they are carried over from
    // the old record. Revision 1 becomes 2, and created stays as it was, matching the value the
    // plan kept from the state.
    rec["created"] = (*old)["created"];
    rec["revision"] = old->value("revision", 0) + 1;
    if (!store_.Put(state.id.Get(), rec)) return resp.diags.AddError("Error updating item", "cannot write");
    FromRecord(state.id.Get(), rec, plan);
    resp.state.Set(plan, resp.diags);
  }

  void Delete(const ze5::Context&, const tf::DeleteRequest& req, tf::DeleteResponse& resp) override {
    auto m = req.state.Get<itemModel>(resp.diags);
    if (resp.diags.HasError()) return;
    std::error_code ec;
    // For fs::remove a file that no longer exists is not an error, so deleting an item that is
    // already gone succeeds.
    fs::remove(store_.File(m.id.Get()), ec);
  }

  void ImportState(const ze5::Context&, const tf::ImportStateRequest& req, tf::ImportStateResponse& resp) override {
    tf::ImportStatePassthroughID(tf::Path::Root("id"), req, resp);
  }

 private:
  Store store_;
};

class e2eProvider final : public tf::Provider {
 public:
  void Metadata(tf::ProviderMetadataResponse& resp) override {
    resp.type_name = "e2e";
    resp.version = "0.0.1";
  }
  void Schema(tf::SchemaResponse& resp) override {
    resp.schema.attributes = {{.name = "label", .type = Type::String(), .optional = true, .description = "Unused."}};
  }
  void Configure(const ze5::Context&, const tf::ProviderConfigureRequest& req, tf::ProviderConfigureResponse& resp) override {
    if (!req.config.Raw().IsWhollyKnown()) return;  // no client until the configuration is known
    const char* dir = std::getenv("E2E_STORE_DIR");
    // An empty variable counts as unset, since an empty folder would make File build paths
    // relative to the working directory.
    if (!dir || !*dir) return resp.diags.AddError("Missing store", "Set E2E_STORE_DIR.");
    resp.resource_data = Store{dir};
    resp.data_source_data = Store{dir};
  }
  std::vector<tf::ResourceFactory> Resources() override {
    return {[] { return std::make_unique<itemResource>(); }};
  }
  std::vector<tf::DataSourceFactory> DataSources() override { return {}; }
};

}  // namespace

// Used by the resource and by the tests' host, so both sides encode values with the same type. The
// Fields() lists of the models must match these names.
tf::Schema ItemSchema() {
  tf::Schema s;
  s.description = "An item kept in the test store.";
  // id and created keep their state value in a plan, while revision has no modifier and becomes
  // unknown when an update is planned. Omitted values with a default are filled in at plan time:
  // size becomes 1, and a rule with only port 80 becomes port 80 with "tcp".
  s.attributes = {
      {.name = "id", .type = Type::String(), .computed = true, .description = "The item id.",
       .plan_modifiers = {tf::UseStateForUnknown()}},
      {.name = "name", .type = Type::String(), .required = true, .description = "Changes in place."},
      {.name = "kind", .type = Type::String(), .optional = true, .description = "Changing it replaces the item.",
       .plan_modifiers = {tf::RequiresReplace()}, .validators = {tf::OneOf({"a", "b"})}},
      {.name = "size", .type = Type::Number(), .optional = true, .computed = true, .default_value = Value::Number(1)},
      {.name = "tags", .type = Type::Set(Type::String()), .optional = true},
      {.name = "rules",
       .nesting = tf::Nesting::Set,
       .attributes = {{.name = "port", .type = Type::Number(), .required = true},
                      {.name = "protocol", .type = Type::String(), .optional = true, .computed = true,
                       .default_value = Value::String("tcp")}},
       .optional = true},
      {.name = "created", .type = Type::String(), .computed = true, .plan_modifiers = {tf::UseStateForUnknown()}},
      {.name = "revision", .type = Type::Number(), .computed = true},
  };
  return s;
}

std::unique_ptr<tf::Provider> NewProvider() { return std::make_unique<e2eProvider>(); }

}  // namespace e2e
