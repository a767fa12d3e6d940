/*
 * Adjusts or judges the planned value of one attribute: forces a replacement, puts the prior value
 * back, runs a validator on what is new, or refuses a change in place. Modify takes the request as
 * read-only and writes a new plan value, a flag or diagnostics into the response. It also reads
 * the planned value from the response, so when several modifiers share one, a later one sees what
 * an earlier one put there. The two modifiers without fields are handed out as single shared
 * instances.
 */
#include "framework/plan_modifier.h"

#include <algorithm>
#include <utility>

namespace tf {

// An unknown configuration value is settled later and may turn out different from the prior, so
// the plan must stay unknown then.
bool PriorMayStandIn(const PlanModifyRequest& req, const PlanModifyResponse& resp) {
  return req.prior_exists && resp.plan.IsUnknown() && !req.config.IsUnknown();
}

// Answers no whenever it can't be sure: without both whole-resource values, for a name either of
// them lacks, and for a planned value with an unknown part. With both values there, an empty list
// gives true.
bool NoneChanges(const PlanModifyRequest& req, const std::vector<std::string>& attributes) {
  if (!req.resource_plan || !req.resource_prior) return false;
  for (const std::string& name : attributes) {
    const Value* planned = req.resource_plan->Attribute(name);
    const Value* prior = req.resource_prior->Attribute(name);
    if (!planned || !prior || !planned->IsWhollyKnown() || *planned != *prior) return false;
  }
  return true;
}

namespace {

class RequiresReplaceModifier final : public PlanModifier {
 public:
  std::string Description() const override {
    return "If the value of this attribute changes, Terraform will destroy and recreate the resource.";
  }
  void Modify(const PlanModifyRequest& req, PlanModifyResponse& resp) const override {
    if (req.creating || req.destroying) return;
    if (resp.plan == req.state) return;
    // The modifiers here only raise this flag and don't lower it, so one that sees no reason to
    // replace leaves another's decision standing.
    resp.requires_replace = true;
  }
  bool ForcesReplacement() const override { return true; }
};

class RequiresReplaceUnlessModifier final : public PlanModifier {
 public:
  RequiresReplaceUnlessModifier(std::function<bool(const Value&, const Value&)> same, std::string description)
      : same_(std::move(same)), description_(std::move(description)) {}
  std::string Description() const override { return description_; }
  void Modify(const PlanModifyRequest& req, PlanModifyResponse& resp) const override {
    if (req.creating || req.destroying || resp.plan == req.state) return;
    // same_ is asked only about two known values, the state first and the plan second. If either
    // is unknown they can't be compared, and the difference forces a replacement.
    if (resp.plan.IsKnown() && req.state.IsKnown() && same_(req.state, resp.plan)) return;
    resp.requires_replace = true;
  }
  bool ForcesReplacement() const override { return true; }

 private:
  std::function<bool(const Value&, const Value&)> same_;
  std::string description_;
};

// UseStateForUnknown keeps a prior value, or a null one where the value changes only by
// replacement.
bool MayKeepPrior(const PlanModifyRequest& req, const PlanModifyResponse& resp) {
  // A null prior may still be filled in by an in-place update, so without replaces_on_change the
  // plan stays unknown.
  return PriorMayStandIn(req, resp) && (!req.state.IsNull() || req.replaces_on_change);
}

class UseStateForUnknownModifier final : public PlanModifier {
 public:
  std::string Description() const override {
    return "Once set, the value of this attribute in state will not change.";
  }
  void Modify(const PlanModifyRequest& req, PlanModifyResponse& resp) const override {
    if (MayKeepPrior(req, resp)) resp.plan = req.state;
  }
};

class UseStateUnlessChangedModifier final : public PlanModifier {
 public:
  explicit UseStateUnlessChangedModifier(std::vector<std::string> attributes) : attributes_(std::move(attributes)) {}
  std::string Description() const override {
    std::string names;
    for (const std::string& a : attributes_) names += (names.empty() ? "" : ", ") + a;
    return "The value of this attribute in state changes only with " + names + ".";
  }
  void Modify(const PlanModifyRequest& req, PlanModifyResponse& resp) const override {
    // The named attributes are the only movers: a null prior is kept too (the update gives back
    // what the plan shows), unlike UseStateForUnknown.
    if (PriorMayStandIn(req, resp) && NoneChanges(req, attributes_)) resp.plan = req.state;
  }

