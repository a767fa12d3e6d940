// ApplyResourceChange: create, update or delete, chosen from the prior and planned states.
#include "framework/engine/planning.h"
#include "framework/engine/server.h"

namespace tf::engine {

namespace {

Diagnostics RefusedUpdate(const Schema& s, const Value& config, const Value& prior, const Value& planned,
                          const ze5::Context& ctx) {
  Interruption stop(ctx);
  return RefusedInPlace(s, config, prior, planned, stop);
}

}  // namespace

ApplyResourceChangeResponse Server::ApplyResourceChange(const ze5::Context& call, const ApplyResourceChangeRequest& req) {
  ApplyResourceChangeResponse resp;
  resp.private_state = req.planned_private;
  const ResourceEntry* e = FindResource(req.type_name, resp.diags);
  if (!e) return resp;
  Value prior, planned, config;
  if (!DecodeDynamic(req.prior_state, e->type, "prior state", prior, resp.diags) ||
      !DecodeDynamic(req.planned_state, e->type, "planned state", planned, resp.diags) ||
      !DecodeDynamic(req.config, e->type, "configuration", config, resp.diags))
    return resp;
  // Whatever happens below, the host gets back a state it can keep: the prior one until the
  // resource says otherwise.
  resp.new_state = EncodeDynamic(prior, e->type);
  std::unique_ptr<Resource> r = NewResource(*e, resp.diags);
  if (!r || !RequireConfigured(false, resp.diags)) return resp;
  const ze5::Context ctx = Operation(call);
  const Schema* s = &e->schema;

  Value result;
  if (prior.IsNull() && planned.IsNull()) {
    result = Value::Null(e->type);
  } else if (prior.IsNull()) {
    CreateRequest creq{Config(s, config), Plan(s, planned)};
    CreateResponse cresp{State(s, Value::Null(e->type)), {}};
    r->Create(ctx, creq, cresp);
    resp.diags.Append(cresp.diags);
    result = cresp.state.Raw();
    if (!cresp.diags.HasError() && result.IsNull())
      resp.diags.AddError("Missing Resource State After Create",
                          "The resource's Create reported success but set no state. This is a bug in the provider.");
  } else if (planned.IsNull()) {
    DeleteRequest dreq{State(s, prior)};
    DeleteResponse dresp{State(s, prior), {}};
    r->Delete(ctx, dreq, dresp);
    resp.diags.Append(dresp.diags);
    // A successful delete removes the resource; a failed one keeps what the resource left.
    result = dresp.diags.HasError() ? dresp.state.Raw() : Value::Null(e->type);
  } else if (Diagnostics refused = RefusedUpdate(*s, config, prior, planned, ctx); refused.HasError()) {
    // A change the object cannot make in place, of which the plan only warned: refused here,
    // before the resource is asked, so nothing is sent and the prior state stays.
    resp.diags.Append(refused);
    result = prior;
  } else {
    UpdateRequest ureq{Config(s, config), Plan(s, planned), State(s, prior)};
    UpdateResponse uresp{State(s, planned), {}};
    r->Update(ctx, ureq, uresp);
    resp.diags.Append(uresp.diags);
    // An update that failed before writing changed nothing we know of: keep the prior state.
    result = uresp.diags.HasError() && !uresp.state.Written() ? prior : uresp.state.Raw();
    if (!uresp.diags.HasError() && result.IsNull())
      resp.diags.AddError("Missing Resource State After Update",
                          "The resource's Update reported success but removed the state. This is a bug in the provider.");
    // A failed update keeps what the resource says it left (the host checks it against nothing);
    // a successful one gives back what was planned, the read-back filling only the unknowns.
    if (!uresp.diags.HasError()) result = KeepPlannedValues(planned, result);
  }
  // The host refuses unknown values after apply; a planned unknown that the resource's read-back
  // left unset becomes null, which every unrefined unknown may turn into.
  resp.new_state = EncodeDynamic(result.UnknownsToNull(), e->type);
  return resp;
}

}  // namespace tf::engine
