#include "controllers/view_dictionary.hpp"

#include <string>
#include <string_view>

namespace tovarel {
namespace {

void SetText(ctemplate::TemplateDictionary& dict, std::string_view name, const std::string& value) {
  const ctemplate::TemplateString key(name.data(), name.size());
  dict.SetValue(key, value);
  if (!value.empty()) dict.ShowSection(key);
}

void FillSession(ctemplate::TemplateDictionary& dict, const Session& session) {
  if (session.UserId.empty() && session.Username.empty()) {
    dict.ShowSection("NoUserSession");
    return;
  }
  ctemplate::TemplateDictionary* section = dict.AddSectionDictionary("UserSession");
  SetText(*section, "UserId", session.UserId);
  SetText(*section, "Username", session.Username);
  SetText(*section, "Role", session.Role);
  SetText(*section, "GroupId", session.GroupId);
}

void FillUser(ctemplate::TemplateDictionary& dict, const std::optional<User>& user) {
  if (!user) return;
  ctemplate::TemplateDictionary* section = dict.AddSectionDictionary("Data");
  SetText(*section, "Id", user->Id.ToString());
  SetText(*section, "Username", user->Username);
  SetText(*section, "FirstName", user->FirstName);
  SetText(*section, "LastName", user->LastName);
  SetText(*section, "Email", user->Email);
  SetText(*section, "Role", user->Role);
  SetText(*section, "Status", user->Status);
  SetText(*section, "DateCreated", user->DateCreated.ToRFC3339Seconds());
  SetText(*section, "DateModified",
          user->DateModified ? user->DateModified->ToRFC3339Seconds() : std::string());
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
  SetText(dict, "Title", data.Title);
  dict.ShowSection(data.IsAdmin ? "IsAdmin" : "NotAdmin");
  SetText(dict, "CSRF", data.CSRF);
  SetText(dict, "AdminId", data.AdminId);
  SetText(dict, "Role", data.Role);
  SetText(dict, "ErrorCatch", data.ErrorCatch);
  SetText(dict, "BasePath", data.BasePath);
  FillSession(dict, data.UserSession);
  FillUser(dict, data.Data);
  FillErrors(dict, data.Errors);
}

}  // namespace tovarel
