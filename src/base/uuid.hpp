#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovarel {

// A 128-bit identifier, written as canonical text: 36 characters, lower-case hexadecimal,
// groups 8-4-4-4-12.
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // A random (version 4) id.
  static Uuid NewRandom();
  // Accepts the canonical form in either letter case, the same in braces, behind "urn:uuid:"
  // (any letter case), or as 32 digits without dashes.
  static std::optional<Uuid> Parse(std::string_view text);
  // The 16 bytes of a SQL Server uniqueidentifier, whose first three groups are little-endian.
  static Uuid FromSqlServerBytes(const std::array<std::uint8_t, 16>& raw);

  std::string ToString() const;
  bool IsNil() const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
};

// For unordered containers keyed by Uuid.
struct UuidHash {
  std::size_t operator()(const Uuid& id) const noexcept;
};

}  // namespace tovarel
