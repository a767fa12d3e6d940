#include "framework/engine/plan_walk.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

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

// How a pairing tells elements apart: whether a candidate's value of an attribute agrees with
// any target's (a wildcard), and whether a target's does with any candidate's.
struct Agreement {
  bool (*agrees)(const Value& candidate, const Value& target);
  bool (*any_target)(const Value& candidate_attribute);
  bool (*any_candidate)(const Value& target_attribute);
};
const Agreement kConfigAgreement{ConfigAgrees, [](const Value& c) { return c.IsNull() || c.IsUnknown(); },
                                 [](const Value&) { return false; }};
const Agreement kPriorAgreement{PriorAgrees, [](const Value& c) { return c.IsUnknown(); },
                                [](const Value& t) { return t.IsUnknown(); }};

// The last search of Pair, for the targets left: the first unused candidate that agrees. So that
// it costs about one look per target and not one per candidate, the candidates are filed by their
// value of one primitive attribute (the one with the most distinct values): a target looks only
// at those filed under its own value and at the wildcards there, which are the only ones that can
// agree; in candidate order, so the pairs are those of a look at every candidate.
class Search {
 public:
  Search(const std::vector<Value>& cands, const Agreement& how) : cands_(cands), how_(how), used_(cands.size(), 0) {}

  void Use(std::size_t c) { used_[c] = 1; }
  bool Used(std::size_t c) const { return used_[c] != 0; }

  const Value* Find(const Value& target) {
    if (!indexed_) BuildIndex();
    const Value* key = index_ ? KeyOf(target, index_->attr) : nullptr;
    if (key == nullptr || how_.any_candidate(*key)) return Take(all_, target);
    auto it = index_->keyed.find(key);
    return Take(index_->wild, target, it == index_->keyed.end() ? nullptr : &it->second);
  }

 private:
  struct Less {
    bool operator()(const Value* a, const Value* b) const { return Value::Compare(*a, *b) < 0; }
  };
  // Candidate numbers in ascending order, with the count at the front that are all used.
  struct List {
    std::vector<std::size_t> at;
    std::size_t skip = 0;
  };
  struct Index {
    std::size_t attr = 0;
    std::map<const Value*, List, Less> keyed;
    List wild;
  };

  static const Value* KeyOf(const Value& element, std::size_t attr) {
    if (!element.IsKnown() || element.type().kind() != Kind::Object || attr >= element.Length()) return nullptr;
    return &element.Elements()[attr];
  }
  // Only once a target is left for the last search: most sets pair up before.
  void BuildIndex() {
    indexed_ = true;
    all_.at.resize(cands_.size());
    for (std::size_t c = 0; c < cands_.size(); ++c) all_.at[c] = c;
    const Type t = cands_.empty() ? Type() : cands_.front().type();
    if (t.kind() != Kind::Object) return;
    std::size_t best = 0;
    for (std::size_t a = 0; a < t.Attributes().size(); ++a) {
      if (!t.Attributes()[a].second.IsPrimitive()) continue;
      Index index = Build(a);
      if (index.keyed.size() > best) best = index.keyed.size(), index_ = std::move(index);
    }
  }
  Index Build(std::size_t attr) const {
    Index index;
    index.attr = attr;
    for (std::size_t c = 0; c < cands_.size(); ++c) {
      const Value* key = KeyOf(cands_[c], attr);
      if (key == nullptr || how_.any_target(*key)) index.wild.at.push_back(c);
      else index.keyed[key].at.push_back(c);
    }
    return index;
  }
  // The first unused candidate of `a` (and `b`), in candidate order, that agrees with `target`.
  const Value* Take(List& a, const Value& target, List* b = nullptr) {
    for (List* l : {&a, b})
      while (l && l->skip < l->at.size() && Used(l->at[l->skip])) ++l->skip;
    std::size_t i = a.skip, j = b ? b->skip : 0;
    for (;;) {
      const bool more_a = i < a.at.size(), more_b = b && j < b->at.size();
      if (!more_a && !more_b) return nullptr;
      const std::size_t c = !more_b || (more_a && a.at[i] < b->at[j]) ? a.at[i++] : b->at[j++];
      if (!Used(c) && how_.agrees(cands_[c], target)) {
        Use(c);
        return &cands_[c];
      }
    }
  }

