/*
 * Converts the cells of one row into typed values, holding back errors so that a caller can read
 * all columns and check once at the end. The reads go through Cell, which turns them away once an
 * error is stored. An empty result may therefore stand for NULL or for an earlier error, and the
 * values count only after Finish has succeeded.
 */
#include "database/row_reader.hpp"

namespace tovarel {

// Keeps a reference to the row and a view of the labels, so both must outlive the reader.
RowReader::RowReader(const DbRow& row, std::span<const char* const> labels)
    : row_(row), labels_(labels) {
  // Storing the error here also keeps Cell from indexing into a row that is too short.
  if (row.size() != labels.size()) {
    error_ = Error("reading a row: expected " + std::to_string(labels.size()) + " columns, got " +
                   std::to_string(row.size()));
  }
}

// Positions count from 0 in calls and from 1 in messages: pos 2 is reported as column 3.
void RowReader::Fail(std::size_t pos, const std::string& problem) {
  if (!error_) {
    error_ =
        Error("reading column " + std::to_string(pos + 1) + " (" + labels_[pos] + "): " + problem);
  }
}

// Null means an earlier error, a permitted NULL, or a refused NULL that has just been recorded, so
// callers return an empty value without recording anything themselves.
const DbCell* RowReader::Cell(std::size_t pos, bool nullable) {
  if (error_) return nullptr;
  const DbCell& cell = row_[pos];
  if (std::holds_alternative<DbNull>(cell)) {
    if (!nullable) Fail(pos, "NULL where a value is required");
    return nullptr;
  }
  return &cell;
}

std::optional<std::string> RowReader::ReadText(std::size_t pos, bool nullable) {
  const DbCell* cell = Cell(pos, nullable);
  if (cell == nullptr) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(cell)) return *text;
  Fail(pos, "not text");
  return std::nullopt;
}

std::optional<Timestamp> RowReader::ReadTime(std::size_t pos, bool nullable) {
  const DbCell* cell = Cell(pos, nullable);
  if (cell == nullptr) return std::nullopt;
  if (const auto* text = std::get_if<std::string>(cell)) {
    if (auto parsed = Timestamp::ParseStored(*text)) return parsed;
    Fail(pos, "\"" + *text + "\" is not a date-time");
    return std::nullopt;
  }
  if (const auto* fields = std::get_if<std::tm>(cell)) {
    if (auto converted = Timestamp::FromUtcTm(*fields)) return converted;
    Fail(pos, "not a valid date-time");
    return std::nullopt;
  }
  Fail(pos, "not a date-time");
  return std::nullopt;
}

std::string RowReader::Text(std::size_t pos) {
  return ReadText(pos, false).value_or(std::string());
}

std::optional<std::string> RowReader::OptionalText(std::size_t pos) { return ReadText(pos, true); }

double RowReader::Number(std::size_t pos) {
  const DbCell* cell = Cell(pos, false);
  if (cell == nullptr) return 0;
  if (const auto* d = std::get_if<double>(cell)) return *d;
  // Whole numbers are accepted too; beyond 2^53 the conversion may round.
  if (const auto* i = std::get_if<long long>(cell)) return static_cast<double>(*i);
  Fail(pos, "not a number");
  return 0;
}

Timestamp RowReader::Time(std::size_t pos) { return ReadTime(pos, false).value_or(Timestamp{}); }

std::optional<Timestamp> RowReader::OptionalTime(std::size_t pos) { return ReadTime(pos, true); }

Uuid RowReader::Id(std::size_t pos) {
  const DbCell* cell = Cell(pos, false);
  if (cell == nullptr) return {};
  const auto* text = std::get_if<std::string>(cell);
  if (text == nullptr) {
    Fail(pos, "not a UUID");
    return {};
  }
  if (auto id = Uuid::Parse(*text)) return *id;
  Fail(pos, "\"" + *text + "\" is not a UUID");
  return {};
}

Status RowReader::Finish() const {
  if (error_) return *error_;
  return {};
}

}  // namespace tovarel
