#include "controllers/view_dictionary.hpp"

#include <string>

#include "templates/html_template.hpp"

namespace tovarel {
namespace {

// How the pages name a role.
std::string RoleName(const std::string& role) {
  if (role == "SA") return "Super administrator";
  if (role == "Admin") return "Administrator";
  return "Customer";
}

void FillSession(ctemplate::TemplateDictionary& dict, const Session& session) {
  if (session.UserId.empty() && session.Username.empty()) {
    dict.ShowSection("NoUserSession");
    return;
  }
  ctemplate::TemplateDictionary* section = dict.AddSectionDictionary("UserSession");
  SetTemplateText(*section, "UserId", session.UserId);
  SetTemplateText(*section, "Username", session.Username);
  SetTemplateText(*section, "Role", session.Role);
  SetTemplateText(*section, "RoleName", RoleName(session.Role));
  SetTemplateText(*section, "GroupId", session.GroupId);
}

// The account forms offer the roles the system knows; a stored role it does not know is offered
// as it stands, so that saving the form never changes it unseen.
void FillRoleChoice(ctemplate::TemplateDictionary& dict, const std::string& role) {
  if (role == "SA") {
    dict.ShowSection("RoleIsSA");
  } else if (role == "Admin") {
    dict.ShowSection("RoleIsAdmin");
  } else if (role == "User") {
    dict.ShowSection("RoleIsUser");
  } else {
    dict.ShowSection("RoleIsOther");
  }
}

void FillUser(ctemplate::TemplateDictionary& dict, const std::optional<User>& user) {
  if (!user) {
    dict.ShowSection("NoData");
    return;
  }
  ctemplate::TemplateDictionary* section = dict.AddSectionDictionary("Data");
  SetUserFields(*section, *user);
  FillRoleChoice(*section, user->Role);
  // Changing the e-mail leaves the sign-in name as it was.
  if (user->Username != user->Email) section->ShowSection("UsernameDiffers");
}

void FillErrors(ctemplate::TemplateDictionary& dict, const std::vector<std::string>& errors) {
  if (errors.empty()) {
    dict.ShowSection("NoErrorList");
    return;
  }
  dict.ShowSection("ErrorList");
  for (const std::string& error : errors) {
    dict.AddSectionDictionary("Errors")->SetValue("Error", error);
  }
}

}  // namespace

void FillViewDictionary(ctemplate::TemplateDictionary& dict, const ViewData& data) {
  SetTemplateText(dict, "Title", data.Title);
  dict.ShowSection(data.IsAdmin ? "IsAdmin" : "NotAdmin");
  if (data.CanManageUsers) dict.ShowSection("CanManageUsers");
  SetTemplateText(dict, "CSRF", data.CSRF);
  SetTemplateText(dict, "AdminId", data.AdminId);
  SetTemplateText(dict, "Role", data.Role);
  SetTemplateText(dict, "ErrorCatch", data.ErrorCatch);
  SetTemplateText(dict, "FormUsername", data.FormUsername);
  SetTemplateText(dict, "ErrorDetail", data.ErrorDetail);
  if (data.OfferSignOutOthers) dict.ShowSection("OfferSignOutOthers");
  SetTemplateText(dict, "BasePath", data.BasePath);
  FillSession(dict, data.UserSession);
  FillUser(dict, data.Data);
  FillErrors(dict, data.Errors);
}

}  // namespace tovarel
