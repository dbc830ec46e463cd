/*
 * Turns the results of an executed ODBC statement into rows of typed cells. The columns are
 * described once, and the kind found for each column then decides how its cell is read in every
 * row. Cells are read from left to right, the order in which ODBC drivers are bound to support
 * SQLGetData. Once the rows are in, the remaining results are passed over. A driver failure leaves
 * as an exception, and the rows read so far are lost with it.
 */
#include "database/odbc_results.hpp"

#include <soci/odbc/soci-odbc.h>
#include <sqlext.h>

#include <array>
#include <string>

namespace tovarel {
namespace {

enum class CellKind { kInteger, kNumber, kText };

// The exception takes its details from the statement's diagnostics, which the next ODBC call on
// the handle would replace, so call this directly after the failure.
[[noreturn]] void Fail(SQLHSTMT statement, const char* what) {
  throw soci::odbc_soci_error(SQL_HANDLE_STMT, statement, what);
}

// Decimals become doubles, so digits past about the fifteenth may be rounded. Types not listed are
// left to the driver to convert to text.
CellKind KindOf(SQLSMALLINT sql_type) {
  switch (sql_type) {
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
      return CellKind::kInteger;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return CellKind::kNumber;
    default:
      return CellKind::kText;
  }
}

std::vector<CellKind> DescribeColumns(SQLHSTMT statement) {
  SQLSMALLINT count = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(statement, &count))) Fail(statement, "counting columns");
  std::vector<CellKind> kinds;
  // ODBC numbers columns from 1, as 0 is the bookmark column. A statement without a result set has
  // a count of 0 and gives an empty vector.
  for (SQLUSMALLINT column = 1; column <= count; ++column) {
    SQLSMALLINT sql_type = 0;
    if (!SQL_SUCCEEDED(SQLDescribeCol(statement, column, nullptr, 0, nullptr, &sql_type, nullptr,
                                      nullptr, nullptr))) {
      Fail(statement, "describing a column");
    }
    kinds.push_back(KindOf(sql_type));
  }
  return kinds;
}

// T must fit c_type: long long for SQL_C_SBIGINT, double for SQL_C_DOUBLE.
template <class T>
DbCell ReadFixed(SQLHSTMT statement, SQLUSMALLINT column, SQLSMALLINT c_type) {
  T value{};
  SQLLEN indicator = 0;
  if (!SQL_SUCCEEDED(SQLGetData(statement, column, c_type, &value, sizeof value, &indicator))) {
    Fail(statement, "reading a column");
  }
  // Only the indicator tells NULL from zero, since value starts as zero.
  if (indicator == SQL_NULL_DATA) return DbNull{};
  return value;
}

// The whole text of a column, however long, a chunk at a time. A chunk that does not hold the
// rest comes back with SQL_SUCCESS_WITH_INFO, filled but for its terminating NUL.
DbCell ReadText(SQLHSTMT statement, SQLUSMALLINT column) {
  std::array<char, 4096> chunk;
  std::string text;
  for (;;) {
    SQLLEN indicator = 0;
    const SQLRETURN rc =
        SQLGetData(statement, column, SQL_C_CHAR, chunk.data(), chunk.size(), &indicator);
    if (rc == SQL_NO_DATA) return text;  // the previous chunk was the last
    if (!SQL_SUCCEEDED(rc)) Fail(statement, "reading a column");
    if (indicator == SQL_NULL_DATA) return DbNull{};
    // The indicator counts the bytes that were left before this call. For a text of 5000 bytes the
    // first call reports 5000, so 4095 are appended and the loop goes on; the second reports 905
    // and ends it. The size test keeps an unrelated warning from being taken for a cut-off chunk.
    const bool more = rc == SQL_SUCCESS_WITH_INFO &&
                      (indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(chunk.size()));
    if (!more) {
      text.append(chunk.data(), static_cast<std::size_t>(indicator));
      return text;
    }
    if (indicator != SQL_NO_TOTAL && text.empty())
      text.reserve(static_cast<std::size_t>(indicator));
    text.append(chunk.data(), chunk.size() - 1);
  }
}

}  // namespace

std::vector<DbRow> ReadOdbcRows(SQLHSTMT statement) {
  const std::vector<CellKind> kinds = DescribeColumns(statement);
  std::vector<DbRow> rows;
  // A statement such as UPDATE opens no cursor, and fetching from it would be an error.
  if (!kinds.empty()) {
    for (;;) {
      const SQLRETURN fetched = SQLFetch(statement);
      if (fetched == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(fetched)) Fail(statement, "fetching a row");
      DbRow row;
      row.reserve(kinds.size());
      for (std::size_t i = 0; i < kinds.size(); ++i) {
        const auto column = static_cast<SQLUSMALLINT>(i + 1);
        switch (kinds[i]) {
          case CellKind::kInteger:
            row.push_back(ReadFixed<long long>(statement, column, SQL_C_SBIGINT));
            break;
          case CellKind::kNumber:
            row.push_back(ReadFixed<double>(statement, column, SQL_C_DOUBLE));
            break;
          case CellKind::kText:
            row.push_back(ReadText(statement, column));
            break;
        }
      }
      rows.push_back(std::move(row));
    }
  }
  FinishOdbcResults(statement);
  return rows;
}

void FinishOdbcResults(SQLHSTMT statement) {
  for (;;) {
    const SQLRETURN rc = SQLMoreResults(statement);
    if (rc == SQL_NO_DATA) return;
    if (!SQL_SUCCEEDED(rc)) Fail(statement, "reading the statement's further results");
  }
}

}  // namespace tovarel
