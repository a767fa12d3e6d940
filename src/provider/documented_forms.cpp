/*
 * Builds validators and plan modifiers for resource schemas out of the framework's generic ones,
 * adding the pattern, the comparison or the message text.
 */
#include "provider/documented_forms.h"

#include "common/text.h"

namespace ze5::provider {

std::vector<std::shared_ptr<const tf::Validator>> DnsLabel(std::int64_t min, std::int64_t max) {
  return {tf::LengthBetween(min, max),
          tf::Matches("[a-z0-9]([-a-z0-9]*[a-z0-9])?",
                      "must be a DNS label: lower-case letters, digits and hyphens, beginning and ending with a "
                      "letter or digit")};
}

std::shared_ptr<const tf::PlanModifier> NoShrink(std::string summary, std::string detail) {
  return tf::RefuseChange(std::move(summary), [detail = std::move(detail)](const tf::Value& state, const tf::Value& plan) {
    // An empty text accepts the change. Nulls and non-numbers are let through before the sizes are
    // compared: state 20 with plan 10 gives the message, 20 with 20 or 30 does not.
    if (state.IsNull() || plan.IsNull() || plan.type().kind() != tf::Kind::Number || plan.AsNumber() >= state.AsNumber())
      return std::string();
    return "size_gb " + std::to_string(state.AsNumber()) + " -> " + std::to_string(plan.AsNumber()) + ": " + detail;
  });
}

std::shared_ptr<const tf::PlanModifier> SameInAnyCase() {
  // Holds no per-caller data, so one shared instance serves every call.
  static const auto m = tf::KeepStateWhenSame(
      "A value that differs from the state's only in letter case is the same value.",
      [](const tf::Value& plan, const tf::Value& state) {
        return plan.type().kind() == tf::Kind::String && EqualFold(plan.AsString(), state.AsString());
      });
  return m;
}

}  // namespace ze5::provider
