#pragma once

// ctemplate's own headers call strlen without including <cstring>.
#include <cstring>
// (kept apart, so that include sorting leaves it first)
#include <ctemplate/template_dictionary.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "models/user.hpp"

namespace tovarel {

// Reads an HTML template file for ctemplate. A file that does not ask for auto-escaping itself
// gets HTML auto-escaping, so that every value is escaped for the place it lands in (text,
// attribute, URL). A file that cannot be read gives an error naming it.
Result<std::string> ReadHtmlTemplate(const std::filesystem::path& file);

// Sets a text variable, and shows the section of the same name when the text is not empty, so
// that a template can write {{#Name}}...{{Name}}...{{/Name}}.
void SetTemplateText(ctemplate::TemplateDictionary& dict, std::string_view name,
                     const std::string& value);

// The account's fields that templates may show: Id, Username, FirstName, LastName, Email, Role,
// Status, DateCreated, DateModified. Never the password or its history.
void SetUserFields(ctemplate::TemplateDictionary& dict, const User& user);

}  // namespace tovarel
