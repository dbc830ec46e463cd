/*
 * Turns the live counters of the server, hub, sign-in guard, database, mail and process into one
 * page of Prometheus text. MetricsHandler moves the request to the blocking lane, checks access
 * and method there, and then calls MetricsText. That function lets one Add function per source
 * append its families to a Scrape, which serializes them in the order they were added. Nothing is
 * kept between scrapes: the figures are read anew each time from the objects in MetricsSources.
 * Those figures are not read at a single instant, so related ones may differ slightly.
 */
#include "app/metrics_page.hpp"

#include <prometheus/client_metric.h>
#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "app/process_metrics.hpp"
#include "auth/security_guard.hpp"
#include "auth/session_store.hpp"
#include "config/config.hpp"
#include "database/connection_pool.hpp"
#include "database/database.hpp"
#include "http/plain_error.hpp"
#include "http/server/server.hpp"
#include "http/server/server_metrics.hpp"
#include "mail/email_helper.hpp"
#include "notifications/ws_handler.hpp"
#include "web/caller_access.hpp"

namespace tovarel {
namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;
using Labels = std::vector<ClientMetric::Label>;

// The families of one scrape, in the order they are added.
class Scrape {
 public:
  // A family of one or more series; each series a value or a histogram with its labels.
  class Family {
   public:
    // The type chosen here also decides how series are added: Value for counters and gauges,
    // Distribution for histograms.
    Family(std::string name, std::string help, MetricType type) {
      family_.name = std::move(name);
      family_.help = std::move(help);
      family_.type = type;
    }
    // Adds one series per call and returns the family, so several labelled series can be chained.
    // Two calls in one family need different labels, or the page would hold the same series twice.
    Family& Value(double value, Labels labels = {}) {
      ClientMetric metric;
      metric.label = std::move(labels);
      if (family_.type == MetricType::Counter) {
        metric.counter.value = value;
      } else {
        metric.gauge.value = value;
      }
      family_.metric.push_back(std::move(metric));
      return *this;
    }
    // The snapshot's buckets are already cumulative and are copied as they are. With bounds 0.1
    // and 1, cumulative counts 3 and 5 and a total of 6, the series gets buckets of 3, 5 and 6,
    // the last one being +Inf.
    Family& Distribution(const metrics::Histogram::Snapshot& seconds, Labels labels = {}) {
      ClientMetric metric;
      metric.label = std::move(labels);
      metric.histogram.sample_count = seconds.count;
      metric.histogram.sample_sum = seconds.sum_seconds;
      for (std::size_t i = 0; i < seconds.bounds.size(); ++i) {
        metric.histogram.bucket.push_back({seconds.cumulative[i], seconds.bounds[i]});
      }
      // The bounds stop at a finite value, so the +Inf bucket is added here. It equals the total
      // count, as the Prometheus format requires, and so covers samples above the largest bound.
      metric.histogram.bucket.push_back({seconds.count, std::numeric_limits<double>::infinity()});
      family_.metric.push_back(std::move(metric));
      return *this;
    }
    // Moves the content out, so a family can be added to a scrape once and must not be used
    // afterwards.
    MetricFamily Take() { return std::move(family_); }

   private:
    MetricFamily family_;
  };

  // A family with no series yet (no request counted) is written too: its name and type show.
  void Add(Family family) { families_.push_back(family.Take()); }
  std::string Text() const { return prometheus::TextSerializer().Serialize(families_); }

