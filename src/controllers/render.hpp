#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "controllers/page_template.hpp"
#include "http/response_writer.hpp"
#include "models/view_data.hpp"

namespace tovarel {

// The headers every HTML page carries: no content sniffing, no framing by any site, and the
// address passed on only within the site ("Referrer-Policy: same-origin", unless the route has
// already set a stricter one).
void SetPageHeaders(http::Headers& headers);

// Renders pages from the template files under views_dir: a layout from "layouts/" around one
// view. Both files are looked at on every call and read again whenever they changed
// (PageTemplates), so an edited template shows on the next request. Any number of threads may
// render at once; copies share what they have parsed.
class Renderer {
 public:
  // base_path: the mount prefix, empty or like "/Tovarel" (no trailing "/").
  // clock: the wall time that tells a file changed just now from one that has settled.
  explicit Renderer(std::string base_path, std::filesystem::path views_dir = "app/views",
                    std::shared_ptr<const Clock> clock = std::make_shared<SteadyClock>());

  // The view in the staff layout when data.IsAdmin, otherwise in the public layout.
  void Render(http::ResponseWriter& w, std::string_view view, ViewData data) const;
  // The view in the sign-in and account layout.
  void AuthRender(http::ResponseWriter& w, std::string_view view, ViewData data) const;

  const std::string& base_path() const { return base_path_; }

 private:
  void RenderInLayout(http::ResponseWriter& w, std::string_view layout, std::string_view view,
                      ViewData data) const;

  std::string base_path_;
  std::filesystem::path views_dir_;
  std::shared_ptr<const PageTemplates> pages_;
};

}  // namespace tovarel
