/*
 * Turns the validator's failures into readable texts. CreateMessages and UpdateMessages each pass
 * their own table and fallback to Messages, which finds the format by rule tag and lets Format
 * fill in the field name and parameter.
 */
#include "validators/validation_messages.hpp"

#include <string_view>

namespace tovarel {
namespace {

struct MessageFormat {
  std::string_view tag;
  std::string_view format;  // the first "%s" takes the field name, the second the rule parameter
};

constexpr MessageFormat kCreateFormats[] = {
    {"required", "%s is required"},
    {"min", "%s must be at least %s characters"},
    {"max", "%s must be at most %s characters"},
    {"email", "%s is not a valid email"},
    {"unique_email_create", "%s is already registered"},
    {"pwd_complexity", "%s does not meet complexity requirements"},
};

// A tag without a row here, such as "uuid", adds no text, because UpdateMessages passes no
// fallback.
constexpr MessageFormat kUpdateFormats[] = {
    {"required", "%s is required"},
    {"min", "%s must be at least %s characters"},
    {"max", "%s must be at most %s characters"},
    {"email", "%s is not a valid email"},
    {"unique_email_update", "%s is already in use"},
};

// "%s must be at least %s characters" with Field "Password" and Param "8" gives "Password must be
// at least 8 characters". Inserted text is not scanned again, and a third "%s" would be copied as
// it stands.
std::string Format(std::string_view format, const FieldError& failure) {
  std::string text;
  int used = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format.substr(i, 2) == "%s" && used < 2) {
      text += used++ == 0 ? failure.Field : failure.Param;
      // Steps over the "s"; the loop's own increment then leaves the placeholder.
      ++i;
    } else {
      text += format[i];
    }
  }
  return text;
}

template <std::size_t N>
std::vector<std::string> Messages(const std::vector<FieldError>& failures,
                                  const MessageFormat (&formats)[N], const char* fallback) {
  std::vector<std::string> texts;
  for (const FieldError& failure : failures) {
    // A string_view must not be built from a null pointer, so a missing fallback becomes empty
    // text, which the test below treats as no message.
    std::string_view format = fallback != nullptr ? fallback : "";
    for (const MessageFormat& known : formats) {
      if (known.tag == failure.Tag) format = known.format;
    }
    if (!format.empty()) texts.push_back(Format(format, failure));
  }
  return texts;
}

}  // namespace

std::vector<std::string> CreateMessages(const std::vector<FieldError>& failures) {
  return Messages(failures, kCreateFormats, "%s is invalid");
}

std::vector<std::string> UpdateMessages(const std::vector<FieldError>& failures) {
  return Messages(failures, kUpdateFormats, nullptr);
}

}  // namespace tovarel
