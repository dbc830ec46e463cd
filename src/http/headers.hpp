#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.hpp"

namespace tovarel::http {

// HTTP header fields in arrival order. Names compare without regard to letter case; a name may
// repeat, and Get gives the first value.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  std::optional<std::string> Get(std::string_view name) const;
  std::string GetOr(std::string_view name, std::string_view fallback = {}) const;
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;

  void Set(std::string name, std::string value);  // replaces every field of that name
  void Add(std::string name, std::string value);  // appends one more field
  void Del(std::string_view name);

  const std::vector<Field>& fields() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

using tovarel::EqualsIgnoreCase;

}  // namespace tovarel::http
