#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/timestamp.hpp"
#include "base/uuid.hpp"

namespace tovarel {

// What an activation link's sealed "e" token holds: the link's expiry as RFC 3339 text to the
// second. A link bound to its account holds, after the expiry, a blank and the account's canonical
// id, so that its "e" opens no other account's link.
struct ActivationExpiry {
  Timestamp expiry;
  std::optional<Uuid> account;  // none: the link is not bound

  std::string ToText() const;
  // The expiry alone, or the expiry, one blank and a canonical id; nothing for any other text.
  static std::optional<ActivationExpiry> Parse(std::string_view text);
};

}  // namespace tovarel
