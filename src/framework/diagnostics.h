// Diagnostics: what an operation reports to the host, in the order it was reported.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/path.h"

namespace tf {

enum class Severity : unsigned char { Error, Warning };

struct Diagnostic {
  Severity severity = Severity::Error;
  std::string summary;
  std::string detail;
  std::optional<Path> path;

  bool operator==(const Diagnostic&) const = default;
};

class Diagnostics {
 public:
  void AddError(std::string summary, std::string detail);
  void AddWarning(std::string summary, std::string detail);
  void AddAttributeError(Path path, std::string summary, std::string detail);
  void AddAttributeWarning(Path path, std::string summary, std::string detail);
  void Add(Diagnostic d) { items_.push_back(std::move(d)); }
  void Append(const Diagnostics& other);

  bool HasError() const;
  bool Empty() const { return items_.empty(); }
  std::size_t Size() const { return items_.size(); }
  const Diagnostic& operator[](std::size_t i) const { return items_[i]; }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

  // All diagnostics, one per line, for test failures and logs.
  std::string String() const;

 private:
  std::vector<Diagnostic> items_;
};

}  // namespace tf
