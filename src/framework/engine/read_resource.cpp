// ReadResource: refresh from the platform; a null new state means the object is gone.
#include "framework/engine/server.h"

namespace tf::engine {

ReadResourceResponse Server::ReadResource(const ze5::Context& call, const ReadResourceRequest& req) {
  ReadResourceResponse resp;
  resp.private_state = req.private_state;
  const ResourceEntry* e = FindResource(req.type_name, resp.diags);
  if (!e) return resp;
  Value current;
  if (!DecodeDynamic(req.current_state, e->type, "current state", current, resp.diags)) return resp;
  // Set before the steps that can still fail: an empty new_state would decode as null, which means
  // the object is gone.
  resp.new_state = EncodeDynamic(current, e->type);
  std::unique_ptr<Resource> r = NewResource(*e, resp.diags);
  if (!r || !RequireConfigured(false, resp.diags)) return resp;
  ReadRequest rreq{State(&e->schema, current)};
  // Read starts from the current state, so what it leaves alone is kept.
  ReadResponse rresp{State(&e->schema, current), {}};
  r->Read(Operation(call), rreq, rresp);
  resp.diags.Append(rresp.diags);
  // Also done when Read reported errors; the state is then whatever Read left.
  resp.new_state = EncodeDynamic(rresp.state.Raw().UnknownsToNull(), e->type);
  return resp;
}

}  // namespace tf::engine
