/*
 * Stores, deletes and lists payment records through the statements of the database's dialect.
 * AddPayHistory logs the record, checks the amount and stamps the time before it runs its
 * statement; GetPayHistories passes each row through ReadPayHistoryRow. An absent id goes to the
 * database as NULL, while the log line shows it as the nil UUID with false.
 */
#include "repositories/pay_history_db.hpp"

#include <charconv>
#include <cmath>

#include "base/logger.hpp"
#include "database/row_reader.hpp"

namespace tovarel {
namespace {

// Plain decimal notation ("12.5", "100000000"), with an exponent only for very large or very
// small magnitudes; always the shortest text that reads back as the same number.
std::string PlainNumber(double value) {
  // Enough because fixed notation is used only from 1e-4 up to below 1e21, at most 21 digits
  // before the point; 1e300 in that form would need 301.
  char text[64];
  const double magnitude = std::fabs(value);
  // Zero is excluded because it lies below 1e-4 and would come out as "0e+00". So 12.5 stays
  // "12.5", while 0.00005 becomes "5e-05".
  const bool exponent =
      std::isfinite(value) && value != 0 && (magnitude < 1e-4 || magnitude >= 1e21);
  const auto result =
      std::to_chars(text, text + sizeof text, value,
                    exponent ? std::chars_format::scientific : std::chars_format::fixed);
  return std::string(text, result.ptr);
}

std::string NullableIdText(const std::optional<Uuid>& id) {
  return "{" + id.value_or(Uuid{}).ToString() + (id ? " true}" : " false}");
}

DbParam NullableIdParam(const std::optional<Uuid>& id) {
  if (!id) return DbNull{};
  return id->ToString();
}

Result<PayHistory> ReadPayHistoryRow(const DbRow& row) {
  // The indexes below are positions in kPayHistoryColumns, so a change to that array's order must
  // be made here too.
  RowReader in(row, kPayHistoryColumns);
  PayHistory item;
  item.Id = in.Id(0);
  item.DateCreated = in.OptionalTime(1);
  item.Amount = in.Number(2);
  item.PayerMobile = in.Text(3);
  item.Username = in.Text(4);
  item.UserId = in.Id(5);
  // Reading errors are asked for once, after the last column; the item is returned only if there
  // were none.
  if (auto read = in.Finish(); !read) return read.error();
  return item;
}

// Now, to the microsecond: SQL Server takes at most seven fractional digits.
Timestamp StoredNow() {
  Timestamp now = Timestamp::NowLocal();
  // Rounds down, so the stored time is never ahead of the clock: .123456789 becomes .123456.
  now.nanos = std::chrono::floor<std::chrono::microseconds>(now.nanos);
  return now;
}

}  // namespace

std::shared_ptr<PayHistoryDBRepo> NewPayHistoryDBRepo(std::shared_ptr<Database> db) {
  return std::make_shared<PayHistoryDBRepo>(std::move(db));
}

std::string PayHistoryLogText(const PostPayHistory& payHistory) {
  return "{" + NullableIdText(payHistory.Id) + " " + PlainNumber(payHistory.Amount) + " " +
         payHistory.PayerMobile + " " + NullableIdText(payHistory.UserId) + "}";
}

Status PayHistoryDBRepo::AddPayHistory(const PostPayHistory& payHistory) {
  // Logged before the check, so a refused record leaves its line in the log too.
  Log(PayHistoryLogText(payHistory));
  // NaN would be stored as NULL and an infinity as a value no listing can write as JSON.
  if (!std::isfinite(payHistory.Amount)) return Error("the amount is not a finite number");
  // The time comes from this process's clock, not from the caller or the database server.
  return DB->Execute(DB->dialect().AddPayHistory, {{"Id", NullableIdParam(payHistory.Id)},
                                                   {"DateCreated", StoredNow().ToRFC3339()},
                                                   {"Amount", payHistory.Amount},
                                                   {"PayerMobile", payHistory.PayerMobile},
                                                   {"UserId", NullableIdParam(payHistory.UserId)}});
}

Status PayHistoryDBRepo::DeletePayHistories(const Uuid& userID) {
  return DB->Execute(DB->dialect().DeletePayHistories, {{"UserId", userID.ToString()}});
}

Result<std::vector<PayHistory>> PayHistoryDBRepo::GetPayHistories(const Uuid& userID) {
  auto rows = DB->Query(DB->dialect().GetPayHistories, {{"UserId", userID.ToString()}});
  // Only a failed query is an error; a user without payments gets an empty list.
  if (!rows) return rows.error();
  std::vector<PayHistory> items;
  items.reserve(rows->size());
  for (const auto& row : *rows) {
    auto item = ReadPayHistoryRow(row);
    if (!item) return item.error();
    items.push_back(std::move(*item));
  }
  return items;
}

}  // namespace tovarel
