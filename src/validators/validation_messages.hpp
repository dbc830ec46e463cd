#pragma once

#include <string>
#include <vector>

#include "validators/validator.hpp"

namespace tovarel {

// The texts the administrator sees for the failures of the create action (a User), one per
// failure, in the order of the failures. A rule without its own text gives "<Field> is invalid".
std::vector<std::string> CreateMessages(const std::vector<FieldError>& failures);

// The same for the update action (an UpdateUser). A rule without its own text gives no text.
std::vector<std::string> UpdateMessages(const std::vector<FieldError>& failures);

}  // namespace tovarel
