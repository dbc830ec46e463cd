// Any url-encoded text parses or fails cleanly, and a request whose body and query are that text
// gives its body fields before its query fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/form.hpp"
#include "http/request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto form = tovarel::http::ParseUrlEncoded(text);
  if (form.ok()) {
    std::size_t decoded = 0;
    for (const auto& [name, values] : form->fields()) {
      for (const auto& value : values) decoded += name.size() + value.size();
    }
    if (decoded > text.size()) std::abort();  // decoding never makes text longer
  }

  tovarel::http::Request request = tovarel::http::MakeRequest("POST", "/p");
  request.raw_query = text;
  request.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  request.body = text;
  const auto status = tovarel::http::ParseForm(request);
  if (status.ok() != form.ok()) std::abort();
  if (form.ok()) {
    for (const auto& [name, values] : form->fields()) {
      if (tovarel::http::FormValue(request, name) != values.front()) std::abort();
    }
  } else if (!request.body_form || !request.body_form->empty()) {
    std::abort();
  }
  return 0;
}
