#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "base/error.hpp"
#include "base/timestamp.hpp"
#include "base/uuid.hpp"
#include "database/db_value.hpp"

namespace tovarel {

// Reads the columns of one row by position into typed values. A row has the columns whose labels
// it is given, in that order (the labels only name a column in an error; they are not looked
// up). The first problem (a row of another width, a NULL where none is allowed, a value of the
// wrong kind) is kept and reported by Finish; after it every read gives an empty value.
//
//   constexpr std::array<const char*, 2> kColumns = {"Name", "When"};
//   RowReader in(row, kColumns);
//   item.Name = in.Text(0);
//   item.When = in.OptionalTime(1);
//   if (auto read = in.Finish(); !read) return read.error();
class RowReader {
 public:
  RowReader(const DbRow& row, std::span<const char* const> labels);

  std::string Text(std::size_t pos);
  std::optional<std::string> OptionalText(std::size_t pos);
  double Number(std::size_t pos);
  Timestamp Time(std::size_t pos);
  std::optional<Timestamp> OptionalTime(std::size_t pos);
  // UUID text in any accepted form. SQL Server's drivers hand a uniqueidentifier over as its own
  // 36-character text, which reads as the same id.
  Uuid Id(std::size_t pos);

  Status Finish() const;

 private:
  const DbCell* Cell(std::size_t pos, bool nullable);
  std::optional<std::string> ReadText(std::size_t pos, bool nullable);
  std::optional<Timestamp> ReadTime(std::size_t pos, bool nullable);
  void Fail(std::size_t pos, const std::string& problem);

  const DbRow& row_;
  std::span<const char* const> labels_;
  std::optional<Error> error_;
};

}  // namespace tovarel