 private:
  std::vector<std::string> attributes_;
};

// Puts the prior back over a known planned value when the two differ but same_ holds them equal,
// so that the plan shows no change. The UseState modifiers, by contrast, act on an unknown plan
// only.
class KeepStateWhenSameModifier final : public PlanModifier {
 public:
  KeepStateWhenSameModifier(std::string description, std::function<bool(const Value&, const Value&)> same)
      : description_(std::move(description)), same_(std::move(same)) {}
  std::string Description() const override { return description_; }
  bool KeepsPrior() const override { return true; }
  void Modify(const PlanModifyRequest& req, PlanModifyResponse& resp) const override {
    if (!req.prior_exists || req.destroying || !resp.plan.IsKnown() || !req.state.IsKnown()) return;
    // same_ gets the plan first and the state second, the reverse of RequiresReplaceUnless.
    if (resp.plan != req.state && same_(resp.plan, req.state)) resp.plan = req.state;
  }

 private:
  std::string description_;
  std::function<bool(const Value&, const Value&)> same_;
};

// Runs a validator while planning, but only on a new or changed value, so an object whose stored
// value would fail the check can still be planned as long as that value stays.
class CheckNewValueModifier final : public PlanModifier {
 public:
  explicit CheckNewValueModifier(std::shared_ptr<const Validator> check) : check_(std::move(check)) {}
  std::string Description() const override { return check_->Description(); }
  void Modify(const PlanModifyRequest& req, PlanModifyResponse& resp) const override {
    if (req.destroying || !resp.plan.IsKnown() || resp.plan.IsNull()) return;
    if (req.prior_exists && resp.plan == req.state) return;
    const Value none;
    const Value& config = req.resource_config ? *req.resource_config : none;
    check_->Validate(ValidateRequest{req.path, resp.plan, config, none}, resp.diags);
  }

 private:
  std::shared_ptr<const Validator> check_;
};

// Does for a collection's elements what CheckNewValueModifier does for one value: validates
// attribute name_ of the elements the state doesn't hold. With {a, b} in state and {b, c} planned,
// only c is checked.
class CheckNewElementsModifier final : public PlanModifier {
 public:
  CheckNewElementsModifier(std::string name, std::shared_ptr<const Validator> check)
      : name_(std::move(name)), check_(std::move(check)) {}
  std::string Description() const override { return check_->Description(); }
  void Modify(const PlanModifyRequest& req, PlanModifyResponse& resp) const override {
    if (req.destroying || !resp.plan.IsKnown() || resp.plan.IsNull()) return;
    // Without a usable prior `held` stays empty, and each known, non-null element counts as new.
    const bool prior = req.prior_exists && req.state.IsKnown() && !req.state.IsNull();
    const Value none;
    const Value& config = req.resource_config ? *req.resource_config : none;
    // The path has no index or key for the element, so errors from several elements share it.
    const Path path = req.path.AtName(name_);
    // The prior elements in order once, so that each planned one is looked up in log time.
    const auto less = [](const Value* a, const Value* b) { return Value::Compare(*a, *b) < 0; };
    std::vector<const Value*> held;
    if (prior) {
      held.reserve(req.state.Length());
      for (const Value& e : req.state.Elements()) held.push_back(&e);
      std::ranges::sort(held, less);
    }
    for (const Value& elem : resp.plan.Elements()) {
      if (!elem.IsKnown() || elem.IsNull()) continue;
      // Whole elements are compared by value, so a change to another attribute makes the element
      // new and name_ is checked again.
      if (std::ranges::binary_search(held, &elem, less)) continue;
      if (const Value* v = elem.Attribute(name_)) check_->Validate(ValidateRequest{path, *v, config, elem}, resp.diags);
    }
  }

