#pragma once

#include <memory>
#include <vector>

#include "repositories/pay_history_repository.hpp"

namespace tovarel {

// Passes each call to its store unchanged, but for a confirmation whose payer's mobile number
// is longer than kMaxPayerMobileChars, which is refused before it reaches the store.
class PayHistoryService {
 public:
  explicit PayHistoryService(std::shared_ptr<PayHistoryRepository> repo) : Repo(std::move(repo)) {}

  Result<std::vector<PayHistory>> GetPayHistories(const Uuid& userID) {
    return Repo->GetPayHistories(userID);
  }
  Status AddPayHistory(const PostPayHistory& payHistory);
  Status DeletePayHistories(const Uuid& userID) { return Repo->DeletePayHistories(userID); }

  std::shared_ptr<PayHistoryRepository> Repo;
};

std::shared_ptr<PayHistoryService> NewPayHistoryService(std::shared_ptr<PayHistoryRepository> repo);

}  // namespace tovarel
