/*
 * Lets ServerError values travel as boost::system::error_code: the code holds the enum's number
 * and a reference to one shared category, whose message() turns the number back into text.
 */
#include <string>

#include "http/server/server.hpp"

namespace tovarel::http {
namespace {

class ServerErrorCategoryImpl final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "tovarel.server"; }
  std::string message(int value) const override {
    switch (static_cast<ServerError>(value)) {
      case ServerError::kBadListenAddress:
        return "malformed listen address: expected \"host:port\", \":port\" or \"[ipv6]:port\"";
      case ServerError::kStopped:
        return "the server was stopped and cannot serve again";
    }
    // Reached by a number that matches no case.
    return "unknown server error";
  }
};

}  // namespace

const boost::system::error_category& ServerErrorCategory() {
  // Built once, on first use; sharing one object keeps codes comparable, since Boost tells
  // categories without an id apart by address.
  static const ServerErrorCategoryImpl category;
  return category;
}

boost::system::error_code make_error_code(ServerError error) {
  return {static_cast<int>(error), ServerErrorCategory()};
}

}  // namespace tovarel::http
