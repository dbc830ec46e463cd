// Any body of the account actions decodes into a user or fails cleanly.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "models/user_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto user =
      tovarel::UserFromJson(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)user;
  return 0;
}
