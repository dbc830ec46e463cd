#pragma once

// Beast types: include only from code under src/http/server.
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <utility>

#include "http/server/server.hpp"

namespace tovarel::http {

// A connection given up by the HTTP server. The stream runs on the connection's strand and has no
// time limit set; buffer holds bytes the client sent after the request, which belong to the new
// protocol.
struct UpgradedConnection {
  UpgradedConnection(boost::beast::tcp_stream stream_in,
                     boost::beast::http::request<boost::beast::http::string_body> request_in,
                     boost::beast::flat_buffer buffer_in)
      : stream(std::move(stream_in)),
        request(std::move(request_in)),
        buffer(std::move(buffer_in)) {}

  boost::beast::tcp_stream stream;
  boost::beast::http::request<boost::beast::http::string_body> request;
  boost::beast::flat_buffer buffer;
};

}  // namespace tovarel::http
