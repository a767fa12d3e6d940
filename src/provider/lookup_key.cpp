/*
 * Turns the id and name of a one-object lookup into a single key, and words the errors for a name
 * that matched no object or several. Problems are reported through the caller's diagnostics.
 */
#include "provider/lookup_key.h"

#include <cctype>

#include "provider/resource_base.h"

namespace ze5::provider {

std::optional<LookupKey> ChooseLookupKey(const tf::String& id, const tf::String& name, std::string_view object,
                                         tf::Diagnostics& diags) {
  LookupKey key{id.Get(), name.Get()};
  // The two emptiness tests agree exactly when both are set or neither is, so one comparison
  // catches both mistakes.
  if (key.id.empty() == key.name.empty()) {
    diags.AddError("Invalid " + std::string(object) + " lookup", "Exactly one of id / name must be set.");
    return std::nullopt;
  }
  return key;
}

std::string AmbiguousDetail(std::size_t count, std::string_view plural, std::string_view name) {
  return std::to_string(count) + " " + std::string(plural) + " named " + Quote(name) + " — use the id";
}

void AddNameMatchError(tf::Diagnostics& diags, std::size_t count, std::string_view object, std::string_view noun,
                       std::string_view plural, std::string_view name, std::string_view ending) {
  if (count == 0) {
    std::string summary(object);
    // toupper is undefined for negative values, which a plain char may hold, hence the cast to
    // unsigned char first.
    if (!summary.empty()) summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
    diags.AddError(summary + " not found", "No " + std::string(noun) + " named " + Quote(name) + ".");
    return;
  }
  diags.AddError("Ambiguous " + std::string(object) + " lookup", AmbiguousDetail(count, plural, name) + std::string(ending));
}

}  // namespace ze5::provider
