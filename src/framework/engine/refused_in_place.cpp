/*
 * Collects the refusals of plan modifiers to an in-place change. WalkObject serves only to pair
 * the values here: it works on a copy of the plan, its result is dropped, and the diagnostics are
 * the whole outcome.
 */
#include "framework/engine/plan_walk.h"
#include "framework/engine/planning.h"
#include "framework/plan_modifier.h"

namespace tf::engine {

Diagnostics RefusedInPlace(const Schema& schema, const Value& config, const Value& prior, const Value& planned,
                           Interruption& stop) {
  Diagnostics out;
  WalkObject(schema.attributes, Path(), config, prior, prior.IsKnown(), planned,
             [&](const AttributeVisit& v, Value& value) {
               for (const auto& m : v.attribute.plan_modifiers) {
                 // Not a create: an update in place has a prior object.
                 const PlanModifyRequest req{v.path, v.config, value, v.prior, false, false, v.prior_exists,
                                             &config, &planned, &prior};
                 m->RefuseInPlace(req, out);
               }
               return true;
             },
             stop);
  return out;
}

}  // namespace tf::engine
