#include "controllers/view_dictionary.hpp"

#include <string>

#include "templates/html_template.hpp"

namespace tovarel {
namespace {

void FillSession(ctemplate::TemplateDictionary& dict, const Session& session) {
  if (session.UserId.empty() && session.Username.empty()) {
    dict.ShowSection("NoUserSession");
    return;
  }
  ctemplate::TemplateDictionary* section = dict.AddSectionDictionary("UserSession");
  SetTemplateText(*section, "UserId", session.UserId);
  SetTemplateText(*section, "Username", session.Username);
  SetTemplateText(*section, "Role", session.Role);
  SetTemplateText(*section, "GroupId", session.GroupId);
}

void FillUser(ctemplate::TemplateDictionary& dict, const std::optional<User>& user) {
  if (!user) return;
  SetUserFields(*dict.AddSectionDictionary("Data"), *user);
}

void FillErrors(ctemplate::TemplateDictionary& dict, const std::vector<std::string>& errors) {
  if (errors.empty()) return;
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
  SetTemplateText(dict, "BasePath", data.BasePath);
  FillSession(dict, data.UserSession);
  FillUser(dict, data.Data);
  FillErrors(dict, data.Errors);
}

}  // namespace tovarel
