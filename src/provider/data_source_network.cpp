// ze5_network (lookup): one network by id or by exact name.
#include "client/openstack.h"
#include "provider/lookup_key.h"
#include "provider/provider.h"
#include "provider/resource_base.h"

namespace ze5::provider {
namespace {

// The names in Fields() match the attributes in networkDataSource::Schema and have to change
// together with them.
struct networkLookupModel {
  tf::String ID, Name, Status;
  tf::Bool External, Shared;
  std::vector<std::string> SubnetIDs;
  tf::String ProjectID;
  static constexpr auto Fields() {
    using M = networkLookupModel;
    return tf::Fields(tf::Field("id", &M::ID), tf::Field("name", &M::Name), tf::Field("status", &M::Status),
                      tf::Field("external", &M::External), tf::Field("shared", &M::Shared),
                      tf::Field("subnet_ids", &M::SubnetIDs), tf::Field("project_id", &M::ProjectID));
  }
};

// Used for both ways of finding a network, so the state has the same content whether the user gave
// the id or the name. It overwrites every member, including the one used as the key.
void applyNetworkLookup(networkLookupModel& m, const client::Network& n) {
  m.ID = tf::String(n.ID);
  m.Name = tf::String(n.Name);
  m.Status = tf::String(n.Status);
  m.External = tf::Bool(n.External);
  m.Shared = tf::Bool(n.Shared);
  m.SubnetIDs = n.SubnetIDs;
  // An answer without a project becomes null, so configurations can test for its absence instead
  // of comparing with an empty string.
  m.ProjectID = n.ProjectID.empty() ? tf::String::Null() : tf::String(n.ProjectID);
}

class networkDataSource final : public ModelDataSource<networkLookupModel> {
 public:
  networkDataSource() : ModelDataSource("network") {}

  void Schema(tf::SchemaResponse& resp) override {
    const tf::Type str = tf::Type::String();
    resp.schema.description =
        "Looks up one ZE5 network (W2) by `id` or exact `name` (`GET /v1/openstack/network/v2.0/networks`). "
        "A name that matches no network, or several, is an error.";
    resp.schema.attributes = {
        {.name = "id", .type = str, .optional = true, .computed = true,
         .description = "The network id. Exactly one of `id` / `name` must be set."},
        {.name = "name", .type = str, .optional = true, .computed = true,
         .description = "The exact network name. Exactly one of `id` / `name` must be set."},
        ComputedAttribute("status", str, "The Neutron status."),
        ComputedAttribute("external", tf::Type::Bool(), "True for external (router:external) networks."),
        ComputedAttribute("shared", tf::Type::Bool(), "True for shared networks."),
        ComputedAttribute("subnet_ids", tf::Type::List(str), "Subnet ids on this network."),
        ComputedAttribute("project_id", str, "The owning Keystone project."),
    };
  }

  // Takes one of two paths, a direct read by id or a filtered list by name, and stores a state
  // only when exactly one network was found.
  void OnRead(const Context& ctx, const tf::DataSourceReadRequest& req,
              tf::DataSourceReadResponse& resp) override {
    auto m = req.config.Get<networkLookupModel>(resp.diags);
    if (resp.diags.HasError()) return;
    auto key = ChooseLookupKey(m.ID, m.Name, "network", resp.diags);
    if (!key) return;
    if (!key->id.empty()) {
      // There is no separate not-found case as in the zone lookup: whatever error the call gives
      // is reported as the failed read.
      auto got = client_->NetworkGet(ctx, key->id);
      if (!got) return AddCallError(resp.diags, "Error reading network", got.error());
      applyNetworkLookup(m, *got);
    } else {
      // The name goes along as a query to shorten the answer. The loop below still compares it
      // exactly, so entries that differ in case or only contain the name do not count.
      auto list = client_->NetworkList(ctx, {{"name", {key->name}}});
      if (!list) return AddCallError(resp.diags, "Error listing networks", list.error());
      std::vector<const client::Network*> matches;
      for (const client::Network& n : *list)
        if (n.Name == key->name) matches.push_back(&n);
      // Two networks may share a name; with matches of 0 or 2 the read fails, and giving the id
      // settles which one is meant.
      if (matches.size() != 1)
        return AddNameMatchError(resp.diags, matches.size(), "network", "network", "networks", key->name);
      // The match points into list, so it is applied while list still exists.
      applyNetworkLookup(m, *matches[0]);
    }
    resp.state.Set(m, resp.diags);
  }
};

}  // namespace

std::unique_ptr<tf::DataSource> NewNetworkDataSource() { return std::make_unique<networkDataSource>(); }

}  // namespace ze5::provider
