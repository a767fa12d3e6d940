// The walk every planning pass shares: each attribute of the planned object, in schema order,
// with its configuration and prior-state values beside it, nested attributes inside each of
// their objects. Elements are paired by index (lists), key (maps) or content (sets, whose order
// carries no meaning).
#pragma once

#include <functional>
#include <vector>

#include "framework/engine/interruption.h"
#include "framework/path.h"
#include "framework/schema.h"
#include "framework/value.h"

namespace tf::engine {

struct AttributeVisit {
  const Attribute& attribute;
  const Path& path;
  const Value& config;  // null when the enclosing configuration object is absent
  const Value& prior;   // null when the enclosing prior object is absent
  bool prior_exists;    // the enclosing prior object exists
};

// Replaces `plan` as it likes; returns whether to walk into the attribute's nested objects.
using Visitor = std::function<bool(const AttributeVisit& visit, Value& plan)>;

// The planned object after visiting every attribute of `attrs` (an unknown or null object is
// returned as it is). Each object visited is a step of `stop`; once it has stopped, the objects
// not visited yet are returned as they are.
Value WalkObject(const std::vector<Attribute>& attrs, const Path& base, const Value& config, const Value& prior,
                 bool prior_exists, Value plan, const Visitor& visit, Interruption& stop);

// For each element of the planned set, the configuration element it came from and the prior
// element it continues (nullptr when none); each candidate is used at most once.
struct SetMatch {
  const Value* config = nullptr;
  const Value* prior = nullptr;
};
std::vector<SetMatch> MatchSetElements(const Value& plan, const Value& config, const Value& prior);

}  // namespace tf::engine
