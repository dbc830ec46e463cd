#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/timestamp.hpp"
#include "base/uuid.hpp"
#include "database/db_value.hpp"

namespace tovarel {

// Reads the columns of one row by position into typed values. The first problem (a row of
// another width, a NULL where none is allowed, a value of the wrong kind) is kept and reported by
// Finish; after it every read gives an empty value.
//
//   RowReader in(row, 2);
//   item.Name = in.Text(0, "Name");
//   item.When = in.OptionalTime(1, "When");
//   if (auto read = in.Finish(); !read) return read.error();
class RowReader {
 public:
  RowReader(const DbRow& row, std::size_t width);

  std::string Text(std::size_t pos, const char* field);
  std::optional<std::string> OptionalText(std::size_t pos, const char* field);
  double Number(std::size_t pos, const char* field);
  Timestamp Time(std::size_t pos, const char* field);
  std::optional<Timestamp> OptionalTime(std::size_t pos, const char* field);
  // UUID text in any accepted form. SQL Server's drivers hand a uniqueidentifier over as its own
  // 36-character text, which reads as the same id.
  Uuid Id(std::size_t pos, const char* field);

  Status Finish() const;

 private:
  const DbCell* Cell(std::size_t pos, const char* field, bool nullable);
  std::optional<std::string> ReadText(std::size_t pos, const char* field, bool nullable);
  std::optional<Timestamp> ReadTime(std::size_t pos, const char* field, bool nullable);
  void Fail(std::size_t pos, const char* field, const std::string& problem);

  const DbRow& row_;
  std::optional<Error> error_;
};

}  // namespace tovarel
