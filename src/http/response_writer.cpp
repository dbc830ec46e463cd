/*
 * Buffers a reply in memory; the first status wins and freezes a copy of the headers.
 */
#include "http/response_writer.hpp"

#include <utility>

namespace tovarel::http {

void ResponseWriter::WriteHeader(int status) {
  if (header_written_) return;
  header_written_ = true;
  status_ = status;
  sent_headers_ = headers_;
}

void ResponseWriter::Write(std::string_view bytes) {
  if (!header_written_) WriteHeader(200);
  body_.append(bytes);
}

void ResponseWriter::WriteOwned(std::string bytes) {
  if (!header_written_) WriteHeader(200);
  // Bytes written earlier must stay in front, so only an empty body can be replaced.
  if (body_.empty()) {
    body_ = std::move(bytes);
  } else {
    body_.append(bytes);
  }
}

}  // namespace tovarel::http
