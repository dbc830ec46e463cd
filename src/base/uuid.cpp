/*
 * Makes, reads and writes 16-byte ids, kept in the order in which their text shows them. Parse
 * recognises the form and strips what surrounds it, then leaves the digits to ParseDigits.
 * FromSqlServerBytes rearranges the server's bytes into the same order, so an id compares and
 * hashes alike whether it came from text or from the database.
 */
#include "base/uuid.hpp"

#include <cstring>
#include <random>

#include "base/hex.hpp"
#include "base/random.hpp"

namespace tovarel {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::size_t kCanonicalLength = 36;
constexpr std::string_view kUrnPrefix = "urn:uuid:";

// Places in the 36-character text, behind groups of 8, 4, 4 and 4 digits.
bool IsDashPosition(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

// 32 hexadecimal digits, optionally with the four dashes of the canonical layout.
std::optional<Uuid> ParseDigits(std::string_view text, bool dashed) {
  Uuid id;
  std::size_t byte = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (dashed && IsDashPosition(i)) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int high = HexDigitValue(text[i]);
    const int low = i + 1 < text.size() ? HexDigitValue(text[i + 1]) : -1;
    // The count is tested before the write, so surplus digits fail instead of running past the
    // array.
    if (high < 0 || low < 0 || byte >= id.bytes.size()) return std::nullopt;
    id.bytes[byte++] = static_cast<std::uint8_t>(high << 4 | low);
    i += 2;
  }
  if (byte != id.bytes.size()) return std::nullopt;
  return id;
}

// Only text is lowered, so prefix has to be given in lower case, as kUrnPrefix is.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

Uuid Uuid::NewRandom() {
  Uuid id;
  if (auto random = RandomBytes(id.bytes.size())) {
    for (std::size_t i = 0; i < id.bytes.size(); ++i) {
      id.bytes[i] = static_cast<std::uint8_t>((*random)[i]);
    }
  } else {
    // The OpenSSL source failing is next to impossible; the kernel's source still gives an id
    // that nobody can guess.
    std::random_device device;
    for (auto& b : id.bytes) b = static_cast<std::uint8_t>(device());
  }
  // The version takes the high half of byte 6 and the variant the top two bits of byte 8, which
  // leaves 122 random bits. For example, 0xab in byte 6 becomes 0x4b, and 0xff in byte 8 becomes
  // 0xbf.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x40);  // version 4
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return id;
}

std::optional<Uuid> Uuid::Parse(std::string_view text) {
  if (StartsWithIgnoringCase(text, kUrnPrefix)) {
    text.remove_prefix(kUrnPrefix.size());
    if (text.size() != kCanonicalLength) return std::nullopt;
    return ParseDigits(text, true);
  }
  // Without the prefix, the length alone selects the form: 36 is canonical, 38 is in braces, 32 is
  // bare digits.
  switch (text.size()) {
    case kCanonicalLength:
      return ParseDigits(text, true);
    case kCanonicalLength + 2:
      if (text.front() != '{' || text.back() != '}') return std::nullopt;
      return ParseDigits(text.substr(1, kCanonicalLength), true);
    case 32:
      return ParseDigits(text, false);
    default:
      return std::nullopt;
  }
}

Uuid Uuid::FromSqlServerBytes(const std::array<std::uint8_t, 16>& raw) {
  // SQL Server keeps the first three groups (4, 2 and 2 bytes) in little-endian order.
  Uuid id;
  id.bytes = raw;
  // Reverses each of the three groups: 33 22 11 00 becomes 00 11 22 33. The last eight bytes stay
  // as they are.
  std::swap(id.bytes[0], id.bytes[3]);
  std::swap(id.bytes[1], id.bytes[2]);
  std::swap(id.bytes[4], id.bytes[5]);
  std::swap(id.bytes[6], id.bytes[7]);
  return id;
}

std::string Uuid::ToString() const {
  // Starts as all hyphens, so only digits are written and the four separators are stepped over.
  std::string text(kCanonicalLength, '-');
  std::size_t at = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) ++at;  // past the hyphen
    text[at++] = kHexDigits[bytes[i] >> 4];
    text[at++] = kHexDigits[bytes[i] & 0x0f];
  }
  return text;
}

// True for a default-constructed Uuid, whose bytes are all zero.
bool Uuid::IsNil() const {
  for (auto b : bytes) {
    if (b != 0) return false;
  }
  return true;
}

std::size_t UuidHash::operator()(const Uuid& id) const noexcept {
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  // The halves are read in the machine's byte order, so the hash is for use in memory and not for
  // storing.
  std::memcpy(&high, id.bytes.data(), sizeof high);
  std::memcpy(&low, id.bytes.data() + sizeof high, sizeof low);
  // Random ids hash well by their bytes alone; the multiplication mixes ids made otherwise.
  return static_cast<std::size_t>(high ^ (low * 0x9e3779b97f4a7c15ULL));
}

}  // namespace tovarel
