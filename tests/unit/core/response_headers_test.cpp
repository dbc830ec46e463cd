/*
 * Checks the wrappers that add Cache-Control or Referrer-Policy around a handler. RunWrapped sends
 * one request through a wrapper and notes the header twice, inside the handler and in the finished
 * answer, and the table gives the value expected at both points.
 */
#include "middleware/response_headers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovarel {
namespace {

// The header as the handler found it, and as the answer carries it.
struct Seen {
  std::string by_handler;
  std::string sent;
};

// The lambda holds seen and header by reference, which works because ServeInPlace runs it before
// this function returns. It reads the header ahead of WriteHeader, so a wrapper that set it only
// after the handler had run would leave by_handler empty.
Seen RunWrapped(http::Handler (*wrap)(http::Handler), const std::string& method,
                const std::string& header) {
  Seen seen;
  const http::Handler handler = wrap([&](http::ResponseWriter& w, http::Request&) {
    seen.by_handler = w.Header().GetOr(header);
    w.WriteHeader(303);
  });
  http::Request request = http::MakeRequest(method, "/auth/login");
  http::ResponseWriter w;
  http::ServeInPlace(handler, w, request);
  seen.sent = w.headers().GetOr(header);
  return seen;
}

TEST(ResponseHeadersTest, EachWrapperSetsItsHeaderBeforeTheHandlerRuns) {
  struct Case {
    http::Handler (*wrap)(http::Handler);
    std::string method;
    std::string header;
    std::string expected;  // empty: not set
  };
  // NoReferrerForSubmissions depends on the method: POST and PATCH get the header, GET and HEAD
  // don't. The other two wrappers set theirs for both methods tried.
  const std::vector<Case> cases = {
      {NoStore, "GET", "Cache-Control", "no-store"},
      {NoStore, "POST", "Cache-Control", "no-store"},
      {NoReferrer, "GET", "Referrer-Policy", "no-referrer"},
      {NoReferrer, "HEAD", "Referrer-Policy", "no-referrer"},
      {NoReferrerForSubmissions, "POST", "Referrer-Policy", "no-referrer"},
      {NoReferrerForSubmissions, "PATCH", "Referrer-Policy", "no-referrer"},
      {NoReferrerForSubmissions, "GET", "Referrer-Policy", ""},
      {NoReferrerForSubmissions, "HEAD", "Referrer-Policy", ""},
  };
  for (const auto& c : cases) {
    const Seen seen = RunWrapped(c.wrap, c.method, c.header);
    EXPECT_EQ(seen.by_handler, c.expected) << c.method << " " << c.header;
    EXPECT_EQ(seen.sent, c.expected) << c.method << " " << c.header;
  }
}

}  // namespace
}  // namespace tovarel
