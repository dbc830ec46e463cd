#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/uuid.hpp"
#include "models/user.hpp"

namespace tovarel {

class Database;

// One failed rule of one field.
struct FieldError {
  std::string Field;  // the field's name as declared in the record: "Password", "Email", "Id"...
  std::string Tag;    // the rule's name without its parameter: "required", "max", "email"...
  std::string Param;  // the text after "=" in the rule ("8", "100"); empty for rules without one

  friend bool operator==(const FieldError&, const FieldError&) = default;
};

// What a rule is given besides its parameter: the value of the field under test and, for the
// rules that need it, the record it belongs to.
struct FieldValue {
  std::string_view text;               // the field's text; for an id, its canonical text
  const Uuid* id = nullptr;            // set when the field is an id
  const UpdateUser* update = nullptr;  // set while an UpdateUser record is checked
};

// A rule answers pass (true) or fail (false).
using Rule = std::function<bool(const FieldValue& value, std::string_view param)>;

// Declarative field checks. Each checked field carries a rule list such as
// "required,min=8,max=12,pwd_complexity". Fields are checked in their declared order and every
// field is checked; within a field the rules run in the listed order and the first failing rule
// ends that field, so a field gives at most one failure and later rules (database lookups
// included) do not run. Register rules before sharing the validator; after that it is read-only
// and any number of threads may validate at once.
class Validator {
 public:
  // With the standard rules: "required", "min", "max", "email", "uuid".
  Validator();

  void RegisterValidation(std::string tag, Rule rule);

  // The create action's record: Password, Role, FirstName, LastName, Email.
  std::vector<FieldError> Validate(const User& user) const;
  // The update action's record: Id, Email, Role, FirstName, LastName.
  std::vector<FieldError> Validate(const UpdateUser& update) const;

 private:
  struct Field {
    std::string_view name;
    std::string_view rules;
    FieldValue value;
  };
  std::vector<FieldError> Check(std::initializer_list<Field> fields) const;

  std::map<std::string, Rule, std::less<>> rules_;
};

// The validator of the user administration actions: the standard rules and, in this order,
// "unique_email_create", "unique_email_update" and "pwd_complexity". The two e-mail rules query
// the Users table through db on every check that reaches them; a failing query fails the rule.
std::shared_ptr<const Validator> NewValidator(std::shared_ptr<Database> db);

// "pwd_complexity": at least one ASCII upper-case letter, one lower-case letter, one digit and
// one of ! @ # $ % ^ & *. Other characters are allowed and count for none of the four.
bool passwordValidator(std::string_view password);

// The rule lists of the two records, field by field.
inline constexpr std::string_view kPasswordRules = "required,min=8,max=12,pwd_complexity";
inline constexpr std::string_view kRoleRules = "required,max=10";
inline constexpr std::string_view kNameRules = "required,max=100";
inline constexpr std::string_view kCreateEmailRules = "required,email,unique_email_create";
inline constexpr std::string_view kUpdateIdRules = "required,uuid";
inline constexpr std::string_view kUpdateEmailRules = "required,email,unique_email_update";

}  // namespace tovarel
