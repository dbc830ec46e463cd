#pragma once

// ctemplate's own headers call strlen without including <cstring>.
#include <cstring>
// (kept apart, so that include sorting leaves it first)
#include <ctemplate/template_dictionary.h>

#include "models/view_data.hpp"

namespace tovarel {

// Puts a page's data into a template dictionary. What templates can use:
//   variables Title, CSRF, AdminId, Role, ErrorCatch, BasePath, each also a section that shows
//     only when the text is not empty ({{#ErrorCatch}}...{{ErrorCatch}}...{{/ErrorCatch}});
//   sections IsAdmin and NotAdmin; section CanManageUsers, shown to a super administrator;
//   section UserSession, shown when a session is set, holding UserId, Username, Role, GroupId,
//     and section NoUserSession, shown when none is;
//   section Data, shown when an account is set, holding Id, Username, FirstName, LastName, Email,
//     Role, Status, DateCreated, DateModified (never the password fields);
//   section Errors, once per message, holding Error; section ErrorList, once when there is any.
void FillViewDictionary(ctemplate::TemplateDictionary& dict, const ViewData& data);

}  // namespace tovarel
