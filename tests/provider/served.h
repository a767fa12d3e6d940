// Every type the provider serves, as the host lists it: type name, resource or lookup, the
// schema and, for those on a model skeleton, the binding of its model.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "provider/provider.h"
#include "provider/resource_base.h"

namespace ze5::provider::testing {

struct Served {
  std::string type;  // "ze5_server"
  bool lookup = false;
  tf::Schema schema;
  std::optional<std::vector<tf::BoundField>> bound;  // none: the type reports no model
};

namespace served_internal {
template <class Interface>
Served Describe(Interface& x, bool lookup) {
  Served s;
  s.lookup = lookup;
  tf::MetadataResponse m;
  x.Metadata({"ze5"}, m);
  s.type = m.type_name;
  tf::SchemaResponse sr;
  x.Schema(sr);
  s.schema = std::move(sr.schema);
  if (const auto* skeleton = dynamic_cast<const ClientBacked<Interface>*>(&x)) s.bound = skeleton->BoundModel();
  return s;
}
}  // namespace served_internal

// The resources, then the lookups, in the provider's order.
inline std::vector<Served> ServedTypes() {
  auto p = New("test");
  std::vector<Served> out;
  for (const auto& f : p->Resources()) out.push_back(served_internal::Describe(*f(), false));
  for (const auto& f : p->DataSources()) out.push_back(served_internal::Describe(*f(), true));
  return out;
}

inline std::string KindName(const Served& s) { return s.lookup ? "lookup" : "resource"; }

}  // namespace ze5::provider::testing
