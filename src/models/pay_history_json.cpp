#include "models/pay_history_json.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include "base/json_text.hpp"

namespace tovarel {

void AppendPayHistoryJson(std::string& out, const PayHistory& item) {
  out += R"({"id":)";
  AppendJsonString(out, item.Id.ToString());
  out += R"(,"date_created":{"Time":)";
  AppendJsonString(out, item.DateCreated.value_or(Timestamp::Zero()).ToRFC3339());
  out += item.DateCreated ? R"(,"Valid":true},"amount":)" : R"(,"Valid":false},"amount":)";
  AppendJsonNumber(out, item.Amount);
  out += R"(,"payer_mobile":)";
  AppendJsonString(out, item.PayerMobile);
  out += R"(,"username":)";
  AppendJsonString(out, item.Username);
  out += R"(,"user_id":)";
  AppendJsonString(out, item.UserId.ToString());
  out += '}';
}

std::string PayHistoriesJson(const std::vector<PayHistory>& items) {
  std::string out;
  // About the size of a row with a short mobile number and user name.
  out.reserve(2 + items.size() * 256);
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += ',';
    AppendPayHistoryJson(out, items[i]);
  }
  out += ']';
  return out;
}

namespace {

enum class Field { kOther, kId, kAmount, kMobile, kUserId };

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

Field FieldOf(std::string_view key) {
  if (EqualsIgnoringCase(key, "id")) return Field::kId;
  if (EqualsIgnoringCase(key, "amount2dp")) return Field::kAmount;
  if (EqualsIgnoringCase(key, "mobile")) return Field::kMobile;
  if (EqualsIgnoringCase(key, "user_id")) return Field::kUserId;
  return Field::kOther;
}

// Builds the record while the parser walks the text: only the members of the outermost object
// are looked at; everything nested in other members is checked for syntax and dropped.
class PostPayHistoryHandler {
 public:
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);

  PostPayHistory record;
  std::string problem;  // set when the text is valid JSON that does not fit the record

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }

  bool on_object_begin(boost::system::error_code& ec) {
    if (depth_++ == 0) return true;
    return Expect(ec, "an object", 1);
  }
  bool on_object_end(std::size_t, boost::system::error_code&) { return --depth_, true; }
  bool on_array_begin(boost::system::error_code& ec) {
    ++depth_;
    return Expect(ec, "an array", 1);
  }
  bool on_array_end(std::size_t, boost::system::error_code&) { return --depth_, true; }

  bool on_key_part(std::string_view part, std::size_t, boost::system::error_code&) {
    if (depth_ == 1) text_ += part;
    return true;
  }
  bool on_key(std::string_view part, std::size_t, boost::system::error_code&) {
    if (depth_ == 1) {
      text_ += part;
      key_ = text_;
      field_ = FieldOf(key_);
      text_.clear();
    }
    return true;
  }

  bool on_string_part(std::string_view part, std::size_t, boost::system::error_code&) {
    if (depth_ <= 1) text_ += part;
    return true;
  }
  bool on_string(std::string_view part, std::size_t, boost::system::error_code& ec) {
    if (depth_ > 1) return true;
    text_ += part;
    const std::string value = std::move(text_);
    text_.clear();
    switch (TopField()) {
      case Field::kMobile:
        record.PayerMobile = value;
        return true;
      case Field::kId:
      case Field::kUserId: {
        const auto id = Uuid::Parse(value);
        if (!id) return Fail(ec, key_ + ": not a UUID");
        (field_ == Field::kId ? record.Id : record.UserId) = *id;
        return true;
      }
      default:
        return Expect(ec, "a string");
    }
  }

  bool on_number_part(std::string_view part, boost::system::error_code&) {
    if (depth_ <= 1) text_ += part;
    return true;
  }
  bool on_int64(std::int64_t, std::string_view part, boost::system::error_code& ec) {
    return OnNumber(part, ec);
  }
  bool on_uint64(std::uint64_t, std::string_view part, boost::system::error_code& ec) {
    return OnNumber(part, ec);
  }
  bool on_double(double, std::string_view part, boost::system::error_code& ec) {
    return OnNumber(part, ec);
  }

  bool on_bool(bool, boost::system::error_code& ec) { return Expect(ec, "true or false"); }

  bool on_null(boost::system::error_code& ec) {
    if (depth_ == 0) return Fail(ec, "expected a JSON object, found null");
    if (depth_ > 1) return true;
    if (field_ == Field::kId) record.Id.reset();
    if (field_ == Field::kUserId) record.UserId.reset();
    return true;  // a null number or text leaves the field as it was
  }

  bool on_comment_part(std::string_view, boost::system::error_code&) { return true; }
  bool on_comment(std::string_view, boost::system::error_code&) { return true; }

 private:
  // The field that a value at the current depth fills; kOther below the outermost object.
  Field TopField() const { return depth_ == 1 ? field_ : Field::kOther; }

  bool OnNumber(std::string_view part, boost::system::error_code& ec) {
    if (depth_ > 1) return true;
    text_ += part;
    const std::string value = std::move(text_);
    text_.clear();
    if (TopField() != Field::kAmount) return Expect(ec, "a number");
    double amount = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), amount);
    if (error != std::errc() || end != value.data() + value.size() || !std::isfinite(amount)) {
      return Fail(ec, key_ + ": " + value + " is out of range");
    }
    record.Amount = amount;
    return true;
  }

  // A value of some kind arrived: fine inside unknown members, a type error for a known one or
  // for the whole document. opened is 1 when the value has already raised the depth.
  bool Expect(boost::system::error_code& ec, std::string_view found, int opened = 0) {
    const int depth = depth_ - opened;
    if (depth == 0) return Fail(ec, "expected a JSON object, found " + std::string(found));
    if (depth > 1 || field_ == Field::kOther) return true;
    static constexpr std::string_view kWanted[] = {"", "UUID text", "a number", "a string",
                                                   "UUID text"};
    return Fail(ec, key_ + ": expected " + std::string(kWanted[static_cast<int>(field_)]) +
                        ", found " + std::string(found));
  }

  bool Fail(boost::system::error_code& ec, std::string message) {
    problem = std::move(message);
    ec = std::make_error_code(std::errc::invalid_argument);
    return false;
  }

  int depth_ = 0;
  Field field_ = Field::kOther;
  std::string key_;
  std::string text_;  // the parts of the key, string or number being read
};

}  // namespace

Result<PostPayHistory> DecodePostPayHistory(std::string_view body) {
  boost::json::basic_parser<PostPayHistoryHandler> parser(boost::json::parse_options{});
  boost::system::error_code ec;
  // With more data announced, the parser stops at the end of the first value.
  parser.write_some(true, body.data(), body.size(), ec);
  if (!ec && !parser.done()) parser.write_some(false, nullptr, 0, ec);
  if (ec) {
    const std::string& problem = parser.handler().problem;
    return Error(problem.empty() ? "invalid JSON: " + ec.message() : problem);
  }
  return std::move(parser.handler().record);
}

}  // namespace tovarel
