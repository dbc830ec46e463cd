#pragma once

#include <optional>
#include <string>
#include <vector>

#include "models/session.hpp"
#include "models/user.hpp"

namespace tovarel {

// The one record handed to every page template.
struct ViewData {
  std::string Title;
  std::optional<User> Data;     // the account a page is about; empty on most pages
  bool IsAdmin = false;         // Render: staff layout when true, public layout when false
  bool CanManageUsers = false;  // the reader's role is "SA": the layouts offer the user pages
  std::string CSRF;             // token for the page's forms and scripts
  std::string AdminId;          // a page-specific identifier
  std::string Role;
  Session UserSession;     // the signed-in session, on pages that show it
  std::string ErrorCatch;  // an error message for the page to show
  // The sign-in page after a refused submission: the user name as it was typed, a line that says
  // more about the refusal, and whether to offer ending the account's other sessions.
  std::string FormUsername;
  std::string ErrorDetail;
  bool OfferSignOutOthers = false;
  std::string BasePath;             // set by the renderers to the mount prefix + "/"
  std::vector<std::string> Errors;  // validation messages
};

}  // namespace tovarel
