#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional/optional.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "http/server/connection_limits.hpp"

namespace tovarel::http {

// A request body as the connection reads it: a string that the parser only appends to. Unlike
// Beast's string body, nothing is reserved for a declared length: the connection grows the
// storage itself, ahead of the bytes and once its body budget covers the growth, so that what a
// body holds is known before it is taken.
struct RequestBody {
  using value_type = std::string;

  static std::uint64_t size(const value_type& body) { return body.size(); }

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(boost::beast::http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

    void init(const boost::optional<std::uint64_t>&, boost::system::error_code& ec) { ec = {}; }

    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
      const std::size_t at = body_.size();
      const std::size_t bytes = boost::asio::buffer_size(buffers);
      body_.resize(at + bytes);
      ec = {};
      return boost::asio::buffer_copy(boost::asio::buffer(body_.data() + at, bytes), buffers);
    }

    void finish(boost::system::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

// Grows a body's storage when the bytes buffered for it may not fit: to twice what it holds, at
// least what it needs, at most `most` bytes (its declared length, or else its cap). The budget
// covers the growth before it is made; false when it has no room.
bool MakeRoomForBody(std::string& body, std::uint64_t buffered, std::uint64_t most,
                     BodyBudgetShare& budget);

}  // namespace tovarel::http
