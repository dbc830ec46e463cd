#pragma once

#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "models/account_verification.hpp"

namespace tovarel {

// Renders the HTML e-mail template in the file at path with data. The file is read and parsed on
// every call. Values are escaped for their context (text, attribute, URL); a template that does
// not set its own escaping gets HTML escaping. What a template can use:
//   AppName, VerificationURL, FrontendLoginURL, BackendLoginURL: each a variable, and a section
//     shown only when the text is not empty ({{#VerificationURL}}...{{/VerificationURL}});
//   section Person holding the recipient's Id, Username, FirstName, LastName, Email, Role,
//     Status, DateCreated and DateModified (never the password fields).
// Fails when the file cannot be read or parsed, or when it names anything else, so that a
// misspelt name shows as an error instead of an empty gap in a sent e-mail.
Result<std::string> LoadEmailTemplate(const std::filesystem::path& path,
                                      const AccountVerification& data);

}  // namespace tovarel
