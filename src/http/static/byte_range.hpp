#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovarel::http {

// One range of bytes of a representation, already fitted to its size.
struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t length = 0;

  std::uint64_t last() const { return first + length - 1; }
  bool operator==(const ByteRange&) const = default;
};

struct RangeRequest {
  enum class Kind {
    kInvalid,        // not a "bytes=" range header that parses: serve the whole representation
    kUnsatisfiable,  // well-formed, but no range overlaps the representation: 416
    kSatisfiable,    // `ranges` holds the overlapping ranges in the order asked
  };
  Kind kind = Kind::kInvalid;
  std::vector<ByteRange> ranges;
};

// Reads a "Range" header value ("bytes=0-99", "bytes=500-", "bytes=-20", or several of these
// separated by commas) against a representation of `size` bytes. A range that starts past the end
// is dropped, one that runs past the end is cut at the end, and a suffix longer than the whole
// means the whole.
RangeRequest ParseRange(std::string_view header, std::uint64_t size);

// "bytes 0-99/1234", the "Content-Range" of a part.
std::string ContentRange(const ByteRange& range, std::uint64_t size);

}  // namespace tovarel::http
