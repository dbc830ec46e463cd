#pragma once

#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "models/view_data.hpp"

namespace tovarel {

// Reads the layout and the view from disk, parses both into a template set of their own and
// expands the layout with data; the layout places the view with {{>CONTENT}}. A file that cannot
// be read or parsed gives an error naming it. Nothing is kept between calls, and a template that
// does not ask for auto-escaping gets HTML auto-escaping.
Result<std::string> ExpandPage(const std::filesystem::path& layout_file,
                               const std::filesystem::path& view_file, const ViewData& data);

}  // namespace tovarel
