#include "provider/lookup_key.h"

#include "provider/resource_base.h"

namespace ze5::provider {

std::optional<LookupKey> ChooseLookupKey(const tf::String& id, const tf::String& name, std::string_view object,
                                         tf::Diagnostics& diags) {
  LookupKey key{id.Get(), name.Get()};
  if (key.id.empty() == key.name.empty()) {
    diags.AddError("Invalid " + std::string(object) + " lookup", "Exactly one of id / name must be set.");
    return std::nullopt;
  }
  return key;
}

std::string AmbiguousDetail(std::size_t count, std::string_view plural, std::string_view name) {
  return std::to_string(count) + " " + std::string(plural) + " named " + Quote(name) + " — use the id";
}

}  // namespace ze5::provider
