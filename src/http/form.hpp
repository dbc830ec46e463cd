#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tovarel::http {

struct Request;

// Decoded form fields: each name with its values in arrival order.
class Form {
 public:
  void Add(std::string name, std::string value);
  // First value of name, or an empty text.
  std::string Get(std::string_view name) const;
  const std::vector<std::string>* Values(std::string_view name) const;
  bool Has(std::string_view name) const { return Values(name) != nullptr; }
  bool empty() const { return fields_.empty(); }
  const std::map<std::string, std::vector<std::string>, std::less<>>& fields() const {
    return fields_;
  }

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> fields_;
};

// Parses "a=1&b=2" with percent-decoding and "+" as a space; a name without "=" has an empty
// value and empty pairs are skipped. A malformed escape anywhere fails the whole text: a half-read
// form is never mistaken for the one that was sent.
Result<Form> ParseUrlEncoded(std::string_view text);

// Parses a multipart/form-data body with the boundary of the given Content-Type value. File parts
// are kept as fields whose value is the file's bytes.
Result<Form> ParseMultipart(std::string_view content_type, std::string_view body);

// Parses the request's body once (a form-encoded body of POST, PUT or PATCH, or a multipart body
// of any method) and its query string. Content types compare without letter case or parameters.
// A body or query that fails to parse contributes no fields, and the first such error is returned,
// now and by later calls, which reuse the result.
Status ParseForm(Request& request);

// The first value of name: body fields first, then query fields. Parses the form when needed.
std::string FormValue(Request& request, std::string_view name);

}  // namespace tovarel::http
