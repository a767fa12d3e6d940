// The passes of PlanResourceChange, one file each, in the order the plan runs them.
#pragma once

#include <vector>

#include "framework/diagnostics.h"
#include "framework/engine/interruption.h"
#include "framework/path.h"
#include "framework/schema.h"
#include "framework/value.h"

namespace tf::engine {

// Each pass stops early once `stop` has (the plan is then to be discarded).

// Static defaults wherever the configuration is null (a whole-object default wins over the
// defaults of its own attributes).
Value ApplyDefaults(const Schema& schema, const Value& config, const Value& prior, Value plan, Interruption& stop);

// Computed attributes whose configuration is null and which have no default become unknown:
// the resource changes, so the platform may give them new values.
Value MarkComputedNullsUnknown(const Schema& schema, const Value& config, const Value& prior, Value plan,
                               Interruption& stop);

struct ModifierResult {
  Value plan;
  std::vector<Path> requires_replace;  // sorted, without duplicates
  Diagnostics diags;
};
// Every attribute's plan modifiers, in schema order. `keeping_prior` selects the pass: only the
// modifiers that keep a prior value the platform takes as the same (PlanModifier::KeepsPrior),
// run before the change is decided, or all the others.
ModifierResult RunPlanModifiers(const Schema& schema, const Value& config, const Value& prior, Value plan,
                                Interruption& stop, bool keeping_prior = false);

// What a successful update hands the host: the planned value of every attribute the plan knew
// (configured ones included), and the resource's read-back only where the plan left a value
// unknown. The host requires exactly the planned values back; what the platform changed outside
// the planned writes (between a saved plan and its apply, or while the apply repaired other
// drift) shows at the next refresh, as any other outside change does. A removed resource (null
// result) stays removed.
Value KeepPlannedValues(const Value& planned, const Value& result);

// The apply's pass before an in-place update: every attribute's plan modifiers asked whether
// they refuse the change from `prior` to `planned` (PlanModifier::RefuseInPlace). The plan only
// warned of these, since the host plans an update from the prior state before its destroys and
// forced replacements too; the errors here stop the update before anything is sent.
Diagnostics RefusedInPlace(const Schema& schema, const Value& config, const Value& prior, const Value& planned,
                           Interruption& stop);

}  // namespace tf::engine
