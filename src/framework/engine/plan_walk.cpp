#include "framework/engine/plan_walk.h"

#include <algorithm>

namespace tf::engine {

namespace {

const Value& NullValue() {
  static const Value v;
  return v;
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

// Pairs each target with a candidate: exact matches first (the candidates are a canonical
// set, so by binary search), then the candidate at the same position when it agrees (sets of
// one origin sort alike), then the first unused one that agrees, so that identical elements
// never steal each other's partner.
std::vector<const Value*> Pair(const std::vector<Value>& targets, const Value& candidates,
                               bool (*agrees)(const Value&, const Value&)) {
  std::vector<const Value*> out(targets.size(), nullptr);
  if (!candidates.IsKnown()) return out;
  const auto& cands = candidates.Elements();
  std::vector<char> used(cands.size(), 0);
  auto less = [](const Value& a, const Value& b) { return Value::Compare(a, b) < 0; };
  for (std::size_t t = 0; t < targets.size(); ++t) {
    auto it = std::lower_bound(cands.begin(), cands.end(), targets[t], less);
    for (; it != cands.end() && Value::Compare(*it, targets[t]) == 0; ++it) {
      const auto c = static_cast<std::size_t>(it - cands.begin());
      if (!used[c] && *it == targets[t]) {
        used[c] = 1;
        out[t] = &cands[c];
        break;
      }
    }
  }
  for (std::size_t t = 0; t < targets.size() && t < cands.size(); ++t) {
    if (!out[t] && !used[t] && agrees(cands[t], targets[t])) {
      used[t] = 1;
      out[t] = &cands[t];
    }
  }
  for (std::size_t t = 0; t < targets.size(); ++t) {
    if (out[t]) continue;
    for (std::size_t c = 0; c < cands.size(); ++c) {
      if (!used[c] && agrees(cands[c], targets[t])) {
        used[c] = 1;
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
      std::vector<Value> elems = plan.TakeElements();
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
      std::vector<Value> elems = plan.TakeElements();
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
      std::vector<Value> elems = plan.TakeElements();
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
  const Type type = plan.type();
  std::vector<Value> elems = plan.TakeElements();
  const bool prior_here = prior_exists && prior.IsKnown();
  for (const Attribute& a : attrs) {
    const auto idx = type.AttributeIndex(a.name);
    if (!idx) continue;
    const Path path = base.AtName(a.name);
    const Type& at = type.Attributes()[*idx].second;
    // Typed nulls where an enclosing object is absent, so a pass may copy them into the plan.
    Value null_config, null_prior;
    const Value* c = config.Attribute(a.name);
    if (!c || !c->type().valid()) c = &(null_config = Value::Null(at));
    const Value* p = prior_here ? prior.Attribute(a.name) : nullptr;
    if (!p || !p->type().valid()) p = &(null_prior = Value::Null(at));
    Value& v = elems[*idx];
    if (visit(AttributeVisit{a, path, *c, *p, prior_here}, v) && a.nesting != Nesting::None)
      v = WalkNested(a, path, *c, *p, prior_here, std::move(v), visit);
  }
  return plan.WithElements(std::move(elems));
}

}  // namespace tf::engine
