/*
 * Refuses a payment confirmation with an overlong payer's mobile number and hands the others to
 * the store.
 */
#include "services/pay_history_service.hpp"

#include "base/utf8.hpp"
#include "services/input_limits.hpp"

namespace tovarel {

std::shared_ptr<PayHistoryService> NewPayHistoryService(
    std::shared_ptr<PayHistoryRepository> repo) {
  return std::make_shared<PayHistoryService>(std::move(repo));
}

Status PayHistoryService::AddPayHistory(const PostPayHistory& payHistory) {
  // Counts code points, not bytes: 50 characters pass however many bytes they take, and 51 are
  // refused.
  if (CodePointCount(payHistory.PayerMobile) > kMaxPayerMobileChars) {
    return Error("the payer's mobile number is longer than " +
                 std::to_string(kMaxPayerMobileChars) + " characters");
  }
  return Repo->AddPayHistory(payHistory);
}

}  // namespace tovarel
