#include "http/websocket.hpp"

#include <any>
#include <utility>

#include "helpers/base64.hpp"
#include "http/headers.hpp"
#include "http/plain_error.hpp"

namespace tovarel::http {
namespace {

// A key of its own type, so that no text key of a guard or handler can reach it.
struct UpgradeKey {
  std::string_view value = "websocket-upgrade";
};

std::string_view Trimmed(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// True when one of the comma-separated tokens of the named header equals token (any case).
bool HasToken(const Request& r, std::string_view name, std::string_view token) {
  for (const std::string& value : r.headers.Values(name)) {
    std::string_view rest = value;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      if (EqualsIgnoreCase(Trimmed(rest.substr(0, comma)), token)) return true;
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
  }
  return false;
}

bool IsValidKey(const std::string& key) {
  auto decoded = Base64Decode(Trimmed(key));
  return decoded && decoded->size() == 16;
}

}  // namespace

void SendToAll(const std::vector<std::shared_ptr<WebSocket>>& targets,
               std::shared_ptr<const std::string> text) {
  // Few I/O threads: a short list of groups beats a map.
  std::vector<std::vector<std::shared_ptr<WebSocket>>> groups;
  for (const auto& target : targets) {
    if (!target) continue;
    auto group = groups.begin();
    while (group != groups.end() && group->front()->own_thread() != target->own_thread()) ++group;
    if (group == groups.end()) {
      groups.emplace_back();
      group = std::prev(groups.end());
      group->reserve(targets.size());
    }
    group->push_back(target);
  }
  for (auto& group : groups) {
    WebSocket& first = *group.front();
    first.RunOnOwnThread([group = std::move(group), text] {
      for (const auto& target : group) target->SendOnOwnThread(text);
    });
  }
}

bool CheckWebSocketHandshake(ResponseWriter& w, const Request& r) {
  if (r.method != "GET") {
    PlainError(w, "Method Not Allowed", 405);
    return false;
  }
  if (!HasToken(r, "Connection", "upgrade") || !HasToken(r, "Upgrade", "websocket") ||
      Trimmed(r.headers.GetOr("Sec-WebSocket-Version")) != "13" ||
      !IsValidKey(r.headers.GetOr("Sec-WebSocket-Key"))) {
    PlainError(w, "Bad Request", 400);
    return false;
  }
  return true;
}

void UpgradeToWebSocket(Request& r, WebSocketCallbacks callbacks) {
  r.context.Set(UpgradeKey{},
                WebSocketUpgrade{std::string(Trimmed(r.headers.GetOr("Sec-WebSocket-Key"))),
                                 std::move(callbacks)});
}

std::optional<WebSocketUpgrade> TakeWebSocketUpgrade(Request& r) {
  const auto* stored = r.context.Get<WebSocketUpgrade>(UpgradeKey{});
  if (stored == nullptr) return std::nullopt;
  WebSocketUpgrade upgrade = *stored;
  r.context.Set(UpgradeKey{}, std::any{});
  return upgrade;
}

}  // namespace tovarel::http
