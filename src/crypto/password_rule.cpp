#include "crypto/password_rule.hpp"

#include <utility>
#include <vector>

#include "base/utf8.hpp"

namespace tovarel {

PasswordKinds PasswordKindsIn(std::string_view password) {
  PasswordKinds kinds;
  for (const char c : password) {
    kinds.upper |= c >= 'A' && c <= 'Z';
    kinds.lower |= c >= 'a' && c <= 'z';
    kinds.digit |= c >= '0' && c <= '9';
    kinds.symbol |= kPasswordSymbols.find(c) != std::string_view::npos;
  }
  return kinds;
}

std::optional<std::string> PasswordRuleShortfall(std::string_view password) {
  const auto [upper, lower, digit, symbol] = PasswordKindsIn(password);
  std::vector<std::string> missing;
  if (CodePointCount(password) < kPasswordMinChars) {
    missing.push_back("at least " + std::to_string(kPasswordMinChars) + " characters");
  }
  if (!upper) missing.emplace_back("an upper-case letter");
  if (!lower) missing.emplace_back("a lower-case letter");
  if (!digit) missing.emplace_back("a digit");
  if (!symbol) {
    std::string symbols = "one of";
    for (const char c : kPasswordSymbols) (symbols += ' ') += c;
    missing.push_back(std::move(symbols));
  }
  if (missing.empty()) return std::nullopt;

  std::string sentence = missing.front();
  for (std::size_t i = 1; i < missing.size(); ++i) {
    sentence += i + 1 == missing.size() ? " and " : ", ";
    sentence += missing[i];
  }
  return sentence;
}

}  // namespace tovarel
