// Any announcement body decodes or fails cleanly, and a decoded message written out for the pages
// decodes back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "notifications/message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto message = tovarel::DecodeMessage(body);
  if (!message) return 0;
  const std::string frame = tovarel::EncodeMessage(*message);
  if (frame.empty() || frame.back() != '\n') std::abort();
  const auto again = tovarel::DecodeMessage(frame);
  if (!again || again->Mobile != message->Mobile || again->Amount2dp != message->Amount2dp ||
      again->Payload != message->Payload || again->Type != message->Type) {
    std::abort();
  }
  return 0;
}
