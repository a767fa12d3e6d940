/*
 * Fills schema defaults into a plan by walking its attributes alongside the configuration and
 * prior state.
 */
#include "framework/engine/plan_walk.h"
#include "framework/engine/planning.h"

namespace tf::engine {

Value ApplyDefaults(const Schema& schema, const Value& config, const Value& prior, Value plan, Interruption& stop) {
  return WalkObject(schema.attributes, Path(), config, prior, prior.IsKnown(), std::move(plan),
                    [](const AttributeVisit& v, Value& planned) {
                      // A configured value wins over the default, and true lets the walk go on.
                      if (!v.config.IsNull() || !v.attribute.default_value) return true;
                      const Value& d = *v.attribute.default_value;
                      // A default without a valid type stands for null, which needs the
                      // attribute's type.
                      planned = d.type().valid() ? d : Value::Null(v.attribute.ValueType());
                      return false;  // the default object is taken whole
                    },
                    stop);
}

}  // namespace tf::engine
