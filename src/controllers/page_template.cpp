#include "controllers/page_template.hpp"

// ctemplate's own headers call strlen without including <cstring>.
#include <cstring>
// (kept apart, so that include sorting leaves it first)
#include <ctemplate/template_cache.h>
#include <ctemplate/template_dictionary.h>

#include <chrono>
#include <optional>

#include "controllers/view_dictionary.hpp"
#include "templates/html_template.hpp"

namespace tovarel {
namespace {

constexpr char kLayoutKey[] = "layout";
constexpr char kContentKey[] = "content";

// A file whose times are this close to now may still change without its times changing.
constexpr std::chrono::seconds kSettled{2};

bool Settled(const FileStamp& stamp, Clock::WallTime now) {
  const auto at = [](long long s, long long ns) {
    return Clock::WallTime{} + std::chrono::duration_cast<Clock::WallTime::duration>(
                                   std::chrono::seconds(s) + std::chrono::nanoseconds(ns));
  };
  const auto latest =
      std::max(at(stamp.modified_s, stamp.modified_ns), at(stamp.changed_s, stamp.changed_ns));
  return latest + kSettled < now;
}

Status AddToCache(ctemplate::TemplateCache& cache, const char* key,
                  const std::filesystem::path& file) {
  Result<std::string> source = ReadHtmlTemplate(file);
  if (!source) return source.error();
  if (!cache.StringToTemplateCache(key, *source, ctemplate::DO_NOT_STRIP)) {
    return Error("template: " + file.string() + ": parse error");
  }
  return {};
}

Result<std::shared_ptr<const ctemplate::TemplateCache>> Parse(
    const std::filesystem::path& layout_file, const std::filesystem::path& view_file) {
  auto cache = std::make_shared<ctemplate::TemplateCache>();
  if (Status added = AddToCache(*cache, kLayoutKey, layout_file); !added) return added.error();
  if (Status added = AddToCache(*cache, kContentKey, view_file); !added) return added.error();
  cache->Freeze();  // read-only from here on, so threads may expand it at once
  return std::shared_ptr<const ctemplate::TemplateCache>(std::move(cache));
}

}  // namespace

PageTemplates::PageTemplates(std::shared_ptr<const Clock> clock) : clock_(std::move(clock)) {}

PageTemplates::~PageTemplates() = default;

Result<std::string> PageTemplates::Expand(const std::filesystem::path& layout_file,
                                          const std::filesystem::path& view_file,
                                          const ViewData& data) const {
  // Looked at before reading: a change after this leaves other times on the file, and the next
  // call reads it again.
  const auto layout_stamp = StampOf(layout_file);
  const auto view_stamp = StampOf(view_file);
  auto key = std::make_pair(layout_file.string(), view_file.string());

  std::shared_ptr<const ctemplate::TemplateCache> templates;
  if (layout_stamp && view_stamp) {
    const std::lock_guard lock(mu_);
    const auto found = kept_.find(key);
    if (found != kept_.end() && found->second.layout == *layout_stamp &&
        found->second.view == *view_stamp) {
      templates = found->second.templates;
    }
  }
  if (templates == nullptr) {
    auto parsed = Parse(layout_file, view_file);
    if (!parsed) return parsed.error();
    templates = std::move(*parsed);
    const auto now = clock_->WallNow();
    const std::lock_guard lock(mu_);
    if (layout_stamp && view_stamp && Settled(*layout_stamp, now) && Settled(*view_stamp, now)) {
      kept_.insert_or_assign(std::move(key), Kept{*layout_stamp, *view_stamp, templates});
    } else {
      kept_.erase(key);
    }
  }

  ctemplate::TemplateDictionary page("page");
  FillViewDictionary(page, data);
  // An included template sees only its own dictionary, so the view gets the same values.
  ctemplate::TemplateDictionary* content = page.AddIncludeDictionary("CONTENT");
  content->SetFilename(kContentKey);
  FillViewDictionary(*content, data);

  std::string output;
  if (!templates->ExpandNoLoad(kLayoutKey, ctemplate::DO_NOT_STRIP, &page, nullptr, &output)) {
    return Error("template: " + layout_file.string() + ": cannot be executed with view " +
                 view_file.string());
  }
  return output;
}

}  // namespace tovarel
