#include "http/server/connection_take_over.hpp"

#include <any>
#include <string_view>
#include <utility>

namespace tovarel::http {
namespace {

// A key of its own type, so that no text key of a guard or handler can reach it.
struct TakeOverKey {
  std::string_view value = "connection-take-over";
};

}  // namespace

void TakeOverConnection(Request& request, ConnectionTakeOver take_over) {
  request.context.Set(TakeOverKey{}, std::move(take_over));
}

ConnectionTakeOver PopConnectionTakeOver(Request& request) {
  const auto* stored = request.context.Get<ConnectionTakeOver>(TakeOverKey{});
  if (stored == nullptr) return {};
  ConnectionTakeOver take_over = *stored;
  request.context.Set(TakeOverKey{}, std::any{});
  return take_over;
}

}  // namespace tovarel::http
