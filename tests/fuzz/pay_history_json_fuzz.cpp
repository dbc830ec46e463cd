// Any body either is refused or gives a confirmation with a finite amount that, written back as
// JSON, reads as the same confirmation.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/json_response.hpp"
#include "models/pay_history_json.hpp"

namespace {

// An absent id is written as JSON null, not left out, so the second decode must read null back as
// no id.
boost::json::value Nullable(const std::optional<tovarel::Uuid>& id) {
  if (!id) return nullptr;
  return boost::json::string(id->ToString());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto decoded = tovarel::DecodePostPayHistory(body);
  if (!decoded) {
    if (decoded.error().message().empty()) std::abort();
    return 0;
  }
  // Must come before the encoding, since JSON has no number for infinity or NaN.
  if (!std::isfinite(decoded->Amount)) std::abort();
  const boost::json::object written{{"id", Nullable(decoded->Id)},
                                    {"amount2dp", decoded->Amount},
                                    {"mobile", decoded->PayerMobile},
                                    {"user_id", Nullable(decoded->UserId)}};
  // The two decoded values are compared, not the texts, because the body may differ from the
  // written JSON in spacing, key order or number form, such as 1e1 for 10.
  const auto again = tovarel::DecodePostPayHistory(tovarel::http::EncodeJson(written));
  if (!again || again->Amount != decoded->Amount || again->PayerMobile != decoded->PayerMobile ||
      again->Id != decoded->Id || again->UserId != decoded->UserId) {
    std::abort();
  }
  return 0;
}
