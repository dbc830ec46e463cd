/*
 * Builds the whole application in one pass and then steers it. New settles the pool sizes,
 * connects to Redis if it is chosen, opens the database, and wires repositories, services,
 * controllers, hub and routes into one Parts object, with the server last because it needs the
 * finished route table. Each piece receives shared pointers to the ones made before it, so the
 * order of the steps in New matters. An early return drops whatever was built so far. The
 * remaining methods forward to the server or hand out members of Parts.
 */
#include "app/app.hpp"

#include <algorithm>
#include <utility>

#include "app/metrics_page.hpp"
#include "app/routes.hpp"
#include "auth/password_link_grants.hpp"
#include "auth/redis_session_store.hpp"
#include "auth/security_guard.hpp"
#include "auth/session_store.hpp"
#include "base/logger.hpp"
#include "config/config.hpp"
#include "controllers/auth_controller.hpp"
#include "controllers/home_controller.hpp"
#include "controllers/pay_controller.hpp"
#include "controllers/render.hpp"
#include "controllers/user_controller.hpp"
#include "database/db_connect.hpp"
#include "http/client_address.hpp"
#include "http/router.hpp"
#include "http/server/server.hpp"
#include "notifications/ws_handler.hpp"
#include "repositories/pay_history_db.hpp"
#include "repositories/user_db.hpp"
#include "services/auth_service.hpp"
#include "services/pay_history_service.hpp"
#include "services/user_service.hpp"
#include "validators/validator.hpp"

