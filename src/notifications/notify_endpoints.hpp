#pragma once

#include <memory>
#include <string>

#include "auth/session_store.hpp"
#include "config/config.hpp"
#include "http/handler.hpp"
#include "notifications/ws_handler.hpp"

namespace tovarel {

// BasePath + "/ws-notify", for the payment system: a Message in the body goes to every page
// (Notify); 200 "sent", or 400 "Invalid JSON" with nothing sent. The caller must send
// "Authorization: Bearer " + the setting NOTIFY_TOKEN (compared in constant time; read afresh at
// each call); without that setting, only a caller on a loopback address that forwards no one
// else's request (no X-Forwarded-For, Forwarded or X-Real-IP) is served. Others get 401
// "Unauthorized". Runs inline in one process; with several instances the message is appended to
// their shared stream on the blocking lane, and "sent" waits for Redis to have it (503 with
// Retry-After, nothing sent, while Redis cannot be reached).
http::Handler NotifyAllHandler(std::shared_ptr<Hub> hub, std::shared_ptr<Settings> settings);

// BasePath + "/notify-cust", behind the session guard: a Message in a POST body goes to the
// caller's own connection (SendToUser), on whichever instance holds it; 200 "sent". Runs as
// "/ws-notify" does.
http::Handler NotifyCallerHandler(std::shared_ptr<Hub> hub, std::shared_ptr<SessionStore> store,
                                  std::string base_path);

}  // namespace tovarel
