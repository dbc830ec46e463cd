#pragma once

#include <optional>
#include <string>

#include "base/timestamp.hpp"
#include "base/uuid.hpp"

namespace tovarel {

// One confirmed payment as listed.
struct PayHistory {
  Uuid Id;
  std::optional<Timestamp> DateCreated;
  double Amount = 0;
  std::string PayerMobile;
  std::string Username;
  Uuid UserId;
};

// A payment confirmation as posted; the handler sets Id and UserId before it is stored.
struct PostPayHistory {
  std::optional<Uuid> Id;
  double Amount = 0;
  std::string PayerMobile;
  std::optional<Uuid> UserId;
};

}  // namespace tovarel
