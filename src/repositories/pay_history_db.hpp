#pragma once

#include <array>
#include <memory>
#include <string>

#include "database/database.hpp"
#include "repositories/pay_history_repository.hpp"

namespace tovarel {

// The columns of a GetPayHistories row, in order, as the procedure labels them; only DateCreated
// may be NULL.
inline constexpr std::array<const char*, 6> kPayHistoryColumns = {
    "Id", "DateCreated", "Amount", "PayerMobile", "Username", "UserId"};

// The pay history store on the shared connection pool.
class PayHistoryDBRepo : public PayHistoryRepository {
 public:
  explicit PayHistoryDBRepo(std::shared_ptr<Database> db) : DB(std::move(db)) {}

  // Logs the record, then stores it stamped with the current local date and time. An amount that
  // is not a finite number is refused.
  Status AddPayHistory(const PostPayHistory& payHistory) override;
  Status DeletePayHistories(const Uuid& userID) override;
  // The user's payments; a row that cannot be read fails the whole listing.
  Result<std::vector<PayHistory>> GetPayHistories(const Uuid& userID) override;

  std::shared_ptr<Database> DB;
};

std::shared_ptr<PayHistoryDBRepo> NewPayHistoryDBRepo(std::shared_ptr<Database> db);

// The log line of a confirmation: "{{<id> true} 12.5 <mobile> {<user id> true}}", an absent id
// written as the nil UUID and false.
std::string PayHistoryLogText(const PostPayHistory& payHistory);

}  // namespace tovarel
