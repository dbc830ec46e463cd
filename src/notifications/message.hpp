#pragma once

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

}  // namespace tovarel
