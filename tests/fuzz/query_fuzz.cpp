// Any request target splits into a path and a query that give the target back, and a GET whose
// query parses gives the query's first value of each name, and no body fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/form.hpp"
#include "http/request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string target(reinterpret_cast<const char*>(data), size);
  tovarel::http::Request request = tovarel::http::MakeRequest("GET", target);
  const bool has_query = target.find('?') != std::string::npos;
  if (request.raw_path + (has_query ? "?" + request.raw_query : "") != target) std::abort();
  if (request.raw_path.find('?') != std::string::npos) std::abort();

  const auto query = tovarel::http::ParseUrlEncoded(request.raw_query);
  const auto status = tovarel::http::ParseForm(request);
  if (status.ok() != query.ok()) std::abort();
  if (request.body_form && !request.body_form->empty()) std::abort();
  if (query.ok()) {
    for (const auto& [name, values] : query->fields()) {
      if (tovarel::http::FormValue(request, name) != values.front()) std::abort();
    }
  }
  return 0;
}
