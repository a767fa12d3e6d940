// An attribute path as the protocol carries it: attribute names, map keys and list indexes.
// Each step returns a new path, so a base path can be extended in several directions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tf {

struct PathStep {
  enum class Kind : unsigned char { Attribute, ElementKeyString, ElementKeyInt };
  Kind kind = Kind::Attribute;
  std::string name;     // attribute name or map key
  std::int64_t index = 0;

  bool operator==(const PathStep&) const = default;
  auto operator<=>(const PathStep&) const = default;
};

class Path {
 public:
  Path() = default;
  explicit Path(std::vector<PathStep> steps) : steps_(std::move(steps)) {}
  static Path Root(std::string name) { return Path().AtName(std::move(name)); }

  Path AtName(std::string name) const;
  Path AtMapKey(std::string key) const;
  Path AtListIndex(std::int64_t index) const;

  const std::vector<PathStep>& Steps() const { return steps_; }
  bool Empty() const { return steps_.empty(); }
  // The path without its last step.
  Path Parent() const;

  bool operator==(const Path&) const = default;
  auto operator<=>(const Path&) const = default;

  // As the host prints it: a.b["key"][0].
  std::string String() const;

 private:
  std::vector<PathStep> steps_;
};

}  // namespace tf
