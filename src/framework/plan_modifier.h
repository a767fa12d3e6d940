// Attribute plan modifiers: run by PlanResourceChange on each attribute, in schema order,
// after defaults and unknown-marking. Written once for every value type.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/diagnostics.h"
#include "framework/path.h"
#include "framework/validator.h"
#include "framework/value.h"

namespace tf {

struct PlanModifyRequest {
  Path path;
  Value config;              // the attribute's configuration value
  Value plan;                // its planned value so far
  Value state;               // its prior-state value (null when there is none)
  bool creating = false;     // the resource has no prior state
  bool destroying = false;   // the planned resource is null
  // The prior state and the object enclosing this attribute there both exist (false for an
  // attribute of a nested object or element that the prior state lacks).
  bool prior_exists = false;
  // The resource's whole configuration, for a modifier whose plan depends on another
  // attribute's configured value (null object on destroy; never null pointer from the engine).
  const Value* resource_config = nullptr;
  // The resource's planned object as this pass found it and its prior state, for a modifier
  // that asks whether another attribute changes (null pointers outside the engine's passes).
  const Value* resource_plan = nullptr;
  const Value* resource_prior = nullptr;
  // One of the attribute's modifiers replaces the object when the value changes: no update
  // ever gives it a new value in place.
  bool replaces_on_change = false;
};

struct PlanModifyResponse {
  Value plan;
  bool requires_replace = false;
  Diagnostics diags;
  // Warnings of a change the object cannot make in place: shown only when no attribute replaces
  // the object (a new object takes any value). The apply refuses the change (RefuseInPlace).
  Diagnostics in_place_only;
};

class PlanModifier {
 public:
  virtual ~PlanModifier() = default;
  virtual std::string Description() const = 0;
  virtual void Modify(const PlanModifyRequest& req, PlanModifyResponse& resp) const = 0;
  // True for a modifier that only puts back the prior state's value where the plan holds the
  // same value in another spelling: it runs in a pass of its own, before the engine decides
  // whether the resource changes (and marks computed values unknown), not with the others.
  virtual bool KeepsPrior() const { return false; }
  // True for a modifier that may require replacement when the value changes.
  virtual bool ForcesReplacement() const { return false; }
  // For a modifier that refuses a change the object cannot make in place: asked by the apply
  // of an in-place update, before the resource's Update, with the planned value and the prior
  // state's. An error here ends the update with nothing sent and the prior state kept.
  virtual void RefuseInPlace(const PlanModifyRequest& /*req*/, Diagnostics& /*diags*/) const {}
};

// Replacement whenever the planned value differs from the prior state's (an unknown planned
// value counts as a change); never on create or destroy.
std::shared_ptr<const PlanModifier> RequiresReplace();

// RequiresReplace for a value the platform takes in several spellings: no replacement when
// `same(state, plan)` says the planned value is the prior one written otherwise (both known).
// The plan then changes the attribute in place, so the resource's update must accept it.
std::shared_ptr<const PlanModifier> RequiresReplaceUnless(std::function<bool(const Value& state, const Value& plan)> same,
                                                          std::string description);

// For values the platform sets once (ids, creation times): the plan shows the prior state's
// value instead of "(known after apply)" while the plan does not know it. A value the prior
// state lacks (null, as a state written before the attribute was read back holds it) stays
// unknown, since the update may set it; unless the attribute changes only by replacement, where
// the update gives back what the prior state holds.
std::shared_ptr<const PlanModifier> UseStateForUnknown();

// For values that only some in-place changes can alter (a hostname carried by the name, an
// address that exists only while published): the plan keeps the prior state's value while it
// does not know it, unless one of the top-level `attributes` changes in the plan (or is not
// known yet). Any other change of the resource cannot move it, so it is no "(known after
// apply)" that churns whatever is fed the value. The resource's update must then give the
// prior value back (the engine returns the planned value), null included: the named
// attributes are the only movers the resource has.
std::shared_ptr<const PlanModifier> UseStateUnlessChanged(std::vector<std::string> attributes);

// The tests these keepers of the prior value share, for modifiers of the same kind: whether the
// prior state's value may stand in for the plan's unknown at all (a prior object exists, the
// plan does not know the value, and the configuration holds none still to come), and whether
// none of the top-level `attributes` changes in the plan (each known and equal to the prior's;
// false outside the engine's passes, which give the whole objects).
bool PriorMayStandIn(const PlanModifyRequest& req, const PlanModifyResponse& resp);
bool NoneChanges(const PlanModifyRequest& req, const std::vector<std::string>& attributes);

// For values the platform takes in several spellings (letter case, an optional prefix): when
// `same` holds between the planned value and the prior state's, the plan keeps the state's, so
// a respelling is no change at all: neither a replacement nor an update (it runs before the
// change is decided). Known values only; an unknown or a null on either side is left to the
// other modifiers.
std::shared_ptr<const PlanModifier> KeepStateWhenSame(std::string description,
                                                      std::function<bool(const Value& plan, const Value& state)> same);

// A check made at plan, not when the configuration is validated: for a value the provider
// refuses on purpose although the platform would take it (stored otherwise, so plans would
// loop). It judges only a value that is new to the object (on create, in an element or object
// the prior state lacks, or a value the configuration changes to): a value the prior state
// already holds was taken by the platform and never fails a plan. Unknown and null values pass;
// the apply sees them once known. `check` reports as it does at validation.
std::shared_ptr<const PlanModifier> CheckNewValue(std::shared_ptr<const Validator> check);

// CheckNewValue for the attribute `name` of the elements of a set or list of nested objects,
// declared on the collection: `check` judges the attribute's value with its element as the
// object that holds it (so an ObjectRule sees the element's other attributes). An element the
// prior state holds exactly as planned was taken by the platform and is not judged, nor is an
// element still unknown.
std::shared_ptr<const PlanModifier> CheckNewElements(std::string name, std::shared_ptr<const Validator> check);

// A change the platform refuses on an existing object (a size that would shrink, a setting it
// cannot change): `refusal(state, plan)` answers why, naming both values, or "" when the change
// is acceptable. Asked only when the object exists, both values are known and they differ.
// Whether it is refused depends on what the state holds, and the host plans an update from the
// prior state also before a destroy (its refresh) and before a forced replacement (-replace,
// replace_triggered_by), so the plan never fails for it: it carries a warning on the attribute
// (`summary`, the refusal, the ways out), unless the plan replaces the object anyway. The apply
// of the in-place update refuses it as the error `summary` with the refusal as detail, before
// the resource's Update is called.
std::shared_ptr<const PlanModifier> RefuseChange(std::string summary,
                                                 std::function<std::string(const Value& state, const Value& plan)> refusal);

}  // namespace tf
