/*
 * Loads template text for ctemplate and fills its dictionaries. SetUserFields goes through
 * SetTemplateText, so each account field it sets has both a variable and a section of the same
 * name.
 */
#include "templates/html_template.hpp"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

namespace tovarel {
namespace {

constexpr char kAutoescapePragma[] = "{{%AUTOESCAPE";
constexpr char kHtmlAutoescape[] = "{{%AUTOESCAPE context=\"HTML\"}}";

}  // namespace

Result<std::string> ReadHtmlTemplate(const std::filesystem::path& file) {
  // Cleared so that a value left by an earlier call is not reported as this one's cause; if the
  // open sets none, ENOENT stands in.
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    const int cause = errno != 0 ? errno : ENOENT;
    return Error("open " + file.string() + ": " + std::generic_category().message(cause));
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return Error("read " + file.string() + ": input/output error");
  std::string source = text.str();
  // Without the pragma ctemplate would insert values unescaped.
  if (source.find(kAutoescapePragma) == std::string::npos) source.insert(0, kHtmlAutoescape);
  return source;
}

void SetTemplateText(ctemplate::TemplateDictionary& dict, std::string_view name,
                     const std::string& value) {
  const ctemplate::TemplateString key(name.data(), name.size());
  dict.SetValue(key, value);
  if (!value.empty()) dict.ShowSection(key);
}

void SetUserFields(ctemplate::TemplateDictionary& dict, const User& user) {
  SetTemplateText(dict, "Id", user.Id.ToString());
  SetTemplateText(dict, "Username", user.Username);
  SetTemplateText(dict, "FirstName", user.FirstName);
  SetTemplateText(dict, "LastName", user.LastName);
  SetTemplateText(dict, "Email", user.Email);
  SetTemplateText(dict, "Role", user.Role);
  SetTemplateText(dict, "Status", user.Status);
  SetTemplateText(dict, "DateCreated", user.DateCreated.ToRFC3339Seconds());
  // An unset date becomes empty text, which leaves the DateModified section hidden.
  SetTemplateText(dict, "DateModified",
                  user.DateModified ? user.DateModified->ToRFC3339Seconds() : std::string());
}

}  // namespace tovarel
