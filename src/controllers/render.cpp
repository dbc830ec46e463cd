#include "controllers/render.hpp"

#include <utility>

#include "http/framing_headers.hpp"
#include "http/plain_error.hpp"

namespace tovarel {

void SetPageHeaders(http::Headers& headers) {
  http::DenyFramingAndSniffing(headers);
  // A route whose address carries a sealed token has already asked for "no-referrer".
  if (!headers.Has("Referrer-Policy")) headers.Set("Referrer-Policy", "same-origin");
}

Renderer::Renderer(std::string base_path, std::filesystem::path views_dir,
                   std::shared_ptr<const Clock> clock)
    : base_path_(std::move(base_path)),
      views_dir_(std::move(views_dir)),
      pages_(std::make_shared<const PageTemplates>(std::move(clock))) {}

void Renderer::Render(http::ResponseWriter& w, std::string_view view, ViewData data) const {
  const std::string_view layout = data.IsAdmin ? "layouts/admin.html" : "layouts/public.html";
  RenderInLayout(w, layout, view, std::move(data));
}

void Renderer::AuthRender(http::ResponseWriter& w, std::string_view view, ViewData data) const {
  RenderInLayout(w, "layouts/auth.html", view, std::move(data));
}

void Renderer::RenderInLayout(http::ResponseWriter& w, std::string_view layout,
                              std::string_view view, ViewData data) const {
  data.BasePath = base_path_ + "/";
  // The page is built whole before anything is sent, so a failing template never leaves a
  // half-written page behind a 200.
  Result<std::string> page = pages_->Expand(views_dir_ / layout, views_dir_ / view, data);
  if (!page) {
    http::PlainError(w, page.error().message(), 500);
    return;
  }
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  SetPageHeaders(w.Header());
  w.WriteHeader(200);
  w.Write(*page);
}

}  // namespace tovarel
