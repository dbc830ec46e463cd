#pragma once

#include <string>

#include "models/user.hpp"

namespace tovarel {

// What the account e-mail templates are executed with.
struct AccountVerification {
  User Person;                   // the recipient, as the caller passed it
  std::string AppName;           // the APP_NAME setting
  std::string VerificationURL;   // the activation link, or empty
  std::string FrontendLoginURL;  // the customers' sign-in page, or empty
  std::string BackendLoginURL;   // the staff sign-in page, or empty
};

}  // namespace tovarel
