#pragma once

#include <string>
#include <string_view>

namespace tovarel::http {

// The media type of a file name's extension (letter case ignored), or an empty text when the
// extension is not one a web asset commonly has.
std::string ContentTypeByExtension(std::string_view file_name);

// The media type that the first bytes of a file suggest (only the first 512 are looked at):
// HTML-looking text, XML, PNG, JPEG, GIF, WebP, PDF, plain UTF-8 text, or
// "application/octet-stream" when nothing fits. An empty file counts as text.
std::string SniffContentType(std::string_view content);

// The extension's type when known, otherwise the sniffed one.
std::string ContentTypeFor(std::string_view file_name, std::string_view content);

}  // namespace tovarel::http
