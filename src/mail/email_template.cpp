#include "mail/email_template.hpp"

// ctemplate's own headers call strlen without including <cstring>.
#include <cstring>
// (kept apart, so that include sorting leaves it first)
#include <ctemplate/template.h>

#include <array>
#include <memory>
#include <string_view>

#include "templates/html_template.hpp"

namespace tovarel {
namespace {

constexpr std::array<std::string_view, 14> kKnownNames = {
    "AppName", "VerificationURL", "FrontendLoginURL", "BackendLoginURL", "Person",
    "Id",      "Username",        "FirstName",        "LastName",        "Email",
    "Role",    "Status",          "DateCreated",      "DateModified"};

bool IsKnownName(std::string_view name) {
  for (std::string_view known : kKnownNames) {
    if (name == known) return true;
  }
  return false;
}

// The first name the template uses (variable, section or include) that the data does not have.
// ctemplate lists every name of a parsed template, one line each, as
//   static const ::ctemplate::StaticTemplateString NAME = STS_INIT_WITH_HASH(NAME, "NAME", ...);
std::string FirstUnknownName(const ctemplate::Template& parsed) {
  std::string entries;
  parsed.WriteHeaderEntries(&entries);
  std::size_t at = 0;
  while ((at = entries.find(", \"", at)) != std::string::npos) {
    const std::size_t begin = at + 3;
    const std::size_t end = entries.find('"', begin);
    if (end == std::string::npos) break;
    const std::string_view name(entries.data() + begin, end - begin);
    if (!IsKnownName(name)) return std::string(name);
    at = end;
  }
  return {};
}

void FillEmailDictionary(ctemplate::TemplateDictionary& dict, const AccountVerification& data) {
  SetTemplateText(dict, "AppName", data.AppName);
  SetTemplateText(dict, "VerificationURL", data.VerificationURL);
  SetTemplateText(dict, "FrontendLoginURL", data.FrontendLoginURL);
  SetTemplateText(dict, "BackendLoginURL", data.BackendLoginURL);
  SetUserFields(*dict.AddSectionDictionary("Person"), data.Person);
}

}  // namespace

Result<std::string> LoadEmailTemplate(const std::filesystem::path& path,
                                      const AccountVerification& data) {
  Result<std::string> source = ReadHtmlTemplate(path);
  if (!source) return source.error();
  // Parsed on its own, outside any cache, so that every call reads the file afresh.
  const std::unique_ptr<ctemplate::Template> parsed(
      ctemplate::Template::StringToTemplate(*source, ctemplate::DO_NOT_STRIP));
  if (!parsed) return Error("template: " + path.string() + ": parse error");
  if (std::string unknown = FirstUnknownName(*parsed); !unknown.empty()) {
    return Error("template: " + path.string() + ": no field named \"" + unknown + "\"");
  }

  ctemplate::TemplateDictionary dict("email");
  FillEmailDictionary(dict, data);
  std::string output;
  if (!parsed->Expand(&output, &dict)) {
    return Error("template: " + path.string() + ": cannot be executed");
  }
  return output;
}

}  // namespace tovarel
