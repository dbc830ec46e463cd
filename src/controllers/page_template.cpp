#include "controllers/page_template.hpp"

// ctemplate's own headers call strlen without including <cstring>.
#include <cstring>
// (kept apart, so that include sorting leaves it first)
#include <ctemplate/template_cache.h>
#include <ctemplate/template_dictionary.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

#include "controllers/view_dictionary.hpp"

namespace tovarel {
namespace {

constexpr char kLayoutKey[] = "layout";
constexpr char kContentKey[] = "content";
constexpr char kAutoescapePragma[] = "{{%AUTOESCAPE";
constexpr char kHtmlAutoescape[] = "{{%AUTOESCAPE context=\"HTML\"}}";

Result<std::string> ReadTemplateFile(const std::filesystem::path& file) {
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

Status AddToCache(ctemplate::TemplateCache& cache, const char* key,
                  const std::filesystem::path& file) {
  Result<std::string> source = ReadTemplateFile(file);
  if (!source) return source.error();
  if (!cache.StringToTemplateCache(key, *source, ctemplate::DO_NOT_STRIP)) {
    return Error("template: " + file.string() + ": parse error");
  }
  return {};
}

}  // namespace

Result<std::string> ExpandPage(const std::filesystem::path& layout_file,
                               const std::filesystem::path& view_file, const ViewData& data) {
  // A cache of its own per page, so that no parsed template outlives the request.
  ctemplate::TemplateCache cache;
  if (Status added = AddToCache(cache, kLayoutKey, layout_file); !added) return added.error();
  if (Status added = AddToCache(cache, kContentKey, view_file); !added) return added.error();

  ctemplate::TemplateDictionary page("page");
  FillViewDictionary(page, data);
  // An included template sees only its own dictionary, so the view gets the same values.
  ctemplate::TemplateDictionary* content = page.AddIncludeDictionary("CONTENT");
  content->SetFilename(kContentKey);
  FillViewDictionary(*content, data);

  std::string output;
  if (!cache.ExpandWithData(kLayoutKey, ctemplate::DO_NOT_STRIP, &page, nullptr, &output)) {
    return Error("template: " + layout_file.string() + ": cannot be executed with view " +
                 view_file.string());
  }
  return output;
}

}  // namespace tovarel
