#pragma once

#include <ctime>
#include <string>
#include <variant>
#include <vector>

namespace tovarel {

// NULL in a parameter or a column.
struct DbNull {
  friend bool operator==(DbNull, DbNull) = default;
};

// A value sent as a named parameter.
using DbParam = std::variant<DbNull, std::string, double>;

struct NamedValue {
  std::string name;
  DbParam value;
};

// One column of a row as the driver delivered it.
using DbCell = std::variant<DbNull, std::string, double, long long, std::tm>;
using DbRow = std::vector<DbCell>;

}  // namespace tovarel
