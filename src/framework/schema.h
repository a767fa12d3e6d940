// Schemas as data: a resource's, lookup's or provider's attributes with their flags, help
// texts, plan modifiers, static defaults and validators. The schema message sent to the host
// and the value type used to decode every request both come from here.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/diagnostics.h"
#include "framework/path.h"
#include "framework/type.h"
#include "framework/value.h"

namespace tf {

class PlanModifier;
class Validator;

// How a nested attribute holds its object(s); None for a plain attribute with a `type`.
enum class Nesting : unsigned char { None, Single, List, Set, Map };

struct Attribute {
  std::string name{};
  Type type{};                         // for Nesting::None
  Nesting nesting = Nesting::None;
  std::vector<Attribute> attributes{};  // the nested object's attributes (nesting != None)
  bool required = false;
  bool optional = false;
  bool computed = false;
  bool sensitive = false;
  std::string description{};          // Markdown
  std::string deprecation_message{};  // non-empty: the attribute is deprecated
  std::vector<std::shared_ptr<const PlanModifier>> plan_modifiers{};  // run in this order
  std::optional<Value> default_value{};  // static default while the configuration is null
  std::vector<std::shared_ptr<const Validator>> validators{};

  // The value type: `type`, or the nested object wrapped per `nesting`.
  Type ValueType() const;
  const Attribute* Nested(std::string_view name) const;
};

struct Schema {
  std::int64_t version = 0;
  std::string description{};  // Markdown
  std::string deprecation_message{};
  std::vector<Attribute> attributes{};

  Type ValueType() const;
  const Attribute* Find(std::string_view name) const;
  // The attribute a path ends at (through nested attributes and their elements), or nullptr.
  const Attribute* AttributeAt(const Path& path) const;

  // Mistakes the host would refuse, or that make plans invalid: names, flag combinations,
  // defaults of the wrong type or on attributes that are not computed.
  Diagnostics Validate(std::string_view owner) const;
};

// The object type of a list of attributes.
Type ObjectTypeOf(const std::vector<Attribute>& attributes);

}  // namespace tf
