// PlanResourceChange: the host's proposed new state, made into the plan the provider commits to.
#include "framework/engine/planning.h"
#include "framework/engine/server.h"

namespace tf::engine {

PlanResourceChangeResponse Server::PlanResourceChange(const ze5::Context& ctx, const PlanResourceChangeRequest& req) {
  PlanResourceChangeResponse resp;
  resp.planned_private = req.prior_private;
  const ResourceEntry* e = FindResource(req.type_name, resp.diags);
  if (!e) return resp;
  Value prior, proposed, config;
  if (!DecodeDynamic(req.prior_state, e->type, "prior state", prior, resp.diags) ||
      !DecodeDynamic(req.proposed_new_state, e->type, "proposed new state", proposed, resp.diags) ||
      !DecodeDynamic(req.config, e->type, "configuration", config, resp.diags))
    return resp;

  // A destroy (we announce plan_destroy): the plan is null, nothing else to decide.
  if (proposed.IsNull()) {
    resp.planned_state = EncodeDynamic(Value::Null(e->type), e->type);
    return resp;
  }
  // Start from what the host proposes: configuration, with prior values where computed
  // attributes are not configured.
  Interruption stop(Operation(ctx));
  Value plan = ApplyDefaults(e->schema, config, prior, std::move(proposed), stop);
  // A value the platform takes as the prior one (another spelling) is the prior one before
  // anything else is decided, so that a respelling alone plans nothing at all.
  ModifierResult kept = RunPlanModifiers(e->schema, config, prior, std::move(plan), stop, true);
  resp.diags.Append(kept.diags);
  plan = std::move(kept.plan);
  // Only a changing resource gets "(known after apply)"; a plan equal to the prior state stays
  // a no-op. A create always changes.
  if (!(plan == prior)) plan = MarkComputedNullsUnknown(e->schema, config, prior, std::move(plan), stop);
  ModifierResult mods = RunPlanModifiers(e->schema, config, prior, std::move(plan), stop);
  resp.diags.Append(mods.diags);
  if (stop.stopped()) stop.Report("the plan", resp.diags);
  if (resp.diags.HasError()) return resp;
  resp.planned_state = EncodeDynamic(mods.plan, e->type);
  resp.requires_replace = std::move(mods.requires_replace);
  return resp;
}

}  // namespace tf::engine
