/*
 * Runs the plan modifiers of one pass over each attribute the walk reaches, and collects the new
 * plan, the paths that force replacement and the diagnostics. PlanResourceChange calls it twice,
 * first for the modifiers that keep the prior value and then for the rest, with the second call
 * starting from the first one's plan.
 */
#include <algorithm>

#include "framework/engine/plan_walk.h"
#include "framework/engine/planning.h"
#include "framework/plan_modifier.h"

namespace tf::engine {

ModifierResult RunPlanModifiers(const Schema& schema, const Value& config, const Value& prior, Value plan,
                                Interruption& stop, bool keeping_prior) {
  ModifierResult out;
  Diagnostics in_place_only;
  const bool creating = prior.IsNull();
  const Value entering = plan;  // what the attributes' own modifiers compare other attributes by
  out.plan = WalkObject(schema.attributes, Path(), config, prior, prior.IsKnown(), std::move(plan),
                        [&](const AttributeVisit& v, Value& planned) {
                          // Asked of all the attribute's modifiers, those skipped in this pass
                          // included, so that each one run learns of a replacement another would
                          // force.
                          const bool replaces = std::ranges::any_of(
                              v.attribute.plan_modifiers, [](const auto& m) { return m->ForcesReplacement(); });
                          for (const auto& m : v.attribute.plan_modifiers) {
                            if (m->KeepsPrior() != keeping_prior) continue;
                            PlanModifyRequest req{v.path, v.config, planned, v.prior, creating, false, v.prior_exists, &config,
                                                   &entering, &prior, replaces};
                            // The response starts as the current value, so a modifier that changes
                            // nothing keeps it, and the next one sees what this one left.
                            PlanModifyResponse resp{planned, false, {}, {}};
                            m->Modify(req, resp);
                            out.diags.Append(resp.diags);
                            in_place_only.Append(resp.in_place_only);
                            planned = std::move(resp.plan);
                            if (resp.requires_replace) out.requires_replace.push_back(v.path);
                          }
                          return true;
                        },
                        stop);
  // These messages concern an update in place, so a single replacement path anywhere in the
  // resource drops them all.
  if (out.requires_replace.empty()) out.diags.Append(in_place_only);
  // Two modifiers of one attribute, or two elements of a set, can report the same path. Sorting
  // brings equals together for std::unique: b, a, b becomes a, b.
  std::sort(out.requires_replace.begin(), out.requires_replace.end());
  out.requires_replace.erase(std::unique(out.requires_replace.begin(), out.requires_replace.end()),
                             out.requires_replace.end());
  return out;
}

}  // namespace tf::engine
