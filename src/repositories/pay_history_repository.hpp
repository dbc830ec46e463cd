/*
 * Declares the interface through which payments are added, and deleted or listed by user, with
 * failures returned as values rather than thrown.
 */
#pragma once

#include <vector>

#include "base/error.hpp"
#include "base/uuid.hpp"
#include "models/pay_history.hpp"

namespace tovarel {

// The pay history store.
class PayHistoryRepository {
 public:
  virtual ~PayHistoryRepository() = default;

  virtual Status AddPayHistory(const PostPayHistory& payHistory) = 0;
  virtual Status DeletePayHistories(const Uuid& userID) = 0;
  virtual Result<std::vector<PayHistory>> GetPayHistories(const Uuid& userID) = 0;
};

}  // namespace tovarel
