#pragma once

#include <optional>
#include <string>

#include "http/context.hpp"
#include "http/form.hpp"
#include "http/headers.hpp"

namespace tovarel::http {

// One HTTP request as handlers see it: plain values, no I/O.
struct Request {
  std::string method;     // as sent, e.g. "GET"
  std::string target;     // the request target as sent, e.g. "/a%20b?x=1"
  std::string path;       // the decoded path of the target, e.g. "/a b"
  std::string raw_path;   // the path as sent, still percent-encoded
  std::string raw_query;  // the query without "?", still percent-encoded
  Headers headers;
  std::string body;
  std::string remote_addr;  // "host:port", IPv6 hosts in brackets: "[::1]:5000"

  Context context;

  // Filled by ParseForm: fields of the body, and those of the query string.
  std::optional<Form> body_form;
  std::optional<Form> query_form;
  bool form_parsed = false;
  // The route that answered, as the router numbers its patterns (Router::PatternsInOrder); -1
  // when no route did.
  int route = -1;
};

// GET and HEAD only read: they ask for a page and never submit one.
bool IsGetOrHead(const Request& request);

// Builds a request from a method and a target, splitting path and query. For tests and the server.
Request MakeRequest(std::string method, std::string target);

}  // namespace tovarel::http
