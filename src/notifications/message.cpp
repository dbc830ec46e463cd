#include "notifications/message.hpp"

#include <boost/json.hpp>

#include "http/headers.hpp"

namespace tovarel {
namespace {

std::string* FieldOf(Message& message, std::string_view key) {
  if (http::EqualsIgnoreCase(key, "mobile")) return &message.Mobile;
  if (http::EqualsIgnoreCase(key, "amount2dp")) return &message.Amount2dp;
  if (http::EqualsIgnoreCase(key, "payload")) return &message.Payload;
  if (http::EqualsIgnoreCase(key, "type")) return &message.Type;
  return nullptr;
}

}  // namespace

Result<Message> DecodeMessage(std::string_view body) {
  boost::json::parser parser;
  boost::system::error_code ec;
  // write_some stops at the end of the first value and leaves the rest unread.
  parser.write_some(body.data(), body.size(), ec);
  if (ec) return Error("invalid JSON: " + ec.message());
  const boost::json::value value = parser.release();
  if (!value.is_object()) return Error("the JSON value is not an object");

  Message message;
  // Members in the order sent: of two spellings of one key, the later one counts.
  for (const auto& member : value.get_object()) {
    std::string* field = FieldOf(message, member.key());
    if (field == nullptr) continue;
    if (!member.value().is_string()) {
      return Error("\"" + std::string(member.key()) + "\" is not a string");
    }
    *field = std::string(member.value().get_string());
  }
  return message;
}

std::string EncodeMessage(const Message& message) {
  const auto quoted = [](const std::string& text) {
    return boost::json::serialize(boost::json::string_view(text));
  };
  std::string out = "{\"Mobile\":" + quoted(message.Mobile);
  out += ",\"Amount2dp\":" + quoted(message.Amount2dp);
  out += ",\"payload\":" + quoted(message.Payload);
  out += ",\"Type\":" + quoted(message.Type);
  out += "}\n";
  return out;
}

std::string WithSeq(std::string_view frame, std::uint64_t seq) {
  // Every frame ends with "}\n": the key goes before the closing brace.
  std::string out(frame.substr(0, frame.size() - 2));
  out += ",\"seq\":" + std::to_string(seq) + "}\n";
  return out;
}

std::string ReplayStartFrame(std::uint64_t last) {
  return WithSeq(EncodeMessage(Message{"", "", "", "replay-start"}), last);
}

std::string ReplayGapFrame(std::uint64_t oldest) {
  std::string out = WithSeq(EncodeMessage(Message{"", "", "", "replay-gap"}), oldest - 1);
  out.resize(out.size() - 2);
  out += ",\"oldest\":" + std::to_string(oldest) + "}\n";
  return out;
}

}  // namespace tovarel
