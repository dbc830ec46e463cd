#include "controllers/page_template.hpp"

// ctemplate's own headers call strlen without including <cstring>.
#include <cstring>
// (kept apart, so that include sorting leaves it first)
#include <ctemplate/template_cache.h>
#include <ctemplate/template_dictionary.h>

#include "controllers/view_dictionary.hpp"
#include "templates/html_template.hpp"

namespace tovarel {
namespace {

constexpr char kLayoutKey[] = "layout";
constexpr char kContentKey[] = "content";
Status AddToCache(ctemplate::TemplateCache& cache, const char* key,
                  const std::filesystem::path& file) {
  Result<std::string> source = ReadHtmlTemplate(file);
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
