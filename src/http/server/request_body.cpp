#include "http/server/request_body.hpp"

#include <algorithm>

namespace tovarel::http {

bool MakeRoomForBody(std::string& body, std::uint64_t buffered, std::uint64_t most,
                     BodyBudgetShare& budget) {
  const std::uint64_t need = std::min<std::uint64_t>(most, body.size() + buffered);
  if (need <= body.capacity()) return true;
  const std::uint64_t grown =
      std::min<std::uint64_t>(most, std::max<std::uint64_t>(need, 2 * body.capacity()));
  if (!budget.Cover(grown)) return false;
  // Reserved on an empty string, the capacity is exactly what was covered.
  std::string larger;
  larger.reserve(static_cast<std::size_t>(grown));
  larger.append(body);
  body.swap(larger);
  return true;
}

}  // namespace tovarel::http
