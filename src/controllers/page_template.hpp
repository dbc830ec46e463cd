#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/file_stamp.hpp"
#include "models/view_data.hpp"

namespace ctemplate {
class TemplateCache;
}

namespace tovarel {

// Pages made of a layout and a view, both template files; the layout places the view with
// {{>CONTENT}}. A template that does not ask for auto-escaping gets HTML auto-escaping.
//
// The parsed pair is kept between calls, but every call first looks at both files (device, inode,
// size, modification and change times): any change, a file replaced or removed, and the files are
// read and parsed again, so an edited template shows on the next request. A file changed within
// the last seconds is not kept at all, since a second change within the same tick of the file
// system's clock could leave the same times behind. Any number of threads may expand at once.
class PageTemplates {
 public:
  explicit PageTemplates(std::shared_ptr<const Clock> clock);
  ~PageTemplates();

  // The layout expanded with data around the view. A file that cannot be read or parsed gives an
  // error naming it.
  Result<std::string> Expand(const std::filesystem::path& layout_file,
                             const std::filesystem::path& view_file, const ViewData& data) const;

 private:
  struct Kept {
    FileStamp layout, view;
    std::shared_ptr<const ctemplate::TemplateCache> templates;
  };

  std::shared_ptr<const Clock> clock_;
  mutable std::mutex mu_;
  mutable std::map<std::pair<std::string, std::string>, Kept> kept_;
};

}  // namespace tovarel