namespace tovarel {

// Members are destroyed in reverse order, so the server goes first and the database near the end.
// Keep a member below the ones it uses while shutting down.
struct App::Parts {
  AppOptions options;
  std::shared_ptr<Database> db;
  std::shared_ptr<redis::RedisClient> redis;  // with STATE_BACKEND=redis; else empty
  std::shared_ptr<SessionStore> sessions;
  std::shared_ptr<AttemptGuard> attempts;
  std::shared_ptr<PasswordLinkGrants> password_links;
  std::shared_ptr<Settings> settings;
  std::shared_ptr<const Renderer> renderer;
  std::shared_ptr<const Validator> validator;
  std::shared_ptr<UserDBRepo> user_repo;
  std::shared_ptr<PayHistoryDBRepo> pay_history_repo;
  std::shared_ptr<AuthService> auth_service;
  std::shared_ptr<UserService> user_service;
  std::shared_ptr<PayHistoryService> pay_history_service;
  std::shared_ptr<AuthController> auth_controller;
  std::shared_ptr<UserController> user_controller;
  std::shared_ptr<HomeController> home_controller;
  std::shared_ptr<PayController> pay_controller;
  std::shared_ptr<Hub> hub;  // before the server, which calls into it until it is gone
  std::shared_ptr<MetricsSources> metrics;
  std::shared_ptr<const http::Router> router;
  http::Handler handler;
  std::unique_ptr<http::Server> server;
};

Result<std::unique_ptr<App>> App::New(AppOptions options) {
  http::ServerOptions server_options = options.server;
  // The address kept beside the server options wins over the one inside them. Only this local copy
  // is changed, here and when the routes are known.
  server_options.listen_addr = options.listen_addr;
  // Every thread of the lanes that reach the database may hold one connection at a time.
  if (options.database.pool_size == 0) {
    // Zero means the size is derived: lanes with 8, 2 and 1 threads give a pool of 11. A size that
    // was configured is left alone, even if it is smaller than that sum.
    for (const auto lane : {http::Lane::kBlocking, http::Lane::kCpu, http::Lane::kMail}) {
      options.database.pool_size += http::LaneFigures(server_options, lane).threads;
    }
  }

  // Parsed before Redis or the database is contacted, so a malformed list fails without opening a
  // connection.
  auto proxies = TrustedProxies::Parse(options.trusted_proxies);
  if (!proxies) {
    Log("Error in TRUSTED_PROXIES:", proxies.error().message());
    return proxies.error();
  }

  // With STATE_BACKEND=redis, Redis must answer now: an instance that starts without it would
  // refuse every sign-in.
  std::shared_ptr<redis::RedisClient> redis;
  if (options.state_backend == AppOptions::StateBackend::kRedis) {
    // Every lane thread may wait on Redis at once without queueing for a connection.
    std::size_t lane_threads = 0;
    for (const auto lane : {http::Lane::kBlocking, http::Lane::kCpu, http::Lane::kMail}) {
      lane_threads += http::LaneFigures(server_options, lane).threads;
    }
    // The configured size is only ever raised: 4 with 11 lane threads becomes 11, while 20 stays
    // 20.
    options.redis.pool_size = std::max(options.redis.pool_size, lane_threads);
    auto connected = redis::ConnectRedis(options.redis);
    if (!connected) {
      Log("Error: STATE_BACKEND=redis but Redis cannot be used:", connected.error().message());
      return connected.error();
    }
    // From here on a non-empty pointer is what selects the Redis stores; with the memory backend
    // it stays empty.
    redis = std::move(connected.value());
    Log("Sessions, sign-in attempts and password links are kept in Redis at",
        options.redis.url.Redacted());
  }

  auto db = GetDB(options.database);
  if (!db) return db.error();

  auto parts = std::make_unique<Parts>();
  // The e-mail options must be complete before they are copied into Parts just below and into the
  // user controller later. A change made after those copies would not reach them.
  options.email.bind_links_to_account = options.strict_password_links;
  auto mail_metrics = std::make_shared<MailMetrics>();
  // The mailing side and the metrics page share this one counter object, so what is counted there
  // shows up in the next scrape.
  options.email.metrics = mail_metrics;
  // Copied rather than moved, because the rest of New still reads options. Drain later takes its
  // grace period from this copy.
  parts->options = options;
  parts->db = std::move(db.value());
  if (redis) {
    parts->sessions = std::make_shared<RedisSessionStore>(options.clock, redis);
    parts->attempts = std::make_shared<RedisAttemptGuard>(options.clock, redis);
  } else {
    parts->sessions = NewSessionStore(options.clock);
    parts->attempts = std::make_shared<MemoryAttemptGuard>(options.clock);
  }
  // One class serves both backends here: it is handed the Redis pointer, which is empty when state
  // is kept in memory.
  parts->password_links =
      std::make_shared<PasswordLinkGrants>(options.clock, options.strict_password_links, redis);
  parts->redis = redis;
  parts->settings = std::make_shared<Settings>(options.env_file);
  parts->renderer =
      std::make_shared<const Renderer>(options.base_path, options.views_dir, options.clock);
  parts->validator = NewValidator(parts->db);
  parts->user_repo = NewUserDBRepo(parts->db);
  parts->pay_history_repo = NewPayHistoryDBRepo(parts->db);
  parts->auth_service = NewAuthService(parts->user_repo);
  parts->user_service = NewUserService(parts->user_repo);
  parts->pay_history_service = NewPayHistoryService(parts->pay_history_repo);
  parts->auth_controller = NewAuthController(
      parts->auth_service, parts->sessions, parts->user_service, parts->attempts,
      parts->password_links, parts->settings, parts->renderer,
      std::make_shared<const TrustedProxies>(std::move(proxies.value())), options.base_path);
  parts->user_controller = NewUserController(UserControllerParts{
      .service = parts->user_service,
      .validate = parts->validator,
      .renderer = parts->renderer,
      .sessions = parts->sessions,
      .settings = parts->settings,
      .clock = options.clock,
      .grants = parts->password_links,
      .email = options.email,
  });
  parts->home_controller = NewHomeController(parts->renderer);
  parts->pay_controller = NewPayController(parts->sessions, parts->pay_history_service);
  ReplayLog::Limits replay;
  replay.messages = options.replay_keep_messages;
  replay.age = options.replay_keep_age;
  // With Redis the live notifications and the pages' joins go through its stream, and the
  // sessions ended on other instances come as news from it.
  parts->hub = NewHub(parts->sessions, options.clock, replay, parts->redis);
  // A page's connection ends with its session, whichever way the session ends.
  parts->sessions->OnEnd(
      [hub = std::weak_ptr<Hub>(parts->hub)](const std::string& id, const Session& session) {
        // The hub was built from the session store, so a strong pointer held by this callback
        // could tie the two into a cycle that is never freed. Once the hub is gone, lock returns
        // null and the ended session needs no further work.
        if (const auto live = hub.lock()) live->EndSession(id, session);
      });
  // Started only after the callback above is registered, so a session ending reported from the
  // first moment already finds its way to the hub.
  if (auto started = parts->hub->Start(); !started) {
    Log("Error: the live notifications cannot follow Redis:", started.error().message());
    return started.error();
  }

  // The server field is filled in at the end of New. The routes need this object and the server
  // needs the routes, so the server cannot exist yet.
  parts->metrics = std::make_shared<MetricsSources>(MetricsSources{
      .db = parts->db,
      .sessions = parts->sessions,
      .attempts = parts->attempts,
      .hub = parts->hub,
      .mail = std::move(mail_metrics),
  });

  parts->router = BuildRoutes(RouteTargets{
      .base_path = options.base_path,
      .static_dir = options.static_dir,
      .sessions = parts->sessions,
      .home = parts->home_controller,
      .users = parts->user_controller,
      .auth = parts->auth_controller,
      .pay = parts->pay_controller,
      .hub = parts->hub,
      .settings = parts->settings,
      .metrics = parts->metrics,
  });

  // Captures the router itself and not Parts, so the handler and its copies keep the route table
  // alive on their own.
  parts->handler = [router = parts->router](http::ResponseWriter& w, http::Request& r) {
    return router->ServeHTTP(w, r);
  };
  server_options.route_body_cap = [router = parts->router](std::string_view path) {
    return router->BodyCap(path);
  };
  // The body cap and the route names have to be in the options before the next statement, which
  // passes them to the server's constructor.
  server_options.route_names = parts->router->PatternsInOrder();
  parts->server = std::make_unique<http::Server>(server_options, parts->handler);
  // Set before the server serves, so before any scrape reads it.
  parts->metrics->server = parts->server.get();
  // The constructor is private, which std::make_unique cannot reach, hence the plain new wrapped
  // at once.
  return std::unique_ptr<App>(new App(std::move(parts)));
}

App::App(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
// Defined here because destroying the unique_ptr needs the full definition of Parts, which the
// header only declares.
App::~App() = default;

boost::system::error_code App::Listen() { return parts_->server->Listen(); }
unsigned short App::port() const { return parts_->server->port(); }
boost::system::error_code App::Start() { return parts_->server->Start(); }
boost::system::error_code App::Run() { return parts_->server->Run(); }
void App::Stop() { parts_->server->Stop(); }
void App::Drain() {
  // The server stops accepting before the pages are told to go. In the other order a page could
  // reconnect to this same instance, which is about to end.
  parts_->server->Drain(parts_->options.shutdown_grace);
  parts_->hub->GoAway();
}
bool App::drained_in_time() const { return parts_->server->drained_in_time(); }

const http::Handler& App::handler() const { return parts_->handler; }
const http::Router& App::router() const { return *parts_->router; }
// The accessors that return references are valid only while the App lives; database and redis
// return shared pointers that may outlast it.
SessionStore& App::sessions() { return *parts_->sessions; }
AttemptGuard& App::attempts() { return *parts_->attempts; }
std::shared_ptr<Database> App::database() const { return parts_->db; }
Settings& App::settings() { return *parts_->settings; }
Hub& App::hub() { return *parts_->hub; }
std::shared_ptr<redis::RedisClient> App::redis() const { return parts_->redis; }

}  // namespace tovarel