  const std::vector<Value>& cands_;
  const Agreement& how_;
  std::vector<char> used_;
  bool indexed_ = false;
  std::optional<Index> index_;
  List all_;
};

// Pairs each target with a candidate: exact matches first (the candidates are a canonical
// set, so by binary search), then the candidate at the same position when it agrees (sets of
// one origin sort alike), then the first unused one that agrees, so that identical elements
// never steal each other's partner.
std::vector<const Value*> Pair(const std::vector<Value>& targets, const Value& candidates, const Agreement& how) {
  std::vector<const Value*> out(targets.size(), nullptr);
  if (!candidates.IsKnown()) return out;
  const auto& cands = candidates.Elements();
  Search search(cands, how);
  auto less = [](const Value& a, const Value& b) { return Value::Compare(a, b) < 0; };
  // Elements that differ only where they are unknown sort as equals: within such a run the
  // candidates taken are jumped over (next_free, with its paths shortened), not walked again.
  std::vector<std::size_t> next_free(cands.size() + 1);
  for (std::size_t c = 0; c < next_free.size(); ++c) next_free[c] = c;
  auto free_from = [&](std::size_t c) {
    std::size_t root = c;
    while (next_free[root] != root) root = next_free[root];
    while (next_free[c] != root) c = std::exchange(next_free[c], root);
    return root;
  };
  for (std::size_t t = 0; t < targets.size(); ++t) {
    auto c = free_from(static_cast<std::size_t>(std::lower_bound(cands.begin(), cands.end(), targets[t], less) - cands.begin()));
    for (; c < cands.size() && Value::Compare(cands[c], targets[t]) == 0; c = free_from(c + 1)) {
      if (cands[c] == targets[t]) {
        search.Use(c);
        next_free[c] = c + 1;
        out[t] = &cands[c];
        break;
      }
    }
  }
  for (std::size_t t = 0; t < targets.size() && t < cands.size(); ++t) {
    if (!out[t] && !search.Used(t) && how.agrees(cands[t], targets[t])) {
      search.Use(t);
      out[t] = &cands[t];
    }
  }
  for (std::size_t t = 0; t < targets.size(); ++t)
    if (!out[t]) out[t] = search.Find(targets[t]);
  return out;
}

Value WalkNested(const Attribute& a, const Path& path, const Value& config, const Value& prior, bool prior_exists,
                 Value plan, const Visitor& visit, Interruption& stop) {
  if (!plan.IsKnown()) return plan;
  const bool prior_here = prior_exists && prior.IsKnown();
  switch (a.nesting) {
    case Nesting::None: return plan;
    case Nesting::Single: return WalkObject(a.attributes, path, config, prior, prior_here, std::move(plan), visit, stop);
    case Nesting::List: {
      std::vector<Value> elems = plan.TakeElements();
      for (std::size_t i = 0; i < elems.size(); ++i) {
        const Value& c = config.IsKnown() && i < config.Length() ? config.Elements()[i] : NullValue();
        const bool has_prior = prior_here && i < prior.Length();
        const Value& p = has_prior ? prior.Elements()[i] : NullValue();
        elems[i] = WalkObject(a.attributes, path.AtListIndex(static_cast<std::int64_t>(i)), c, p, has_prior,
                              std::move(elems[i]), visit, stop);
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
                              p != nullptr, std::move(elems[i]), visit, stop);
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
        elems[i] = WalkObject(a.attributes, path, c, p, matches[i].prior != nullptr, std::move(elems[i]), visit, stop);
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
  const auto cfg = Pair(plan.Elements(), config, kConfigAgreement);
  const auto pri = Pair(plan.Elements(), prior, kPriorAgreement);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = {cfg[i], pri[i]};
  return out;
}

Value WalkObject(const std::vector<Attribute>& attrs, const Path& base, const Value& config, const Value& prior,
                 bool prior_exists, Value plan, const Visitor& visit, Interruption& stop) {
  if (!plan.IsKnown() || plan.type().kind() != Kind::Object || stop.Stopped()) return plan;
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
      v = WalkNested(a, path, *c, *p, prior_here, std::move(v), visit, stop);
  }
  return plan.WithElements(std::move(elems));
}

}  // namespace tf::engine
