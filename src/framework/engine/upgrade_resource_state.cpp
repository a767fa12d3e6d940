// UpgradeResourceState: the stored JSON state into the current schema (every schema is at
// version 0, so there are no upgraders, only the re-encoding).
#include "framework/engine/server.h"

#include "framework/json_state.h"

namespace tf::engine {

UpgradeResourceStateResponse Server::UpgradeResourceState(const ze5::Context&, const UpgradeResourceStateRequest& req) {
  UpgradeResourceStateResponse resp;
  const ResourceEntry* e = FindResource(req.type_name, resp.diags);
  if (!e) return resp;
  // Only an exact version match goes on to decoding: state saved at version 1 against a schema at
  // 0 ends here, before it is read with a type it may not fit.
  if (req.version != e->schema.version) {
    resp.diags.AddError("Unable to Upgrade Resource State",
                        "The state was saved at schema version " + std::to_string(req.version) +
                            ", but this provider knows only version " + std::to_string(e->schema.version) +
                            " of \"" + req.type_name + "\" and has no way to convert it.");
    return resp;
  }
  // The JSON form is the only one read. A filled flatmap just selects the more precise of the two
  // messages.
  if (req.raw_json.empty()) {
    resp.diags.AddError("Unable to Upgrade Resource State",
                        req.raw_flatmap.empty()
                            ? "The host sent no stored state to upgrade."
                            : "The stored state is in the flatmap form of Terraform before 0.12, which this provider does not read.");
    return resp;
  }
  Value v;
  // The msgpack half stays empty, so the JSON is the only encoding DecodeDynamic finds.
  DynamicValue raw{{}, req.raw_json};
  if (!DecodeDynamic(raw, e->type, "stored state", v, resp.diags)) return resp;
  // Decoding and encoding use the same current type. The early returns above leave upgraded_state
  // at its default.
  resp.upgraded_state = EncodeDynamic(v, e->type);
  return resp;
}

}  // namespace tf::engine