 private:
  std::vector<MetricFamily> families_;
};

using Family = Scrape::Family;

// Prometheus values are doubles, which hold whole numbers exactly up to 2^53; larger counts would
// be rounded.
double Number(std::uint64_t value) { return static_cast<double>(value); }

std::string_view LaneName(http::Lane lane) {
  switch (lane) {
    case http::Lane::kCpu:
      return "cpu";
    case http::Lane::kMail:
      return "mail";
    // These cases share the fallback below the switch, so an inline lane would be labelled
    // "blocking" too. Without a default case, a compiler can warn when a new lane is missing here.
    case http::Lane::kInline:
    case http::Lane::kBlocking:
      break;
  }
  return "blocking";
}

Labels Lane(http::Lane lane) { return {{"lane", std::string(LaneName(lane))}}; }

// Adds the request, lane, reply budget, connection and WebSocket families. Totals come from the
// server's metrics object, while present loads and limits are asked of the server itself.
void AddServer(Scrape& scrape, const http::Server& server) {
  const http::ServerMetrics& counted = server.metrics();
  Family requests("tovarel_http_requests_total",
                  "HTTP requests answered, by route pattern, method and status.",
                  MetricType::Counter);
  // One series for each combination of method, route and status. The route label is the pattern
  // and not the requested path, which keeps the number of series bounded by the route table.
  for (const auto& count : counted.RequestCounts()) {
    requests.Value(Number(count.count), {{"method", std::string(count.method)},
                                         {"route", std::string(count.route)},
                                         {"status", count.status}});
  }
  scrape.Add(std::move(requests));
  Family durations(
      "tovarel_http_request_duration_seconds",
      "Time from a request's first byte until its reply is ready to write, by route and "
      "method.",
      MetricType::Histogram);
  for (const auto& timed : counted.RequestDurations()) {
    durations.Distribution(timed.seconds, {{"method", std::string(timed.method)},
                                           {"route", std::string(timed.route)}});
  }
  scrape.Add(std::move(durations));

  // The lane families are filled side by side, because the text format groups series by family
  // while the loop below goes lane by lane.
  Family threads("tovarel_lane_threads", "Threads of each lane's pool.", MetricType::Gauge);
  Family running("tovarel_lane_running", "Requests a lane's threads are serving now.",
                 MetricType::Gauge);
  Family queued("tovarel_lane_queue_depth",
                "Requests waiting for a lane's thread, or for room for their reply, now.",
                MetricType::Gauge);
  Family queue_limit("tovarel_lane_queue_limit", "The most requests that may wait for a lane.",
                     MetricType::Gauge);
  Family wait("tovarel_lane_wait_seconds", "Time a request waited for a lane's thread.",
              MetricType::Histogram);
  Family refused("tovarel_lane_refusals_total",
                 "Requests a lane turned away: full, waited too long, or left by their client.",
                 MetricType::Counter);
  for (const http::Lane lane : http::ServerMetrics::kLanes) {
    // Read once per lane, so that its threads, running, queued and limit figures come from the
    // same call.
    const http::LaneLoad load = server.lane_load(lane);
    threads.Value(Number(load.threads), Lane(lane));
    running.Value(Number(load.running), Lane(lane));
    queued.Value(Number(load.queued), Lane(lane));
    queue_limit.Value(Number(load.queue_limit), Lane(lane));
    const auto& events = counted.lane(lane);
    wait.Distribution(events.wait.Read(), Lane(lane));
    const std::string name(LaneName(lane));
    // The reasons are separate series of one family, so a query can sum them: 2 full, 1 waited and
    // 0 client_left make 3 refusals for the lane.
    refused.Value(Number(events.full.Value()), {{"lane", name}, {"reason", "full"}})
        .Value(Number(events.waited_too_long.Value()), {{"lane", name}, {"reason", "waited"}})
        .Value(Number(events.client_left.Value()), {{"lane", name}, {"reason", "client_left"}});
  }
  // The list holds pointers because an initializer list of families would copy them, and its
  // elements could not be moved from. Its order is the order on the page.
  for (Family* family : {&threads, &running, &queued, &queue_limit, &wait, &refused}) {
    scrape.Add(std::move(*family));
  }

  // Value returns an lvalue reference to the temporary family, so std::move is needed to avoid a
  // copy into Add. The temporary lives until the end of the statement, which makes this chained
  // form valid.
  scrape.Add(std::move(Family("tovarel_reply_budget_bytes",
                              "Bytes of replies built on the lanes and not yet written, now.",
                              MetricType::Gauge)
                           .Value(Number(server.reply_bytes_held()))));
  scrape.Add(
      std::move(Family("tovarel_reply_budget_waiting",
                       "Lane steps waiting for room on the reply budget now.", MetricType::Gauge)
                    .Value(Number(server.replies_waiting()))));

  // Both limits come from this one read. They are published beside the open counts so that usage
  // can be compared with its limit: 900 open of 1000 is 90 percent.
  const http::ConnectionCaps caps = server.caps();
  scrape.Add(std::move(Family("tovarel_http_connections_open",
                              "HTTP connections open now (not those that became WebSockets).",
                              MetricType::Gauge)
                           .Value(Number(server.open_connections()))));
  scrape.Add(std::move(Family("tovarel_http_connections_limit",
                              "The most HTTP connections open at once.", MetricType::Gauge)
                           .Value(Number(caps.http))));
  scrape.Add(
      std::move(Family("tovarel_http_connections_refused_total",
                       "Connections turned away at the connection limit.", MetricType::Counter)
                    .Value(Number(counted.connections_refused.Value()))));
  scrape.Add(std::move(Family("tovarel_http_connections_closed_for_room_total",
                              "Slow or idle connections closed near the limit to make room.",
                              MetricType::Counter)
                           .Value(Number(counted.connections_made_room.Value()))));
  scrape.Add(std::move(Family("tovarel_websockets_open", "WebSockets open now.", MetricType::Gauge)
                           .Value(Number(server.open_websockets()))));
  scrape.Add(std::move(
      Family("tovarel_websockets_limit", "The most WebSockets open at once.", MetricType::Gauge)
          .Value(Number(caps.websockets))));
  scrape.Add(std::move(Family("tovarel_websockets_refused_total",
                              "WebSocket upgrades turned away at the WebSocket limit.",
                              MetricType::Counter)
                           .Value(Number(counted.websockets_refused.Value()))));
  scrape.Add(std::move(Family("tovarel_websockets_closed_slow_total",
                              "WebSockets closed because they did not read their messages.",
                              MetricType::Counter)
                           .Value(Number(counted.websockets_too_slow.Value()))));
}

// The page count is a gauge that falls again when pages leave, while the broadcast and message
// counts are totals that only make sense as a rate or a difference.
void AddHub(Scrape& scrape, const Hub& hub) {
  const auto& counted = hub.metrics();
  scrape.Add(std::move(
      Family("tovarel_hub_pages", "Signed-in pages registered for live updates.", MetricType::Gauge)
          .Value(Number(hub.size()))));
  scrape.Add(std::move(Family("tovarel_hub_broadcasts_total",
                              "Payment notifications announced to every page.", MetricType::Counter)
                           .Value(Number(counted.broadcasts.Value()))));
  scrape.Add(std::move(Family("tovarel_hub_user_messages_total",
                              "Notifications sent to one user's page.", MetricType::Counter)
                           .Value(Number(counted.user_messages.Value()))));
  scrape.Add(std::move(Family("tovarel_hub_broadcast_delivery_seconds",
                              "Time from an announcement until one I/O thread had queued it on "
                              "each of its pages.",
                              MetricType::Histogram)
                           .Distribution(counted.broadcast_delivery.Read())));
}

// Reads through the AttemptGuard and SessionStore base types, so the same families appear whether
// state is kept in memory or in Redis.
void AddSignIn(Scrape& scrape, const AttemptGuard& attempts, const SessionStore& sessions) {
  scrape.Add(
      std::move(Family("tovarel_sign_in_failures_total", "Failed sign-ins.", MetricType::Counter)
                    .Value(Number(attempts.failures()))));
  scrape.Add(std::move(Family("tovarel_sign_in_blocks_total",
                              "Times an address was blocked for too many failed sign-ins.",
                              MetricType::Counter)
                           .Value(Number(attempts.blocks()))));
  // Differs from the blocks total above: an address blocked twice adds two to that counter, but
  // counts here only while its block lasts.
  scrape.Add(std::move(
      Family("tovarel_sign_in_blocked_addresses", "Addresses blocked now.", MetricType::Gauge)
          .Value(Number(attempts.BlockedNow()))));
  scrape.Add(std::move(Family("tovarel_sessions",
                              "Sessions in the table, expired ones not yet swept included.",
                              MetricType::Gauge)
                           .Value(Number(sessions.size()))));
}

void AddDatabase(Scrape& scrape, const Database& db) {
  const ConnectionPool& pool = db.pool();
  // One snapshot serves the whole function. If open and idle were read separately, idle could
  // exceed open and the unsigned subtraction below would wrap to a huge number. With 10 open and 7
  // idle, the states read 3 in use and 7 idle.
  const ConnectionPool::Stats stats = pool.stats();
  scrape.Add(std::move(Family("tovarel_db_pool_connections",
                              "Database connections open now, in use or idle.", MetricType::Gauge)
                           .Value(Number(stats.open - stats.idle), {{"state", "in_use"}})
                           .Value(Number(stats.idle), {{"state", "idle"}})));
  scrape.Add(std::move(Family("tovarel_db_pool_size", "The most database connections open at once.",
                              MetricType::Gauge)
                           .Value(Number(stats.max_size))));
  scrape.Add(
      std::move(Family("tovarel_db_pool_waits_total",
                       "Borrowers that found every database connection busy.", MetricType::Counter)
                    .Value(Number(stats.waits))));
  // The wait histogram is read apart from the snapshot, so its count need not match the waits
  // total exactly in the same scrape.
  scrape.Add(
      std::move(Family("tovarel_db_pool_wait_seconds",
                       "Time a borrower waited for a database connection.", MetricType::Histogram)
                    .Distribution(pool.wait_time().Read())));
  // Opened and broken connections are counted by the pool, failed statements by the Database
  // object; the kind label brings them together in one family.
  scrape.Add(std::move(Family("tovarel_db_errors_total",
                              "Database failures: connections that could not be opened, "
                              "connections found broken, statements that failed.",
                              MetricType::Counter)
                           .Value(Number(stats.open_failures), {{"kind", "open"}})
                           .Value(Number(stats.discarded), {{"kind", "broken"}})
                           .Value(Number(db.statement_errors()), {{"kind", "statement"}})));
}

void AddMail(Scrape& scrape, const MailMetrics& mail) {
  Family sent("tovarel_emails_sent_total", "Account e-mails handed to a relay.",
              MetricType::Counter);
  Family failed("tovarel_email_failures_total", "Account e-mails that did not reach their relay.",
                MetricType::Counter);
  // Each pass adds one series to both families. The pairs hold pointers, so the live counters are
  // read in place; both relays must have the same type for the list to compile.
  for (const auto& [name, relay] : {std::pair{"main", &mail.main}, {"mailjet", &mail.mailjet}}) {
    sent.Value(Number(relay->sent.Value()), {{"relay", name}});
    failed.Value(Number(relay->failed.Value()), {{"relay", name}});
  }
  scrape.Add(std::move(sent));
  scrape.Add(std::move(failed));
}

void AddProcess(Scrape& scrape, std::chrono::system_clock::time_point started) {
  const ProcessUsage usage = ReadProcessUsage();
  // A figure that could not be obtained leaves its whole family out. Writing 0 instead would look
  // like a real measurement, for instance of a process with no open files.
  const auto gauge = [&](const char* name, const char* help, std::optional<std::uint64_t> value) {
    if (value) scrape.Add(std::move(Family(name, help, MetricType::Gauge).Value(Number(*value))));
  };
  gauge("process_resident_memory_bytes", "Resident memory size in bytes.", usage.resident_bytes);
  gauge("process_virtual_memory_bytes", "Virtual memory size in bytes.", usage.virtual_bytes);
  gauge("process_open_fds", "Open file descriptors.", usage.open_files);
  gauge("process_max_fds", "The most file descriptors the process may open.", usage.max_files);
  // Passed without Number, whose whole-number parameter would cut off the fraction: 12.75 seconds
  // would become 12.
  scrape.Add(std::move(
      Family("process_cpu_seconds_total", "User and system CPU time spent.", MetricType::Counter)
          .Value(usage.cpu_seconds)));
  // A floating-point duration keeps the fraction of a second, so 1500 ms after the epoch gives
  // 1.5. The value stays the same between scrapes, and a change tells the reader that the server
  // was restarted.
  const auto since_epoch = std::chrono::duration<double>(started.time_since_epoch());
  scrape.Add(std::move(Family("process_start_time_seconds",
                              "When the server started, in seconds since the Unix epoch.",
                              MetricType::Gauge)
                           .Value(since_epoch.count())));
}

}  // namespace

