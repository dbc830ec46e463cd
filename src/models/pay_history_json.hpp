#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "models/pay_history.hpp"

namespace tovarel {

// A listed payment as compact JSON: {"id", "date_created": {"Time", "Valid"}, "amount",
// "payer_mobile", "username", "user_id"}, in that order. Ids are canonical text; a missing date is
// written as the zero time with "Valid" false; the amount is a number (null if not finite). Text
// is escaped as AppendJsonString does, so the result is safe to embed in HTML.
void AppendPayHistoryJson(std::string& out, const PayHistory& item);

// The payments as a JSON array of the objects above.
std::string PayHistoriesJson(const std::vector<PayHistory>& items);

// Reads a confirmation from the first JSON value of body; whatever follows that value is not read.
// The value must be an object. Keys match "id", "amount2dp", "mobile" and "user_id" without regard
// to letter case and unknown keys are ignored; "amount2dp" must be a number, "mobile" text, and
// the two ids UUID text or null. A null leaves its field empty. The amount is read from its
// decimal text as the nearest double, so "12.5" stays 12.5; one beyond the range of a double is
// refused. The error's message says what was wrong.
Result<PostPayHistory> DecodePostPayHistory(std::string_view body);

}  // namespace tovarel
