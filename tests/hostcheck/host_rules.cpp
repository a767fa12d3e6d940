/*
 * Computes the state a host would propose from prior state and config, and checks planned and
 * applied values against the host's rules. The proposal and the plan check walk the schema, with
 * one function going through an object's attributes and a partner descending into nested ones,
 * each calling the other. The check of applied values follows the types of the values themselves
 * and needs no schema. Violations are collected as text with a path such as disks[0].size, and an
 * empty list means that the value passed.
 */
#include "hostcheck/host_rules.h"

namespace hostcheck {

using tf::Attribute;
using tf::Kind;
using tf::Nesting;
using tf::Value;

namespace {

// An attribute that is absent or has no valid type reads as a null of the expected type, so
// callers can compare two objects without testing for missing members.
Value AttrOr(const Value& obj, const std::string& name, const tf::Type& t) {
  const Value* v = obj.Attribute(name);
  return v && v->type().valid() ? *v : Value::Null(t);
}

Value ProposedAttrs(const std::vector<Attribute>& attrs, const Value& prior, const Value& config);

// The non-computed attributes of two nested objects agree (how the host pairs set elements).
bool SameConfigured(const std::vector<Attribute>& attrs, const Value& prior, const Value& config) {
  for (const Attribute& a : attrs) {
    // Optional attributes that are also computed are skipped too, since the prior value may come
    // from the provider. If all attributes are computed, nothing is compared and any pair matches.
    if (a.computed) continue;
    const tf::Type t = a.ValueType();
    if (!(AttrOr(prior, a.name, t) == AttrOr(config, a.name, t))) return false;
  }
  return true;
}

Value ProposedNested(const Attribute& a, const Value& prior, const Value& config) {
  // Without a known config there are no elements to merge, so it passes through unchanged.
  if (!config.IsKnown()) return config;
  switch (a.nesting) {
    case Nesting::None: return config;
    // An empty Value stands for a missing prior here and in the cases below.
    case Nesting::Single: return ProposedAttrs(a.attributes, prior.IsKnown() ? prior : Value(), config);
    case Nesting::List: {
      std::vector<Value> out;
      for (std::size_t i = 0; i < config.Length(); ++i) {
        // List elements pair by position. With two prior elements and three in config, the third
        // has no prior, so its unset computed attributes come out null. An element inserted at the
        // front shifts all the pairs after it.
        const Value p = prior.IsKnown() && i < prior.Length() ? prior.Elements()[i] : Value();
        out.push_back(ProposedAttrs(a.attributes, p, config.Elements()[i]));
      }
      return config.WithElements(std::move(out));
    }
    case Nesting::Map: {
      std::vector<Value> out;
      for (std::size_t i = 0; i < config.Length(); ++i) {
        // Map elements pair by key, so order and count do not matter. Keys found only in the prior
        // value are dropped because the loop runs over config.
        const Value* p = prior.MapEntry(config.Keys()[i]);
        out.push_back(ProposedAttrs(a.attributes, p ? *p : Value(), config.Elements()[i]));
      }
      return config.WithElements(std::move(out));
    }
    case Nesting::Set: {
      std::vector<Value> out;
      // Each prior element can be claimed once. Otherwise two config elements that differ just in
      // a computed attribute would both match the first prior element and take over the same
      // computed values.
      std::vector<bool> used(prior.IsKnown() ? prior.Length() : 0, false);
      for (const Value& c : config.Elements()) {
        Value match;
        for (std::size_t i = 0; i < used.size(); ++i) {
          if (!used[i] && SameConfigured(a.attributes, prior.Elements()[i], c)) {
            used[i] = true;
            match = prior.Elements()[i];
            break;
          }
        }
        out.push_back(ProposedAttrs(a.attributes, match, c));
      }
      return config.WithElements(std::move(out));
    }
  }
  return config;
}

Value ProposedAttrs(const std::vector<Attribute>& attrs, const Value& prior, const Value& config) {
  if (!config.IsKnown()) return config;
  // Starting from the config elements keeps the positions of the object type, and an attribute the
  // loop skips keeps its configured value.
  std::vector<Value> out = config.Elements();
  for (const Attribute& a : attrs) {
    const auto idx = config.type().AttributeIndex(a.name);
    if (!idx) continue;
    const tf::Type t = a.ValueType();
    const Value c = AttrOr(config, a.name, t);
    const Value p = prior.IsKnown() ? AttrOr(prior, a.name, t) : Value::Null(t);
    // This test comes before the nesting test, so an unset computed nested attribute keeps its
    // prior value whole. With config null and prior "i-1" the result is "i-1"; with no prior it is
    // null. A configured 5 over a prior 3 gives 5.
    if (a.computed && c.IsNull()) out[*idx] = p;
    else if (a.nesting != Nesting::None) out[*idx] = ProposedNested(a, p, c);
    else out[*idx] = c;
  }
  return config.WithElements(std::move(out));
}

void PlannedAttrs(const std::vector<Attribute>& attrs, const Value& prior, const Value& config, const Value& planned,
                  const std::string& path, std::vector<std::string>& errs);

void PlannedNested(const Attribute& a, const Value& prior, const Value& config, const Value& planned,
                   const std::string& path, std::vector<std::string>& errs) {
  // Null must match null in both directions: a configured nested value may not be planned away,
  // nor an absent one invented.
  if (planned.IsNull() != config.IsNull()) {
    errs.push_back(path + ": planned " + planned.String() + " but config is " + config.String());
    return;
  }
  // The nested value itself must be known once config gives it; unknowns belong in the computed
  // attributes inside.
  if (config.IsKnown() && planned.IsUnknown()) {
    errs.push_back(path + ": planned unknown for a configured nested value");
    return;
  }
  // If either side is still not known, there are no elements to compare.
  if (!config.IsKnown() || !planned.IsKnown()) return;
  switch (a.nesting) {
    case Nesting::None: return;
    case Nesting::Single: return PlannedAttrs(a.attributes, prior, config, planned, path, errs);
    case Nesting::List:
      // The counts must agree before the loop, which indexes both lists with the same i.
      if (planned.Length() != config.Length()) {
        errs.push_back(path + ": count in plan (" + std::to_string(planned.Length()) + ") disagrees with count in config (" +
                       std::to_string(config.Length()) + ")");
        return;
      }
      for (std::size_t i = 0; i < planned.Length(); ++i) {
        const Value p = prior.IsKnown() && i < prior.Length() ? prior.Elements()[i] : Value();
        PlannedAttrs(a.attributes, p, config.Elements()[i], planned.Elements()[i], path + "[" + std::to_string(i) + "]", errs);
      }
      return;
    case Nesting::Map:
      // Equal key lists also mean equal order, so index i names the same entry in planned and
      // config. Only the prior value needs a lookup by key.
      if (planned.Keys() != config.Keys()) {
        errs.push_back(path + ": map keys in plan disagree with config");
        return;
      }
      for (std::size_t i = 0; i < planned.Length(); ++i) {
        const Value* p = prior.MapEntry(planned.Keys()[i]);
        PlannedAttrs(a.attributes, p ? *p : Value(), config.Elements()[i], planned.Elements()[i],
                     path + "[\"" + planned.Keys()[i] + "\"]", errs);
      }
      return;
    case Nesting::Set: {
      // Set elements have no identity to pair them by; the host checks only the count, which
      // may shrink when unknown elements are still to collapse.
      const bool wholly = planned.IsWhollyKnown() && config.IsWhollyKnown();
      // With three config elements and something unknown on either side, a plan of two passes and
      // a plan of four fails. When both are wholly known, only three passes.
      if (wholly ? planned.Length() != config.Length() : planned.Length() > config.Length())
        errs.push_back(path + ": set count in plan (" + std::to_string(planned.Length()) + ") disagrees with config (" +
                       std::to_string(config.Length()) + ")");
      return;
    }
  }
}

void PlannedValue(const Attribute& a, const Value& prior, const Value& config, const Value& planned,
                  const std::string& path, std::vector<std::string>& errs) {
  // The order of these tests decides the outcome: each return accepts one permitted reason for the
  // planned value, and what falls through is an error or needs a look inside.
  if (planned == config) return;
  // Keeping the prior value is allowed, for example when config says "A", the stored form is "a"
  // and the plan keeps "a". The null tests stop this from excusing a configured value planned as
  // null, or a prior value kept after it left the config.
  if (planned == prior && !prior.IsNull() && !config.IsNull()) return;
  if (a.computed && !a.optional) return;
  // An optional computed attribute left out of config is the provider's to choose. Computed
  // attributes with null config end here, so the message below is right to say non-computed.
  if (config.IsNull() && a.computed) return;
  if (config.IsNull() && !planned.IsNull()) {
    errs.push_back(path + ": planned value " + planned.String() + " for a non-computed attribute");
    return;
  }
  // A nested value may differ as a whole just because of computed attributes inside it, so the
  // verdict is left to its members.
  if (a.nesting != Nesting::None) return PlannedNested(a, prior, config, planned, path, errs);
  errs.push_back(path + ": planned value " + planned.String() + " does not match config value " + config.String() +
                 " nor prior value " + prior.String());
}

void PlannedAttrs(const std::vector<Attribute>& attrs, const Value& prior, const Value& config, const Value& planned,
                  const std::string& path, std::vector<std::string>& errs) {
  for (const Attribute& a : attrs) {
    const tf::Type t = a.ValueType();
    // Top-level names get no leading dot: "" and "disks" give "disks", then "disks[0]" and "size"
    // give "disks[0].size".
    const std::string p = path.empty() ? a.name : path + "." + a.name;
    PlannedValue(a, prior.IsKnown() ? AttrOr(prior, a.name, t) : Value::Null(t),
                 config.IsKnown() ? AttrOr(config, a.name, t) : Value::Null(t),
                 planned.IsKnown() ? AttrOr(planned, a.name, t) : Value::Null(t), p, errs);
  }
}

void Compatible(const Value& planned, const Value& actual, const std::string& path, std::vector<std::string>& errs) {
  if (planned.IsUnknown()) return;  // any value, null included, may follow an unrefined unknown
  // Unknown is accepted only on the planned side. The recursion applies this at each depth, so an
  // unknown deep in the result is reported with its own path.
  if (actual.IsUnknown()) {
    errs.push_back(path + ": was " + planned.String() + ", but now unknown");
    return;
  }
  // Two nulls agree, and a null on one side only is an error. Past this point both values can be
  // taken apart.
  if (planned.IsNull() || actual.IsNull()) {
    if (planned.IsNull() != actual.IsNull())
      errs.push_back(path + ": was " + planned.String() + ", but now " + actual.String());
    return;
  }
  const std::string at = path.empty() ? "(root)" : path;
  switch (planned.type().kind()) {
    case Kind::List:
      // Unknown elements count towards the length, so a planned list of three must end with three
      // elements even if none were known.
      if (planned.Length() != actual.Length()) {
        errs.push_back(at + ": length changed from " + std::to_string(planned.Length()) + " to " + std::to_string(actual.Length()));
        return;
      }
      for (std::size_t i = 0; i < planned.Length(); ++i)
        Compatible(planned.Elements()[i], actual.Elements()[i], path + "[" + std::to_string(i) + "]", errs);
      return;
    case Kind::Map:
      if (planned.Keys() != actual.Keys()) {
        errs.push_back(at + ": map keys changed");
        return;
      }
      for (std::size_t i = 0; i < planned.Length(); ++i)
        Compatible(planned.Elements()[i], actual.Elements()[i], path + "[\"" + planned.Keys()[i] + "\"]", errs);
      return;
    case Kind::Object: {
      const auto& attrs = planned.type().Attributes();
      for (std::size_t i = 0; i < attrs.size(); ++i) {
        // The actual attribute is found by name, so the two types may order their attributes
        // differently. The loop follows the planned type, so extra attributes in actual are not
        // reported.
        const Value* a = actual.Attribute(attrs[i].first);
        if (!a) {
          errs.push_back(at + ": attribute " + attrs[i].first + " is missing");
          continue;
        }
        Compatible(planned.Elements()[i], *a, path.empty() ? attrs[i].first : path + "." + attrs[i].first, errs);
      }
      return;
    }
    case Kind::Set: {
      // Each planned element must correlate with some actual element.
      for (const Value& pe : planned.Elements()) {
        bool found = false;
        for (const Value& ae : actual.Elements()) {
          // Failed attempts write to a scratch list, so that an element matching the third
          // candidate leaves no errors from the first two.
          std::vector<std::string> sub;
          Compatible(pe, ae, path, sub);
          if (sub.empty()) {
            found = true;
            break;
          }
        }
        if (!found) errs.push_back(at + ": planned set element " + pe.String() + " does not correlate with any element in actual");
      }
      // Matching is not one to one, so planned {unknown, "a"} passes against {"a"}, where the
      // unknown turned out to equal its neighbour. With all values known no such merging is
      // possible, and the count catches additions: planned {"a"} against {"a", "b"} finds its
      // match but fails on 1 to 2.
      if (planned.IsWhollyKnown() && planned.Length() != actual.Length())
        errs.push_back(at + ": set length changed from " + std::to_string(planned.Length()) + " to " +
                       std::to_string(actual.Length()));
      return;
    }
    default:
      // Kinds not handled above have no parts to walk into here, so they must be equal as a whole.
      if (!(planned == actual)) errs.push_back(at + ": was " + planned.String() + ", but now " + actual.String());
      return;
  }
}

}  // namespace

Value ProposedNew(const tf::Schema& schema, const Value& prior, const Value& config) {
  // A null config means destroy, and its proposed state is that same null.
  if (config.IsNull()) return config;
  return ProposedAttrs(schema.attributes, prior, config);
}

std::vector<std::string> AssertPlanValid(const tf::Schema& schema, const Value& prior, const Value& config,
                                         const Value& planned) {
  std::vector<std::string> errs;
  // A type mismatch is recorded without stopping, so one call can report it together with
  // violations further down. A planned value without a valid type is left to the tests below.
  if (planned.type().valid() && !(planned.type() == schema.ValueType())) errs.push_back("planned state does not conform to the schema");
  // A destroy has no attributes to compare, so the check ends here whether or not it found an
  // error.
  if (config.IsNull()) {
    if (!planned.IsNull()) errs.push_back("planned a non-null object for a destroy");
    return errs;
  }
  // The object as a whole has to be known at this level; unknown values may appear only in its
  // attributes.
  if (!planned.IsKnown()) {
    errs.push_back("planned state is " + planned.String());
    return errs;
  }
  PlannedAttrs(schema.attributes, prior, config, planned, "", errs);
  return errs;
}

std::vector<std::string> AssertObjectCompatible(const Value& planned, const Value& actual) {
  std::vector<std::string> errs;
  Compatible(planned, actual, "", errs);
  return errs;
}

std::vector<std::string> AssertResultValid(const tf::Schema& schema, const Value& result) {
  std::vector<std::string> errs;
  // A null result passes, whatever its type, as after a destroy.
  if (!result.IsNull() && !(result.type() == schema.ValueType())) errs.push_back("result does not conform to the schema");
  // Unknowns are allowed only while planning, so a single one at any depth of the result is an
  // error.
  if (!result.IsWhollyKnown()) errs.push_back("result holds unknown values: " + result.String());
  return errs;
}

}  // namespace hostcheck
