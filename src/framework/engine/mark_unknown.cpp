/*
 * Plans unknown for computed attributes left out of the configuration, through a WalkObject
 * visitor whose result says whether to walk on into nested objects.
 */
#include "framework/engine/plan_walk.h"
#include "framework/engine/planning.h"

namespace tf::engine {

Value MarkComputedNullsUnknown(const Schema& schema, const Value& config, const Value& prior, Value plan, Interruption& stop) {
  return WalkObject(schema.attributes, Path(), config, prior, prior.IsKnown(), std::move(plan),
                    [](const AttributeVisit& v, Value& planned) {
                      const Attribute& a = v.attribute;
                      // Such an attribute stays as planned, but attributes nested in it are still
                      // visited.
                      if (!v.config.IsNull() || !a.computed || a.default_value) return true;
                      // The whole value becomes unknown, nested objects included, so nothing is
                      // left inside to walk.
                      planned = Value::Unknown(a.ValueType());
                      return false;
                    },
                    stop);
}

}  // namespace tf::engine
