#pragma once

#include <cstddef>

namespace tovarel {

// The longest texts stored for a payment's payer and a sign-in's client address, counted in
// characters (Unicode code points). The services refuse longer ones, so that every database
// refuses the same; the SQL Server columns are sized for them.
inline constexpr std::size_t kMaxPayerMobileChars = 50;
inline constexpr std::size_t kMaxIpAddressChars = 64;

}  // namespace tovarel
