/*
 * Keeps header fields in a plain list and finds them by linear scan, ignoring letter case. Get,
 * GetOr and Has look at the first match, while Values gathers every one.
 */
#include "http/headers.hpp"

#include <algorithm>
#include <cctype>

namespace tovarel::http {

std::optional<std::string> Headers::Get(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (EqualsIgnoreCase(key, name)) return value;
  }
  return std::nullopt;
}

std::string Headers::GetOr(std::string_view name, std::string_view fallback) const {
  auto value = Get(name);
  // A field that is present but empty gives its empty value, not the fallback.
  return value ? *value : std::string(fallback);
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : fields_) {
    if (EqualsIgnoreCase(key, name)) values.push_back(value);
  }
  return values;
}

bool Headers::Has(std::string_view name) const { return Get(name).has_value(); }

void Headers::Set(std::string name, std::string value) {
  // Must come before name is moved from. The new field goes to the end, not to the old one's
  // place.
  Del(name);
  fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::Add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const Field& field) { return EqualsIgnoreCase(field.first, name); });
}

}  // namespace tovarel::http
