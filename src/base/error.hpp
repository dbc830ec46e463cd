#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tovarel {

// An error as a value: a message for logs and callers, and a kind for the few cases that callers
// must tell apart without comparing texts.
class Error {
 public:
  // kConflict: what was to be stored clashes with what is stored (an address already in use).
  // kUnavailable: a store that the answer needs could not be asked (down, unreachable, too slow);
  // the caller fails closed and may try again later.
  enum class Kind { kGeneric, kNoRows, kConflict, kUnavailable };

  Error() = default;
  explicit Error(std::string message, Kind kind = Kind::kGeneric)
      : message_(std::move(message)), kind_(kind) {}

  const std::string& message() const { return message_; }
  Kind kind() const { return kind_; }

 private:
  std::string message_;
  Kind kind_ = Kind::kGeneric;
};

// Either a value or an Error; never both.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}      // NOLINT
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

// Success or an Error, for operations that give nothing back.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return error_; }

 private:
  Error error_;
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace tovarel
