// ImportResourceState: the schema's null object with what ImportState set; the host reads it next.
#include "framework/engine/server.h"

namespace tf::engine {

ImportResourceStateResponse Server::ImportResourceState(const ze5::Context& call, const ImportResourceStateRequest& req) {
  ImportResourceStateResponse resp;
  const ResourceEntry* e = FindResource(req.type_name, resp.diags);
  if (!e) return resp;
  std::unique_ptr<Resource> r = NewResource(*e, resp.diags);
  // When NewResource gives nothing, the test stops there and RequireConfigured is not called.
  if (!r || !RequireConfigured(false, resp.diags)) return resp;
  ImportStateRequest ireq{req.id};
  // Starts as null so that an ImportState which sets nothing can be recognised below.
  ImportStateResponse iresp{State(&e->schema, Value::Null(e->type)), {}};
  r->ImportState(Operation(call), ireq, iresp);
  resp.diags.Append(iresp.diags);
  // Checked before the null test, so a failed import does not also get the missing-state error.
  if (resp.diags.HasError()) return resp;
  if (iresp.state.Raw().IsNull()) {
    resp.diags.AddError("Missing Resource Import State",
                        "The resource's ImportState set no state, so there is nothing for the host to read. "
                        "This is a bug in the provider.");
    return resp;
  }
  // Unknowns become null before encoding, so the imported state holds none.
  resp.imported.push_back({req.type_name, EncodeDynamic(iresp.state.Raw().UnknownsToNull(), e->type), {}});
  return resp;
}

}  // namespace tf::engine
