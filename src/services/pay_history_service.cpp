#include "services/pay_history_service.hpp"

namespace tovarel {

std::shared_ptr<PayHistoryService> NewPayHistoryService(
    std::shared_ptr<PayHistoryRepository> repo) {
  return std::make_shared<PayHistoryService>(std::move(repo));
}

}  // namespace tovarel