// A source that is not set merely leaves its families out, so a partly filled MetricsSources still
// gives a valid page. The sign-in figures need both the guard and the session store; the process
// figures need no source object.
std::string MetricsText(const MetricsSources& sources) {
  Scrape scrape;
  if (sources.server != nullptr) AddServer(scrape, *sources.server);
  if (sources.hub) AddHub(scrape, *sources.hub);
  if (sources.attempts && sources.sessions) AddSignIn(scrape, *sources.attempts, *sources.sessions);
  if (sources.db) AddDatabase(scrape, *sources.db);
  if (sources.mail) AddMail(scrape, *sources.mail);
  AddProcess(scrape, sources.started);
  return scrape.Text();
}

http::Handler MetricsHandler(std::shared_ptr<const MetricsSources> sources,
                             std::shared_ptr<Settings> settings) {
  // The token is read from the settings file and the figures from /proc: neither on an I/O thread.
  return [sources = std::move(sources), settings = std::move(settings)](http::ResponseWriter&,
                                                                        http::Request&) {
    // The job runs after the outer handler may have returned, so it takes its own copies of the
    // shared pointers to keep the sources and settings alive.
    return http::RunOn(
        http::Lane::kBlocking, [sources, settings](http::ResponseWriter& w, http::Request& r) {
          // Looked up for each scrape and not kept, so a changed token applies without a restart.
          // A missing setting and an empty one are treated alike.
          const std::string token = settings->LookupNow("METRICS_TOKEN").value_or("");
          if (!TokenOrLoopbackAllows(r, token)) {
            // Without a configured token there is nothing the caller could present, so the answer
            // is a plain 403. With one, 401 and the Bearer challenge tell the scraper which
            // credentials to send.
            if (token.empty()) {
              http::PlainError(w, "Forbidden", 403);
            } else {
              w.Header().Set("WWW-Authenticate", "Bearer");
              http::PlainError(w, "Unauthorized", 401);
            }
            return;
          }
          // Checked after access, so a POST without the right token gets 401 and not 405.
          if (!http::IsGetOrHead(r)) {
            w.Header().Set("Allow", "GET, HEAD");
            http::PlainError(w, "Method Not Allowed", 405);
            return;
          }
          // The version parameter names the Prometheus text format that the serializer writes.
          // Headers are set before the body is handed over.
          w.Header().Set("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
          // A cached page would show old figures as if they were current.
          w.Header().Set("Cache-Control", "no-store");
          w.WriteOwned(MetricsText(*sources));
        });
  };
}

}  // namespace tovarel