 private:
  std::string name_;
  std::shared_ptr<const Validator> check_;
};

// Two steps share one test, Refusal: Modify only warns, and RefuseInPlace raises the error for the
// same change. The warning goes to in_place_only rather than to the response's diags, as it
// concerns only a change made without replacement.
class RefuseChangeModifier final : public PlanModifier {
 public:
  RefuseChangeModifier(std::string summary, std::function<std::string(const Value&, const Value&)> refusal)
      : summary_(std::move(summary)), refusal_(std::move(refusal)) {}
  std::string Description() const override { return summary_; }
  void Modify(const PlanModifyRequest& req, PlanModifyResponse& resp) const override {
    if (req.destroying) return;
    if (std::string why = Refusal(req, resp.plan); !why.empty())
      resp.in_place_only.AddAttributeWarning(req.path, summary_ + ": the apply will refuse this change",
                                             std::move(why) + "\n\n" + kWaysOut);
  }
  void RefuseInPlace(const PlanModifyRequest& req, Diagnostics& diags) const override {
    if (std::string why = Refusal(req, req.plan); !why.empty()) diags.AddAttributeError(req.path, summary_, std::move(why));
  }

 private:
  static constexpr const char* kWaysOut =
      "The plan goes on, but an apply of this in-place change refuses it before sending any request, and "
      "the object stays as it is. Set the value back to the one the state holds, or have a new object made "
      "with the new value: terraform apply -replace=ADDRESS, or terraform taint ADDRESS and then terraform "
      "apply (ADDRESS is this resource's address, which the host names with this warning). A destroy is not held up "
      "by it, and where the object is replaced anyway (-replace, taint, replace_triggered_by) the new "
      "object takes the new value.";

  // An empty string means no objection. An unknown value on either side can't be judged, so it
  // passes here; RefuseInPlace asks again with the plan it is given.
  std::string Refusal(const PlanModifyRequest& req, const Value& plan) const {
    if (req.creating || !req.prior_exists) return "";
    if (plan.IsUnknown() || req.state.IsUnknown() || plan == req.state) return "";
    return refusal_(req.state, plan);
  }

  std::string summary_;
  std::function<std::string(const Value&, const Value&)> refusal_;
};

}  // namespace

std::shared_ptr<const PlanModifier> CheckNewValue(std::shared_ptr<const Validator> check) {
  return std::make_shared<const CheckNewValueModifier>(std::move(check));
}

std::shared_ptr<const PlanModifier> CheckNewElements(std::string name, std::shared_ptr<const Validator> check) {
  return std::make_shared<const CheckNewElementsModifier>(std::move(name), std::move(check));
}

std::shared_ptr<const PlanModifier> RefuseChange(std::string summary,
                                                 std::function<std::string(const Value& state, const Value& plan)> refusal) {
  return std::make_shared<const RefuseChangeModifier>(std::move(summary), std::move(refusal));
}

std::shared_ptr<const PlanModifier> KeepStateWhenSame(std::string description,
                                                      std::function<bool(const Value& plan, const Value& state)> same) {
  return std::make_shared<const KeepStateWhenSameModifier>(std::move(description), std::move(same));
}

std::shared_ptr<const PlanModifier> RequiresReplace() {
  // The modifier has no fields, so one instance, made on the first call, serves all callers.
  static const auto m = std::make_shared<const RequiresReplaceModifier>();
  return m;
}

std::shared_ptr<const PlanModifier> RequiresReplaceUnless(std::function<bool(const Value&, const Value&)> same,
                                                          std::string description) {
  return std::make_shared<const RequiresReplaceUnlessModifier>(std::move(same), std::move(description));
}

std::shared_ptr<const PlanModifier> UseStateForUnknown() {
  static const auto m = std::make_shared<const UseStateForUnknownModifier>();
  return m;
}

// Not shared, as each instance owns its list of names. NoneChanges looks them up directly on the
// whole resource, so they must be top-level attributes.
std::shared_ptr<const PlanModifier> UseStateUnlessChanged(std::vector<std::string> attributes) {
  return std::make_shared<const UseStateUnlessChangedModifier>(std::move(attributes));
}

}  // namespace tf
