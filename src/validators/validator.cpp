/*
 * Checks records against comma-separated rule lists and defines the rules themselves. Validate
 * pairs each field with its list and value, and Check splits the list, looks up each tag in rules_
 * and records a field's first failure. The constructor registers the rules that need nothing but
 * the value and parameter; NewValidator adds the database and password rules before it hands the
 * validator out as const.
 */
#include "validators/validator.hpp"

#include <charconv>
#include <optional>
#include <utility>

#include "base/utf8.hpp"
#include "crypto/password_rule.hpp"
#include "database/database.hpp"
#include "mail/email_address.hpp"

namespace tovarel {
namespace {

// The number written after "=" in "min=8"; nullopt when it is not a plain decimal number.
std::optional<std::size_t> SizeParam(std::string_view param) {
  std::size_t value = 0;
  // from_chars stops at the first character that is not a digit, so the end must be compared too:
  // "8x" reads 8 but stops early and is refused. A number too large for size_t sets the error.
  const auto [end, error] = std::from_chars(param.data(), param.data() + param.size(), value);
  if (error != std::errc() || end != param.data() + param.size() || param.empty()) {
    return std::nullopt;
  }
  return value;
}

// An id is missing when it is nil, other fields when their text is empty. Nothing is trimmed, so a
// single space passes.
bool Required(const FieldValue& value, std::string_view) {
  return value.id != nullptr ? !value.id->IsNil() : !value.text.empty();
}

// The bound is inclusive and counted in code points: eight two-byte letters satisfy "min=8". A
// parameter that is no number fails the rule whatever the value.
bool MinLength(const FieldValue& value, std::string_view param) {
  const auto n = SizeParam(param);
  return n && CodePointCount(value.text) >= *n;
}

bool MaxLength(const FieldValue& value, std::string_view param) {
  const auto n = SizeParam(param);
  return n && CodePointCount(value.text) <= *n;
}

bool Email(const FieldValue& value, std::string_view) { return IsEmailAddress(value.text); }

// Canonical id text: lower-case hexadecimal in groups 8-4-4-4-12.
bool CanonicalUuid(const FieldValue& value, std::string_view) {
  const std::string_view text = value.text;
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The offsets follow from the group lengths: 8, then 8+1+4 = 13, 18 and 23; 32 digits and 4
    // dashes make the 36 characters.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Runs one of the e-mail queries, which answer a single row holding 1 (taken) or 0 (free), read
// as a typed integer. Only a query that ran and answered 0 counts as free: a database failure, no
// row or NULL counts as taken.
bool EmailIsFree(Database& db, const SqlStatement& query, const std::vector<NamedValue>& values) {
  auto taken = db.QueryInteger(query, values);
  return taken && *taken == 0;
}

}  // namespace

// A validator built by this alone lacks the unique e-mail and complexity rules, so a Password or
// Email that reaches them fails in Check.
Validator::Validator() {
  RegisterValidation("required", Required);
  RegisterValidation("min", MinLength);
  RegisterValidation("max", MaxLength);
  RegisterValidation("email", Email);
  RegisterValidation("uuid", CanonicalUuid);
}

void Validator::RegisterValidation(std::string tag, Rule rule) {
  // Registering a tag again replaces its earlier rule.
  rules_[std::move(tag)] = std::move(rule);
}

std::vector<FieldError> Validator::Validate(const User& user) const {
  return Check({
      {"Password", kPasswordRules, {.text = user.Password}},
      {"Role", kRoleRules, {.text = user.Role}},
      {"FirstName", kNameRules, {.text = user.FirstName}},
      {"LastName", kNameRules, {.text = user.LastName}},
      {"Email", kCreateEmailRules, {.text = user.Email}},
  });
}

std::vector<FieldError> Validator::Validate(const UpdateUser& update) const {
  // Held in a local because FieldValue only views its text, which must last through the Check
  // call.
  const std::string id = update.Id.ToString();
  return Check({
      {"Id", kUpdateIdRules, {.text = id, .id = &update.Id, .update = &update}},
      {"Email", kUpdateEmailRules, {.text = update.Email, .update = &update}},
      {"Role", kRoleRules, {.text = update.Role, .update = &update}},
      {"FirstName", kNameRules, {.text = update.FirstName, .update = &update}},
      {"LastName", kNameRules, {.text = update.LastName, .update = &update}},
  });
}

std::vector<FieldError> Validator::Check(std::initializer_list<Field> fields) const {
  std::vector<FieldError> failures;
  for (const Field& field : fields) {
    std::string_view rest = field.rules;
    while (!rest.empty()) {
      // From "required,min=8" the first round takes "required" and leaves "min=8"; the next finds
      // no comma, takes the remainder whole and empties rest, which ends the loop.
      const std::size_t comma = rest.find(',');
      const std::string_view rule = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);

      // "min=8" splits into tag "min" and parameter "8"; "required" has no "=" and gets an empty
      // parameter.
      const std::size_t equals = rule.find('=');
      const std::string_view tag = rule.substr(0, equals);
      const std::string_view param =
          equals == std::string_view::npos ? std::string_view() : rule.substr(equals + 1);
      const auto found = rules_.find(tag);
      // A tag without a rule fails, so that a misspelt rule list can never pass everything.
      if (found == rules_.end() || !found->second(field.value, param)) {
        failures.push_back({std::string(field.name), std::string(tag), std::string(param)});
        break;
      }
    }
  }
  return failures;
}

bool passwordValidator(std::string_view password) { return PasswordKindsIn(password).all(); }

std::shared_ptr<const Validator> NewValidator(std::shared_ptr<Database> db) {
  auto validator = std::make_shared<Validator>();
  // The lambdas hold their own copies of the shared pointer, so the Database lives at least as
  // long as the validator.
  validator->RegisterValidation(
      "unique_email_create", [db](const FieldValue& value, std::string_view) {
        return EmailIsFree(*db, db->dialect().EmailExists, {{"p1", std::string(value.text)}});
      });
  validator->RegisterValidation(
      "unique_email_update", [db](const FieldValue& value, std::string_view) {
        // The query needs the account's own id as p2; a value that comes without an UpdateUser
        // record has none, so the rule fails.
        if (value.update == nullptr) return false;
        return EmailIsFree(*db, db->dialect().EmailExistsForOther,
                           {{"p1", std::string(value.text)}, {"p2", value.update->Id.ToString()}});
      });
  validator->RegisterValidation("pwd_complexity", [](const FieldValue& value, std::string_view) {
    return passwordValidator(value.text);
  });
  return validator;
}

}  // namespace tovarel
