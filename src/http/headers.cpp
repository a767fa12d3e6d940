/*
 * Keeps header fields as a flat list searched linearly with EqualFold, so fields of the same name
 * can stand side by side. Add appends without looking, while Set folds duplicates into one.
 */
#include <algorithm>

#include "common/text.h"
#include "http/http.h"

namespace ze5::http {

void Headers::Set(std::string name, std::string value) {
  // The field keeps the place of its first occurrence so the order stays readable in dumps.
  auto first = std::find_if(fields_.begin(), fields_.end(), [&](const auto& f) { return EqualFold(f.first, name); });
  if (first == fields_.end()) {
    fields_.emplace_back(std::move(name), std::move(value));
    return;
  }
  first->first = std::move(name);
  first->second = std::move(value);
  // Compares with first->first because name has been moved from; starting after first keeps that
  // string in place while later fields shift. With A:1, B:2, a:3, setting a to 9 leaves a:9, B:2.
  auto rest = std::remove_if(std::next(first), fields_.end(), [&](const auto& f) { return EqualFold(f.first, first->first); });
  fields_.erase(rest, fields_.end());
}

void Headers::Add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return EqualFold(f.first, name); });
}

std::string Headers::Get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (EqualFold(f.first, name)) return f.second;
  }
  // A field present with an empty value gives the same result; Has tells the two apart.
  return "";
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& f : fields_) {
    if (EqualFold(f.first, name)) out.push_back(f.second);
  }
  return out;
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const auto& f) { return EqualFold(f.first, name); });
}

}  // namespace ze5::http
