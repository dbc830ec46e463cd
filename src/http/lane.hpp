#pragma once

namespace tovarel::http {

// Where a route's handler runs. Guards always run inline; the handler then runs on its lane.
//   kInline   on the connection's own I/O thread, with no hand-off: work that never blocks (static
//             files, redirects, refusals, pages rendered from small local files, the WebSocket
//             upgrade, the notification endpoints).
//   kBlocking a bounded pool for work that waits on the database.
//   kCpu      a bounded pool for bcrypt, sized to leave an I/O thread free.
//   kMail     a small bounded pool for SMTP sends, so a slow relay cannot hold up the rest.
enum class Lane { kInline, kBlocking, kCpu, kMail };

}  // namespace tovarel::http
