/*
 * Converts accounts and login log entries to JSON objects for replies, and reads accounts back
 * from request bodies. On the way in, UserFromJson parses the body into a value and passes each
 * member to ReadField, which picks the reader for its key. The readers write straight into the
 * User and return a Status; the first failure ends the loop, and its error is returned in place of
 * the partly filled account.
 */
#include "models/user_json.hpp"

#include <algorithm>
#include <boost/json/parser.hpp>
#include <boost/json/stream_parser.hpp>
#include <cctype>
#include <string>

namespace tovarel {

boost::json::object UserJson(const User& user) {
  boost::json::object modified;
  // A missing date still gets a "Time" text, so a client must look at "Valid" before using it.
  modified["Time"] = (user.DateModified ? *user.DateModified : Timestamp::Zero()).ToRFC3339();
  modified["Valid"] = user.DateModified.has_value();

  boost::json::object object;
  object["id"] = user.Id.ToString();
  object["date_created"] = user.DateCreated.ToRFC3339();
  object["date_modified"] = std::move(modified);
  object["username"] = user.Username;
  object["role"] = user.Role;
  object["firstname"] = user.FirstName;
  object["lastname"] = user.LastName;
  object["email"] = user.Email;
  object["status"] = user.Status;
  return object;
}

boost::json::object LoginLogJson(const LoginLog& log) {
  boost::json::object object;
  object["login_date"] = log.LoginDate.ToRFC3339();
  object["login_as"] = log.LoginAs;
  object["full_name"] = log.FullName;
  object["email"] = log.Email;
  object["ip_address"] = log.IpAddress;
  return object;
}

namespace {

bool SameKey(std::string_view a, std::string_view b) {
  // The four-iterator form of std::equal also compares lengths, so "id" does not match "id2". The
  // casts keep negative char values out of std::tolower, where they are undefined.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

Error WrongType(std::string_view key, std::string_view expected) {
  return Error("json: cannot read \"" + std::string(key) + "\": expected " + std::string(expected));
}

// A text field; null leaves it unchanged.
Status ReadText(const boost::json::value& value, std::string_view key, std::string& out) {
  if (value.is_null()) return {};
  if (!value.is_string()) return WrongType(key, "a string");
  out = std::string(value.get_string());
  return {};
}

Status ReadTime(const boost::json::value& value, std::string_view key, Timestamp& out) {
  std::string text;
  if (Status read = ReadText(value, key, text); !read) return read;
  // ReadText reports success for null and leaves text empty, so null has to return here, before
  // the parse.
  if (value.is_null()) return {};
  auto parsed = Timestamp::ParseRFC3339(text);
  if (!parsed) return WrongType(key, "an RFC 3339 time");
  out = *parsed;
  return {};
}

// "date_modified": {"Time": <RFC 3339>, "Valid": <flag>}, as the replies write it, or null.
Status ReadNullableTime(const boost::json::value& value, std::string_view key,
                        std::optional<Timestamp>& out) {
  if (value.is_null()) return {};
  if (!value.is_object()) return WrongType(key, "an object");
  Timestamp time = Timestamp::Zero();
  bool valid = false;
  for (const auto& entry : value.get_object()) {
    if (SameKey(entry.key(), "Time")) {
      if (Status read = ReadTime(entry.value(), key, time); !read) return read;
    } else if (SameKey(entry.key(), "Valid") && !entry.value().is_null()) {
      if (!entry.value().is_bool()) return WrongType(key, "a boolean Valid");
      valid = entry.value().get_bool();
    }
  }
  // The flag decides, not the time: {"Time": "2024-01-02T03:04:05Z"} without "Valid" clears the
  // field. A malformed "Time" has already failed above, even where "Valid" is false.
  out = valid ? std::optional<Timestamp>(time) : std::nullopt;
  return {};
}

Status ReadField(const boost::json::value& value, std::string_view key, User& user) {
  if (SameKey(key, "id")) {
    std::string text;
    // For a null, read holds success, so this returns without an error and leaves the id alone.
    if (Status read = ReadText(value, key, text); !read || value.is_null()) return read;
    auto id = Uuid::Parse(text);
    if (!id) return WrongType(key, "a UUID");
    user.Id = *id;
    return {};
  }
  if (SameKey(key, "date_created")) return ReadTime(value, key, user.DateCreated);
  if (SameKey(key, "date_modified")) return ReadNullableTime(value, key, user.DateModified);
  if (SameKey(key, "username")) return ReadText(value, key, user.Username);
  if (SameKey(key, "password")) return ReadText(value, key, user.Password);
  if (SameKey(key, "role")) return ReadText(value, key, user.Role);
  if (SameKey(key, "firstname")) return ReadText(value, key, user.FirstName);
  if (SameKey(key, "lastname")) return ReadText(value, key, user.LastName);
  if (SameKey(key, "email")) return ReadText(value, key, user.Email);
  if (SameKey(key, "status")) return ReadText(value, key, user.Status);
  return {};
}

}  // namespace

Result<User> UserFromJson(std::string_view body) {
  boost::json::stream_parser parser;
  boost::system::error_code ec;
  parser.write_some(body.data(), body.size(), ec);  // stops after the first value
  // A bare number such as 12 is not complete after write_some, since more digits could follow;
  // finish marks the end of the input. Truncated text like {"id": gets its error here.
  if (!ec && !parser.done()) parser.finish(ec);
  if (ec) {
    // A body that is empty or only JSON whitespace gets its own message instead of the parser's.
    if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) {
      return Error("unexpected end of JSON input");
    }
    return Error("invalid JSON: " + ec.message());
  }
  const boost::json::value value = parser.release();
  User user;
  if (value.is_null()) return user;
  if (!value.is_object()) return Error("json: the body is not an object");
  // Keys that differ only in letter case, such as "Email" and "email", are separate members here
  // and fill the same field, so the later one wins.
  for (const auto& entry : value.get_object()) {
    if (Status read = ReadField(entry.value(), entry.key(), user); !read) return read.error();
  }
  return user;
}

}  // namespace tovarel
