/*
 * Collects errors and warnings in one list, in the order they are added, and renders them as text.
 * The Add methods differ only in severity and in whether a path is attached.
 */
#include "framework/diagnostics.h"

#include <algorithm>

namespace tf {

void Diagnostics::AddError(std::string summary, std::string detail) {
  items_.push_back({Severity::Error, std::move(summary), std::move(detail), std::nullopt});
}

void Diagnostics::AddWarning(std::string summary, std::string detail) {
  items_.push_back({Severity::Warning, std::move(summary), std::move(detail), std::nullopt});
}

void Diagnostics::AddAttributeError(Path path, std::string summary, std::string detail) {
  items_.push_back({Severity::Error, std::move(summary), std::move(detail), std::move(path)});
}

void Diagnostics::AddAttributeWarning(Path path, std::string summary, std::string detail) {
  items_.push_back({Severity::Warning, std::move(summary), std::move(detail), std::move(path)});
}

void Diagnostics::Append(const Diagnostics& other) {
  // Copies the entries to the end, leaving `other` as it was and dropping no duplicates.
  items_.insert(items_.end(), other.items_.begin(), other.items_.end());
}

bool Diagnostics::HasError() const {
  // Warnings do not count, and an empty list gives false.
  return std::any_of(items_.begin(), items_.end(),
                     [](const Diagnostic& d) { return d.severity == Severity::Error; });
}

std::string Diagnostics::String() const {
  std::string out;
  for (const Diagnostic& d : items_) {
    out += d.severity == Severity::Error ? "error: " : "warning: ";
    // With a path a line reads "error: [path] summary: detail"; without one the bracketed part is
    // left out.
    if (d.path) out += "[" + d.path->String() + "] ";
    out += d.summary + ": " + d.detail + "\n";
  }
  return out;
}

}  // namespace tf
