#pragma once

#include <boost/json.hpp>
#include <string_view>

#include "base/error.hpp"
#include "models/pay_history.hpp"

namespace tovarel {

// A listed payment as JSON: {"id", "date_created": {"Time", "Valid"}, "amount", "payer_mobile",
// "username", "user_id"}. Ids are canonical text; a missing date is written as the zero time with
// "Valid" false; the amount is a number.
void tag_invoke(boost::json::value_from_tag, boost::json::value& json, const PayHistory& item);

// Reads a confirmation from the first JSON value of body; whatever follows that value is not read.
// The value must be an object. Keys match "id", "amount2dp", "mobile" and "user_id" without regard
// to letter case and unknown keys are ignored; "amount2dp" must be a number, "mobile" text, and
// the two ids UUID text or null. A null leaves its field empty. The amount is read from its
// decimal text as the nearest double, so "12.5" stays 12.5; one beyond the range of a double is
// refused. The error's message says what was wrong.
Result<PostPayHistory> DecodePostPayHistory(std::string_view body);

}  // namespace tovarel
