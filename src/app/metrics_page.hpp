#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "http/handler.hpp"

namespace tovarel {

class AttemptGuard;
class Database;
class Hub;
class SessionStore;
class Settings;
struct MailMetrics;
namespace http {
class Server;
}

// What the metrics page reads at each scrape: the counters each part keeps, and the levels it
// reports now. Made by the App, which sets server once the server is made, before it serves.
struct MetricsSources {
  std::shared_ptr<const Database> db;
  std::shared_ptr<const SessionStore> sessions;
  std::shared_ptr<const AttemptGuard> attempts;
  std::shared_ptr<const Hub> hub;
  std::shared_ptr<const MailMetrics> mail;
  const http::Server* server = nullptr;
  std::chrono::system_clock::time_point started = std::chrono::system_clock::now();
};

// Everything counted, in the Prometheus text format (version 0.0.4).
std::string MetricsText(const MetricsSources& sources);

// "/metrics", for a Prometheus server: MetricsText to GET and HEAD. The caller must send
// "Authorization: Bearer " + the setting METRICS_TOKEN (compared in constant time; read afresh at
// each call), else 401 "Unauthorized"; without that setting only a caller on a loopback address
// that forwards no one else's request is served, and others get 403 "Forbidden". Any other method
// is answered 405. Runs inline: reading the counters takes no lock that a request holds for long.
http::Handler MetricsHandler(std::shared_ptr<const MetricsSources> sources,
                             std::shared_ptr<Settings> settings);

}  // namespace tovarel
