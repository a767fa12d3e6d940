#include "framework/engine/planning.h"

#include <utility>

namespace tf::engine {

namespace {

// The planned value where it is known, the result's where the plan left it unknown. `result`
// has the same type; a part of it that is missing (a shorter list, a map without the key, a
// null object) leaves the plan's unknown, which the apply turns to null.
Value Keep(const Value& planned, const Value* result) {
  if (planned.IsUnknown()) return result ? *result : planned;
  if (planned.IsNull() || planned.IsWhollyKnown()) return planned;
  const bool same_shape = result && result->IsKnown() && result->type() == planned.type();
  switch (planned.type().kind()) {
    case Kind::Object:
    case Kind::List: {
      std::vector<Value> elems = planned.Elements();
      for (std::size_t i = 0; i < elems.size(); ++i)
        elems[i] = Keep(elems[i], same_shape && i < result->Length() ? &result->Elements()[i] : nullptr);
      return planned.WithElements(std::move(elems));
    }
    case Kind::Map: {
      std::vector<Value> elems = planned.Elements();
      for (std::size_t i = 0; i < elems.size(); ++i)
        elems[i] = Keep(elems[i], same_shape ? result->MapEntry(planned.Keys()[i]) : nullptr);
      return planned.WithElements(std::move(elems));
    }
    default:
      // A set's elements have no place to pair them by, and a dynamic value may change its type:
      // the result's, which the host correlates itself.
      return result ? *result : planned;
  }
}

}  // namespace

Value KeepPlannedValues(const Value& planned, const Value& result) {
  if (!result.IsKnown() || !planned.IsKnown()) return result;
  return Keep(planned, &result);
}

}  // namespace tf::engine
