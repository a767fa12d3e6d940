// How the one-object lookups (server, network, DNS zone) choose their object: by `id` or by
// exact `name`, exactly one of the two.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "framework/diagnostics.h"
#include "framework/model_values.h"

namespace ze5::provider {

struct LookupKey {
  std::string id;    // non-empty: look up by id
  std::string name;  // non-empty: look up by name
};

// The key to use; none after the error "Invalid <object> lookup". The empty text counts as not
// set, and both set is refused even when they name the same object.
std::optional<LookupKey> ChooseLookupKey(const ::tf::String& id, const ::tf::String& name, std::string_view object,
                                         ::tf::Diagnostics& diags);

// "%d <plural> named %q — use the id" after a name that matched `count` objects, count > 1.
std::string AmbiguousDetail(std::size_t count, std::string_view plural, std::string_view name);

// The error after a name that matched `count` objects, count != 1: "<Object> not found" with "No
// <noun> named %q." when none did (calling that ambiguous sent users hunting for duplicates),
// otherwise "Ambiguous <object> lookup" with AmbiguousDetail and `ending` after it.
void AddNameMatchError(::tf::Diagnostics& diags, std::size_t count, std::string_view object, std::string_view noun,
                       std::string_view plural, std::string_view name, std::string_view ending = "");

}  // namespace ze5::provider
