#pragma once

#include <cstddef>
#include <string_view>

namespace tovarel {

// Returned by NextCodePoint for a byte that does not start a well-formed UTF-8 sequence.
inline constexpr char32_t kInvalidCodePoint = 0xFFFFFFFF;

// Decodes the code point that starts at text[pos] and moves pos past it. A malformed sequence
// (a stray continuation byte, a truncated or overlong sequence, a surrogate, a value above
// U+10FFFF) gives kInvalidCodePoint and moves pos on by one byte. pos must be below text.size().
char32_t NextCodePoint(std::string_view text, std::size_t& pos);

// The number of characters (Unicode code points) in UTF-8 text; each byte of a malformed sequence
// counts as one character.
std::size_t CodePointCount(std::string_view text);

}  // namespace tovarel
