#include "http/multipart.hpp"

#include <optional>

#include "base/text.hpp"
#include "http/form.hpp"
#include "http/media_type.hpp"

namespace tovarel::http {
namespace {

constexpr std::size_t kMaxBoundary = 70;

enum class Delimiter { kNone, kNextPart, kClose };

// What follows "--boundary" at `at`: the closing "--", or optional padding and a line end (then
// `next` is where the part's headers start), or anything else, which makes it ordinary content.
Delimiter DelimiterAt(std::string_view body, std::size_t at, std::size_t& next) {
  std::string_view rest = body.substr(at);
  if (rest.starts_with("--")) return Delimiter::kClose;
  std::size_t padding = 0;
  while (padding < rest.size() && (rest[padding] == ' ' || rest[padding] == '\t')) ++padding;
  rest.remove_prefix(padding);
  if (rest.starts_with("\r\n")) {
    next = at + padding + 2;
    return Delimiter::kNextPart;
  }
  if (rest.starts_with("\n")) {
    next = at + padding + 1;
    return Delimiter::kNextPart;
  }
  return Delimiter::kNone;
}

// Reads header lines from `pos` up to and including the blank line that ends them.
Result<Headers> ReadPartHeaders(std::string_view body, std::size_t& pos) {
  Headers headers;
  while (true) {
    const auto eol = body.find('\n', pos);
    if (eol == std::string_view::npos) return Error("multipart: part headers are cut short");
    std::string_view line = body.substr(pos, eol - pos);
    pos = eol + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) return headers;
    const auto colon = line.find(':');
    const std::string_view name =
        colon == std::string_view::npos ? "" : TrimBlanks(line.substr(0, colon));
    if (name.empty() || name.find_first_of(" \t") != std::string_view::npos) {
      return Error("multipart: malformed part header");
    }
    headers.Add(std::string(name), std::string(TrimBlanks(line.substr(colon + 1))));
  }
}

}  // namespace

Result<std::string> MultipartBoundary(std::string_view content_type) {
  const auto media = ParseMediaType(content_type);
  if (!media || media->value != "multipart/form-data") {
    return Error("multipart: not a multipart/form-data content type");
  }
  const auto it = media->params.find("boundary");
  if (it == media->params.end() || it->second.empty() || it->second.size() > kMaxBoundary) {
    return Error("multipart: missing or invalid boundary");
  }
  for (const char c : it->second) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7f) return Error("multipart: missing or invalid boundary");
  }
  return it->second;
}

Result<std::vector<MultipartPart>> ReadMultipartParts(std::string_view boundary,
                                                      std::string_view body) {
  if (boundary.empty()) return Error("multipart: missing or invalid boundary");
  const std::string dash = "--" + std::string(boundary);
  const std::string line_dash = "\n" + dash;
  std::vector<MultipartPart> parts;

  // The first boundary line: at the very start, or at the start of a line after a preamble.
  std::size_t pos = 0;
  for (std::size_t search = 0;;) {
    const auto found = body.find(dash, search);
    if (found == std::string_view::npos) return Error("multipart: no boundary found");
    if (found == 0 || body[found - 1] == '\n') {
      const Delimiter kind = DelimiterAt(body, found + dash.size(), pos);
      if (kind == Delimiter::kClose) return parts;
      if (kind == Delimiter::kNextPart) break;
    }
    search = found + 1;
  }

  while (true) {
    auto headers = ReadPartHeaders(body, pos);
    if (!headers) return headers.error();

    // The part's bytes run up to the line end that comes before the next boundary line.
    for (std::size_t search = pos;;) {
      const auto found = body.find(line_dash, search);
      if (found == std::string_view::npos) return Error("multipart: missing closing boundary");
      std::size_t next = 0;
      const Delimiter kind = DelimiterAt(body, found + line_dash.size(), next);
      if (kind == Delimiter::kNone) {
        search = found + 1;
        continue;
      }
      std::size_t end = found;
      if (end > pos && body[end - 1] == '\r') --end;
      parts.push_back({std::move(*headers), std::string(body.substr(pos, end - pos))});
      if (kind == Delimiter::kClose) return parts;
      pos = next;
      break;
    }
  }
}

Result<Form> ParseMultipart(std::string_view content_type, std::string_view body) {
  auto boundary = MultipartBoundary(content_type);
  if (!boundary) return boundary.error();
  auto parts = ReadMultipartParts(*boundary, body);
  if (!parts) return parts.error();

  Form form;
  for (auto& part : *parts) {
    // Only form-data parts with a field name carry fields; a file part is a field of its bytes.
    const auto disposition = ParseMediaType(part.headers.GetOr("Content-Disposition"));
    if (!disposition || disposition->value != "form-data") continue;
    const auto name = disposition->params.find("name");
    if (name == disposition->params.end() || name->second.empty()) continue;
    form.Add(name->second, std::move(part.body));
  }
  return form;
}

}  // namespace tovarel::http
