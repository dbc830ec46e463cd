/*
 * Turns the text of a Range header into byte ranges cut to a representation's size, and formats
 * the Content-Range value that goes with one. ParseRange splits the list at its commas and passes
 * each non-empty element to ParseSpec, which tells a malformed element from a well-formed one that
 * lies outside. A malformed element voids the whole header, while an outside one is merely left
 * out.
 */
#include "http/static/byte_range.hpp"

#include <limits>
#include <optional>

#include "base/text.hpp"
#include "http/headers.hpp"

namespace tovarel::http {
namespace {

constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();

// Digits only; a value too large for 64 bits saturates, since it lies past any real file's end.
std::optional<std::uint64_t> ParseDigits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // The test comes before the multiplication, so the product cannot wrap. 18446744073709551615
    // still fits; with a last digit of 6 it becomes kHuge, and further digits leave it there.
    value = value > (kHuge - digit) / 10 ? kHuge : value * 10 + digit;
  }
  return value;
}

struct Spec {
  bool valid = false;
  std::optional<ByteRange> fitted;  // empty when the range lies outside the representation
};

Spec ParseSpec(std::string_view spec, std::uint64_t size) {
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return {};
  const std::string_view first_text = TrimBlanks(spec.substr(0, dash));
  const std::string_view last_text = TrimBlanks(spec.substr(dash + 1));

  if (first_text.empty()) {  // "-N": the last N bytes
    const auto suffix = ParseDigits(last_text);
    if (!suffix) return {};
    // "-0" is well-formed but asks for nothing, and an empty file has no last bytes; neither may
    // become a ByteRange of length 0.
    if (*suffix == 0 || size == 0) return {.valid = true, .fitted = std::nullopt};
    const std::uint64_t length = std::min(*suffix, size);
    return {.valid = true, .fitted = ByteRange{size - length, length}};
  }

  const auto first = ParseDigits(first_text);
  if (!first) return {};
  std::uint64_t last = kHuge;
  if (!last_text.empty()) {
    const auto parsed = ParseDigits(last_text);
    if (!parsed || *parsed < *first) return {};
    last = *parsed;
  }
  // This also catches size 0, so size - 1 below cannot wrap.
  if (*first >= size) return {.valid = true, .fitted = std::nullopt};
  last = std::min(last, size - 1);
  // Both ends are inclusive, hence the + 1: of 100 bytes, "90-200" gets last 99 and length 10.
  return {.valid = true, .fitted = ByteRange{*first, last - *first + 1}};
}

}  // namespace

RangeRequest ParseRange(std::string_view header, std::uint64_t size) {
  header = TrimBlanks(header);
  constexpr std::string_view kUnit = "bytes=";
  if (header.size() < kUnit.size() || !EqualsIgnoreCase(header.substr(0, kUnit.size()), kUnit)) {
    return {};
  }
  header.remove_prefix(kUnit.size());

  RangeRequest request;
  bool any_spec = false;
  while (true) {
    const std::size_t comma = header.find(',');
    const std::string_view spec = TrimBlanks(header.substr(0, comma));
    if (!spec.empty()) {  // empty list elements are allowed and mean nothing
      const Spec parsed = ParseSpec(spec, size);
      // Ranges gathered from earlier elements are dropped too, as the fresh result is kInvalid.
      if (!parsed.valid) return {};
      any_spec = true;
      if (parsed.fitted) request.ranges.push_back(*parsed.fitted);
    }
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  // A list without a single range, such as "bytes=" or "bytes=,", is invalid rather than
  // unsatisfiable.
  if (!any_spec) return {};
  request.kind = request.ranges.empty() ? RangeRequest::Kind::kUnsatisfiable
                                        : RangeRequest::Kind::kSatisfiable;
  return request;
}

std::string ContentRange(const ByteRange& range, std::uint64_t size) {
  return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last()) + "/" +
         std::to_string(size);
}

}  // namespace tovarel::http
