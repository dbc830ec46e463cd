/*
 * Collects form fields from a request's query string and body into two separate forms on the
 * request. ParseForm does this once, marks the request as parsed and keeps the first error in its
 * context, so that later calls return the same outcome. FormValue triggers that parse when needed
 * and then looks in the body before the query.
 */
#include "http/form.hpp"

#include "http/media_type.hpp"
#include "http/percent_decode.hpp"
#include "http/request.hpp"

namespace tovarel::http {
namespace {

// Where ParseForm keeps its error for later calls; a key type of its own, so nothing else can
// read or replace it by accident.
struct FormErrorKey {
  std::string value;
};
// The context looks values up by key type as well as text, so a plain string "form error" does not
// reach this entry.
const FormErrorKey kFormErrorKey{"form error"};

bool MethodCarriesFormBody(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

}  // namespace

void Form::Add(std::string name, std::string value) {
  fields_[std::move(name)].push_back(std::move(value));
}

std::string Form::Get(std::string_view name) const {
  const auto* values = Values(name);
  return values && !values->empty() ? values->front() : std::string();
}

const std::vector<std::string>* Form::Values(std::string_view name) const {
  // The map's std::less<> allows a lookup by string_view without building a string.
  const auto it = fields_.find(name);
  return it == fields_.end() ? nullptr : &it->second;
}

Result<Form> ParseUrlEncoded(std::string_view text) {
  Form form;
  while (!text.empty()) {
    const auto amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    // Skips the gap in "a=1&&b=2" and a trailing "&".
    if (pair.empty()) continue;

    const auto equals = pair.find('=');
    auto name = PercentDecode(pair.substr(0, equals), true);
    auto value = PercentDecode(
        equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1), true);
    if (!name || !value) return Error("invalid URL escape in form data");
    form.Add(std::move(*name), std::move(*value));
  }
  return form;
}

Status ParseForm(Request& request) {
  if (request.form_parsed) {
    if (const auto* error = request.context.Get<Error>(kFormErrorKey)) return *error;
    return {};
  }
  // Set before parsing, so a failed parse is not repeated either.
  request.form_parsed = true;
  Status status;

  auto query = ParseUrlEncoded(request.raw_query);
  request.query_form = query ? std::move(*query) : Form{};
  // The moved-from result still tells success from failure, so this check may follow the move.
  if (!query) status = query.error();

  request.body_form = Form{};
  const std::string content_type = request.headers.GetOr("Content-Type");
  const std::string media = BareMediaType(content_type);
  // Stays empty when the request has no form body, which is not an error.
  std::optional<Result<Form>> body;
  if (media == "application/x-www-form-urlencoded" && MethodCarriesFormBody(request.method)) {
    body = ParseUrlEncoded(request.body);
  } else if (media == "multipart/form-data") {
    body = ParseMultipart(content_type, request.body);
  }
  if (body && body->ok()) {
    request.body_form = std::move(body->value());
  } else if (body && status.ok()) {
    status = body->error();
  }

  if (!status) request.context.Set(kFormErrorKey, status.error());
  return status;
}

std::string FormValue(Request& request, std::string_view name) {
  (void)ParseForm(request);  // a part that fails to parse simply holds no fields
  // Has, not Get, decides: an empty field in the body still hides a query field of the same name.
  if (request.body_form && request.body_form->Has(name)) return request.body_form->Get(name);
  if (request.query_form) return request.query_form->Get(name);
  return {};
}

}  // namespace tovarel::http
