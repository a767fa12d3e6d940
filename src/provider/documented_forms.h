// Forms the platform documents for names and words, checked at plan so that a value the
// platform would refuse never costs a replacement (the destroy would run before the refused
// create), the sizes it only grows, and the spellings the platform takes as one value, which the
// plan treats as no change.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/plan_modifier.h"
#include "framework/validator.h"

namespace ze5::provider {

// A name of DNS-label shape and `min` to `max` characters: lower-case letters, digits and
// hyphens, beginning and ending with a letter or digit.
std::vector<std::shared_ptr<const tf::Validator>> DnsLabel(std::int64_t min, std::int64_t max);

// The largest number the platform takes where it counts in 32 bits.
inline constexpr std::int64_t kInt32Max = 2147483647;

// A size the platform only grows: a smaller planned size than the state's is refused by the
// apply of the in-place update, as the error `summary` with `detail`, before any call (the plan
// warns of it; a new object takes any size).
std::shared_ptr<const tf::PlanModifier> NoShrink(std::string summary, std::string detail);

// A word the platform takes in any letter case: a respelling of the state's value is no change.
std::shared_ptr<const tf::PlanModifier> SameInAnyCase();

}  // namespace ze5::provider
