#include "framework/engine/plan_walk.h"

namespace tf::engine {

namespace {

const Value& NullValue() {
  static const Value v;
  return v;
}

const Value& AttrOf(const Value& obj, const std::string& name) {
  const Value* v = obj.Attribute(name);
  return v ? *v : NullValue();
}

// Whether a planned element may have come from configuration element `cfg`: equal wherever the
// configuration says something (defaults and computed values fill the rest).
bool ConfigAgrees(const Value& cfg, const Value& plan) {
  if (cfg.IsNull() || cfg.IsUnknown()) return true;
  if (cfg.type().kind() == Kind::Object && plan.IsKnown() && plan.type().kind() == Kind::Object) {
    const auto& attrs = cfg.type().Attributes();
    for (std::size_t i = 0; i < attrs.size(); ++i) {
      const Value* p = plan.Attribute(attrs[i].first);
      if (!p || !ConfigAgrees(cfg.Elements()[i], *p)) return false;
    }
    return true;
  }
  return cfg == plan;
}

// Whether a planned element continues prior element `prior`: equal wherever both are known.
bool PriorAgrees(const Value& prior, const Value& plan) {
  if (prior.IsUnknown() || plan.IsUnknown()) return true;
  if (prior.IsKnown() && plan.IsKnown() && prior.type().kind() == Kind::Object &&
      plan.type().kind() == Kind::Object) {
    const auto& attrs = prior.type().Attributes();
    for (std::size_t i = 0; i < attrs.size(); ++i) {
      const Value* p = plan.Attribute(attrs[i].first);
      if (!p || !PriorAgrees(prior.Elements()[i], *p)) return false;
    }
    return true;
  }
  return prior == plan;
}

// Pairs each target with a candidate: exact matches first, then the first unused candidate
// that agrees, so that identical elements never steal each other's partner.
std::vector<const Value*> Pair(const std::vector<Value>& targets, const Value& candidates,
                               bool (*agrees)(const Value&, const Value&)) {
  std::vector<const Value*> out(targets.size(), nullptr);
  if (!candidates.IsKnown()) return out;
  const auto& cands = candidates.Elements();
  std::vector<bool> used(cands.size(), false);
  for (std::size_t t = 0; t < targets.size(); ++t) {
    for (std::size_t c = 0; c < cands.size(); ++c) {
      if (!used[c] && cands[c] == targets[t]) {
        used[c] = true;
        out[t] = &cands[c];
        break;
      }
    }
  }
  for (std::size_t t = 0; t < targets.size(); ++t) {
    if (out[t]) continue;
    for (std::size_t c = 0; c < cands.size(); ++c) {
      if (!used[c] && agrees(cands[c], targets[t])) {
        used[c] = true;
        out[t] = &cands[c];
        break;
      }
    }
  }
  return out;
}

Value WalkNested(const Attribute& a, const Path& path, const Value& config, const Value& prior, bool prior_exists,
                 Value plan, const Visitor& visit) {
  if (!plan.IsKnown()) return plan;
  const bool prior_here = prior_exists && prior.IsKnown();
  switch (a.nesting) {
    case Nesting::None: return plan;
    case Nesting::Single: return WalkObject(a.attributes, path, config, prior, prior_here, std::move(plan), visit);
    case Nesting::List: {
      std::vector<Value> elems = plan.Elements();
      for (std::size_t i = 0; i < elems.size(); ++i) {
        const Value& c = config.IsKnown() && i < config.Length() ? config.Elements()[i] : NullValue();
        const bool has_prior = prior_here && i < prior.Length();
        const Value& p = has_prior ? prior.Elements()[i] : NullValue();
        elems[i] = WalkObject(a.attributes, path.AtListIndex(static_cast<std::int64_t>(i)), c, p, has_prior,
                              std::move(elems[i]), visit);
      }
      return plan.WithElements(std::move(elems));
    }
    case Nesting::Map: {
      std::vector<Value> elems = plan.Elements();
      for (std::size_t i = 0; i < elems.size(); ++i) {
        const std::string& key = plan.Keys()[i];
        const Value* c = config.MapEntry(key);
        const Value* p = prior_here ? prior.MapEntry(key) : nullptr;
        elems[i] = WalkObject(a.attributes, path.AtMapKey(key), c ? *c : NullValue(), p ? *p : NullValue(),
                              p != nullptr, std::move(elems[i]), visit);
      }
      return plan.WithElements(std::move(elems));
    }
    case Nesting::Set: {
      const std::vector<SetMatch> matches = MatchSetElements(plan, config, prior_here ? prior : NullValue());
      std::vector<Value> elems = plan.Elements();
      for (std::size_t i = 0; i < elems.size(); ++i) {
        const Value& c = matches[i].config ? *matches[i].config : NullValue();
        const Value& p = matches[i].prior ? *matches[i].prior : NullValue();
        // Set elements have no path step of their own; their attributes are reported at the set.
        elems[i] = WalkObject(a.attributes, path, c, p, matches[i].prior != nullptr, std::move(elems[i]), visit);
      }
      return plan.WithElements(std::move(elems));
    }
  }
  return plan;
}

}  // namespace

std::vector<SetMatch> MatchSetElements(const Value& plan, const Value& config, const Value& prior) {
  std::vector<SetMatch> out(plan.IsKnown() ? plan.Length() : 0);
  if (!plan.IsKnown()) return out;
  const auto cfg = Pair(plan.Elements(), config, ConfigAgrees);
  const auto pri = Pair(plan.Elements(), prior, PriorAgrees);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = {cfg[i], pri[i]};
  return out;
}

Value WalkObject(const std::vector<Attribute>& attrs, const Path& base, const Value& config, const Value& prior,
                 bool prior_exists, Value plan, const Visitor& visit) {
  if (!plan.IsKnown() || plan.type().kind() != Kind::Object) return plan;
  std::vector<Value> elems = plan.Elements();
  const bool prior_here = prior_exists && prior.IsKnown();
  for (const Attribute& a : attrs) {
    const auto idx = plan.type().AttributeIndex(a.name);
    if (!idx) continue;
    const Path path = base.AtName(a.name);
    const Type& at = plan.type().Attributes()[*idx].second;
    // Typed nulls where an enclosing object is absent, so a pass may copy them into the plan.
    Value c = AttrOf(config, a.name);
    if (!c.type().valid()) c = Value::Null(at);
    Value p = prior_here ? AttrOf(prior, a.name) : Value::Null(at);
    if (!p.type().valid()) p = Value::Null(at);
    Value& v = elems[*idx];
    if (visit(AttributeVisit{a, path, c, p, prior_here}, v) && a.nesting != Nesting::None)
      v = WalkNested(a, path, c, p, prior_here, std::move(v), visit);
  }
  return plan.WithElements(std::move(elems));
}

}  // namespace tf::engine
