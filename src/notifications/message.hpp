#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tovarel {

// A payment notification, carried to the pages as it came.
struct Message {
  std::string Mobile;     // "Mobile": the payer's mobile number
  std::string Amount2dp;  // "Amount2dp": the amount, as text
  std::string Payload;    // "payload": free text
  std::string Type;       // "Type": the kind of notification
};

// Reads the first JSON value of body, which must be an object; what follows it is not read. Keys
// match without regard to letter case, unknown keys are ignored, a missing key leaves its field
// empty, and a member of ours whose value is not a string is an error.
Result<Message> DecodeMessage(std::string_view body);

// The frame written to a page: the four keys always, in the order "Mobile", "Amount2dp",
// "payload", "Type", every value a string, then a line feed.
std::string EncodeMessage(const Message& message);

// The frame of EncodeMessage with the message's sequence number as a fifth key, "seq" (an
// integer), after the four.
std::string WithSeq(std::string_view frame, std::uint64_t seq);

// The first frame to a page that asks for sequence numbers without a position: Type
// "replay-start", empty fields and "seq" the number of the last message before it joined, which
// it gives back as its position when it reconnects.
std::string ReplayStartFrame(std::uint64_t last);
// The first frame to a page whose position is older than what is kept: Type "replay-gap", empty
// fields, "seq" the number just before the oldest kept message, which comes next, and "oldest"
// that message's number.
std::string ReplayGapFrame(std::uint64_t oldest);

}  // namespace tovarel
