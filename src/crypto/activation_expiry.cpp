#include "crypto/activation_expiry.hpp"

namespace tovarel {

std::string ActivationExpiry::ToText() const {
  std::string text = expiry.ToRFC3339Seconds();
  if (account) text += " " + account->ToString();
  return text;
}

std::optional<ActivationExpiry> ActivationExpiry::Parse(std::string_view text) {
  const std::size_t blank = text.find(' ');
  const auto expiry = Timestamp::ParseRFC3339(text.substr(0, blank));
  if (!expiry) return std::nullopt;
  if (blank == std::string_view::npos) return ActivationExpiry{*expiry, std::nullopt};
  const std::string_view id = text.substr(blank + 1);
  const auto account = Uuid::Parse(id);
  if (!account || account->ToString() != id) return std::nullopt;
  return ActivationExpiry{*expiry, account};
}

}  // namespace tovarel
