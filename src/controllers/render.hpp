#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "http/response_writer.hpp"
#include "models/view_data.hpp"

namespace tovarel {

// The headers every HTML page carries: no content sniffing, no framing by any site, and the
// address passed on only within the site ("Referrer-Policy: same-origin", unless the route has
// already set a stricter one).
void SetPageHeaders(http::Headers& headers);

// Renders pages from the template files under views_dir: a layout from "layouts/" around one
// view. Both files are read at every call, so an edited template shows on the next request.
// Holds no mutable state; any number of threads may render at once.
class Renderer {
 public:
  // base_path: the mount prefix, empty or like "/Tovarel" (no trailing "/").
  explicit Renderer(std::string base_path, std::filesystem::path views_dir = "app/views");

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
};

}  // namespace tovarel
