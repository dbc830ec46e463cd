#pragma once

namespace tovarel::http {

// Where a route's handler runs. Guards always run inline; the handler then runs on its lane.
//   kInline   on the connection's own I/O thread, with no hand-off: work that never blocks (static
//             files, redirects, refusals, pages rendered from small local files, the WebSocket
//             upgrade, the notification endpoints).
//   kBlocking a bounded pool for work that waits on the database.
//   kCpu      a bounded pool for bcrypt, a thread per core.
// The pools' threads run at a lower priority than the I/O threads (see worker_lanes.cpp).
//   kMail     a small bounded pool for SMTP sends, so a slow relay cannot hold up the rest.
enum class Lane { kInline, kBlocking, kCpu, kMail };

}  // namespace tovarel::http
