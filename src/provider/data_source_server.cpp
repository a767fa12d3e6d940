// ze5_server (lookup): one compute server by id or by exact name.
#include "client/openstack.h"
#include "provider/lookup_key.h"
#include "provider/provider.h"
#include "provider/resource_base.h"

namespace ze5::provider {
namespace {

// Serves as both input and output: OnRead decodes the configuration into it, fills it from the
// platform's record and stores the same object as state. The names in Fields() must be the ones
// Schema declares.
struct serverLookupModel {
  tf::String ID, Name, Status, ImageID, FlavorID, KeyPair;
  std::vector<std::string> Tags;
  tf::String Created;
  static constexpr auto Fields() {
    using M = serverLookupModel;
    return tf::Fields(tf::Field("id", &M::ID), tf::Field("name", &M::Name), tf::Field("status", &M::Status),
                      tf::Field("image_id", &M::ImageID), tf::Field("flavor_id", &M::FlavorID),
                      tf::Field("key_pair", &M::KeyPair), tf::Field("tags", &M::Tags),
                      tf::Field("created", &M::Created));
  }
};


// Both ways of finding a server end here. The tag set is built from a plain list, so it adds no
// diagnostics of its own.
void applyServerLookup(serverLookupModel& m, const client::Server& s) {
  // ID and Name are overwritten too, so whichever of the two the configuration left out is filled
  // from the record found.
  m.ID = tf::String(s.ID);
  m.Name = tf::String(s.Name);
  m.Status = tf::String(s.Status);
  m.Created = tf::String(s.Created);
  // These three go through NullIfEmpty because a server can lack them; in Nova, one booted from a
  // volume has no image. Status and Created are stored as they come, even when empty.
  m.ImageID = NullIfEmpty(s.ImageID);
  m.FlavorID = NullIfEmpty(s.FlavorID);
  m.KeyPair = NullIfEmpty(s.KeyName);
  m.Tags = s.Tags;
}

class serverDataSource final : public ModelDataSource<serverLookupModel> {
 public:
  serverDataSource() : ModelDataSource("server") {}

  void Schema(tf::SchemaResponse& resp) override {
    const tf::Type str = tf::Type::String();
    resp.schema.description =
        "Looks up one ZE5 server (W1) by `id` or exact `name` (`GET /v1/openstack/compute/v2.1/servers`). "
        "A name that matches no server, or several, is an error.";
    resp.schema.attributes = {
        {.name = "id", .type = str, .optional = true, .computed = true,
         .description = "The server id. Exactly one of `id` / `name` must be set."},
        {.name = "name", .type = str, .optional = true, .computed = true,
         .description = "The exact server name. Exactly one of `id` / `name` must be set."},
        ComputedAttribute("status", str, "The Nova status."),
        ComputedAttribute("image_id", str, "The boot image id."),
        ComputedAttribute("flavor_id", str, "The flavor id."),
        ComputedAttribute("key_pair", str, "The injected keypair name."),
        ComputedAttribute("tags", tf::Type::Set(str), "Server tags."),
        ComputedAttribute("created", str, "Creation timestamp."),
    };
  }

  void OnRead(const Context& ctx, const tf::DataSourceReadRequest& req,
              tf::DataSourceReadResponse& resp) override {
    auto m = req.config.Get<serverLookupModel>(resp.diags);
    if (resp.diags.HasError()) return;
    // The helper receives diags to report a bad combination of id and name, so without a key the
    // read just stops, before any platform call.
    auto key = ChooseLookupKey(m.ID, m.Name, "server", resp.diags);
    if (!key) return;
    if (!key->id.empty()) {
      auto got = client_->ServerGet(ctx, key->id);
      if (!got) return AddCallError(resp.diags, "Error reading server", got.error());
      applyServerLookup(m, *got);
    } else {
      // The query only narrows the list: Nova treats the name filter as a pattern, so asking for
      // web can also return web-1. The equality test below keeps just the exact, case-sensitive
      // name.
      auto list = client_->ServerList(ctx, {{"name", {key->name}}});
      if (!list) return AddCallError(resp.diags, "Error listing servers", list.error());
      // Holds pointers into list, so the matches must be used before this block ends.
      std::vector<const client::Server*> matches;
      for (const client::Server& s : *list)
        if (s.Name == key->name) matches.push_back(&s);
      // None and several take the same error path, with the count passed on; past this point
      // matches[0] exists and is the sole match.
      if (matches.size() != 1)
        return AddNameMatchError(resp.diags, matches.size(), "server", "server", "servers", key->name);
      applyServerLookup(m, *matches[0]);
    }
    resp.state.Set(m, resp.diags);
  }
};

}  // namespace

std::unique_ptr<tf::DataSource> NewServerDataSource() { return std::make_unique<serverDataSource>(); }

}  // namespace ze5::provider
