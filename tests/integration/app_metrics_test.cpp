// The metrics page through the assembled App: what a scrape shows after a small load of real
// requests, and who may scrape.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "auth/security_guard.hpp"
#include "crypto/crypto_helper.hpp"
#include "http/handler.hpp"
#include "http/request.hpp"
#include "http/response_writer.hpp"
#include "notifications/ws_handler.hpp"
#include "support/app_fixture.hpp"
#include "support/browser.hpp"
#include "support/http_client.hpp"
#include "support/server_fixtures.hpp"
#include "support/smtp_server.hpp"
#include "support/websocket_client.hpp"

namespace tovarel {
namespace {

using namespace std::chrono_literals;
using test::Account;
using test::Browser;
using test::HttpClient;
using test::Response;

// Every sample of a scrape by its series, as written: name{labels}.
using Samples = std::map<std::string, double>;

// Splits each sample at its last space, since a label value may hold spaces itself: `a{b="c d"} 3`
// gives the key `a{b="c d"}` and the value 3. Whatever follows that space is the value, so samples
// are expected without a timestamp. A series that appears twice keeps its last value, and text
// that std::stod cannot read as a number throws, which fails the test.
Samples Parse(const std::string& text) {
  Samples samples;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.front() == '#') continue;
    const auto space = line.rfind(' ');
    samples[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return samples;
}

// An absent series reads as 0, so a counter with no sample before its first event can still be
// subtracted from a later scrape. An expected 0 therefore does not tell a zero sample from a
// missing one.
double Get(const Samples& samples, const std::string& series) {
  const auto found = samples.find(series);
  return found == samples.end() ? 0 : found->second;
}

// Each test gets an app and a mail server of its own, so a test may expect exact totals. Requests
// go either over a real loopback socket, with Scrape(), or straight to the handler with an address
// of the test's choosing, with ServeInProcess().
class AppMetricsTest : public ::testing::Test {
 protected:
  // Options() reads smtp_ while app_ is being built, which works because members are initialised
  // in the order of their declaration and smtp_ comes first. For the same reason Options() must
  // not touch app_. Destruction runs the other way, so the app is gone before the mail server it
  // sends to.
  AppMetricsTest() : app_(Options()) {}

  test::TestAppOptions Options() const {
    test::TestAppOptions options;
    options.smtp_ca_file = smtp_.ca_file().string();
    options.settings = {
        {"APP_ROOT_URL", "https://pay.example.com"},
        {"EMAIL_HOST", "localhost"},
        {"EMAIL_PORT", std::to_string(smtp_.port())},
        {"EMAIL_SENDER", "no-reply@example.com"},
    };
    return options;
  }

  Response Scrape(const http::Headers& headers = {}) {
    return HttpClient(app_.port()).Get("/metrics", headers);
  }

  // The check is an EXPECT because gtest's ASSERT macros need a function that returns void. The
  // body is parsed even after a wrong status.
  Samples Scraped() {
    const Response scraped = Scrape();
    EXPECT_EQ(scraped.status, 200) << scraped.body;
    return Parse(scraped.body);
  }

  // Rewrites the settings file with key set to value, or without key when value is empty.
  void SetSetting(const std::string& key, const std::string& value) {
    const auto file = app_.dir() / ".env";
    std::string kept;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      // The '=' is part of the match, so a longer key that merely begins with this one is kept.
      if (!line.starts_with(key + "=")) kept += line + "\n";
    }
    // The old text is fully read and the file closed before the truncating open below, which would
    // otherwise destroy lines not yet kept.
    in.close();
    if (!value.empty()) kept += key + "=" + value + "\n";
    // The temporary stream flushes and closes at the end of this statement, so the next request
    // finds the whole file.
    std::ofstream(file, std::ios::trunc) << kept;
  }

  // The reply of the App's route table, run in-process, to a request from remote_addr.
  http::ResponseWriter ServeInProcess(const std::string& method, const std::string& remote_addr,
                                      const http::Headers& headers = {}) {
    // A socket opened by the test comes from loopback, so a request from another machine has to be
    // built by hand with its address filled in.
    http::Request request = http::MakeRequest(method, "/metrics");
    request.remote_addr = remote_addr;
    request.headers = headers;
    http::ResponseWriter w;
    http::ServeInPlace(app_.app().handler(), w, request);
    return w;
  }

  test::SmtpTestServer smtp_;
  test::TestApp app_;
};

// Polls condition about every 10 ms until it holds or test::kDeadlockGuard has passed. The
// condition is tried before the deadline is looked at, so it runs at least once; it may run many
// times, so it must bear repeating. The deadline uses the steady clock, which advancing the app's
// own clock does not move.
template <class Condition>
bool WaitFor(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + test::kDeadlockGuard;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST_F(AppMetricsTest, AScrapeAfterASmallLoadShowsEveryCounterMoved) {
  app_.CreateAccount(Account{.email = "ada@example.com", .password = "Secret1!"});
  const User pending = app_.CreateAccount(
      Account{.email = "bob@example.com", .password = "Initial1!", .status = "Pending"});
  // The baseline is taken once the accounts exist, so that the differences below come from the
  // load alone.
  const Samples before = Scraped();

  // A failed sign-in and a good one: each a page and a submission.
  Browser customer(app_.port());
  // A wrong password is answered with status 200 and a right one with a 303 redirect. Each
  // SignIn() also fetches the page first, so these two calls make the 2 GETs, the one POST with
  // 200 and the one POST with 303 expected of the login route.
  EXPECT_EQ(customer.SignIn(app_.Path("/auth/login"), "ada@example.com", "wrong").status, 200);
  EXPECT_EQ(customer.SignIn(app_.Path("/auth/login"), "ada@example.com", "Secret1!").status, 303);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(customer.Get(app_.Path("/customer/home")).status, 200);

  // A broadcast to the customer's open page.
  http::Headers cookie;
  cookie.Add("Cookie", "session_id=" + customer.cookie("session_id").value_or(""));
  test::WebSocketClient page(app_.port(), "/ws", cookie);
  ASSERT_TRUE(page.open());
  // The handshake can be over before the hub has the page in its table. A broadcast sent in
  // between would miss it, and the read below would get nothing.
  ASSERT_TRUE(WaitFor([&] { return app_.app().hub().size() == 1; }));
  EXPECT_EQ(HttpClient(app_.port())
                .Send("POST", app_.Path("/ws-notify"), {}, R"({"Mobile":"0712","Type":"pay"})")
                .status,
            200);
  const auto delivered = page.Read();
  ASSERT_TRUE(delivered);
  EXPECT_NE(delivered->find("0712"), std::string::npos);

  // A password set, confirmed by e-mail through the main relay.
  const std::string sealed = EncryptAES(app_.app().settings(), pending.Id.ToString()).value();
  // A fresh Browser carries none of the customer's cookies: the account is named by the encrypted
  // Id in the form, not by a session.
  EXPECT_EQ(
      Browser(app_.port())
          .PostForm(app_.Path("/account/submit-reset-password"),
                    test::FormBody(
                        {{"Id", sealed}, {"password", "Chosen 1!"}, {"password2", "Chosen 1!"}}))
          .status,
      303);
  // The mail leaves on a lane of its own, so the redirect may arrive first. The second scrape has
  // to wait for the message, or it could be too early to show it.
  ASSERT_TRUE(WaitFor([&] { return smtp_.Messages().size() == 1; }));

  const Samples after = Scraped();
  // Gauges are compared the same way as counters. The page connection stays open until the test
  // ends, so tovarel_websockets_open and tovarel_hub_pages have each risen from 0 to 1 at the
  // second scrape.
  const auto moved = [&](const std::string& series) {
    return Get(after, series) - Get(before, series);
  };
  const std::string login = app_.Path("/auth/login");
  const std::string home = app_.Path("/customer/home");
  struct Expected {
    std::string series;
    double moved;
  };
  // The duration series carry no status label, so the login POSTs with 200 and 303 add up to 2
  // there. The /metrics row is 1 because exactly one scrape separates the two readings, whether or
  // not a scrape counts itself.
  const Expected expected[] = {
      {R"(tovarel_http_requests_total{method="GET",route=")" + login + R"(",status="200"})", 2},
      {R"(tovarel_http_requests_total{method="POST",route=")" + login + R"(",status="200"})", 1},
      {R"(tovarel_http_requests_total{method="POST",route=")" + login + R"(",status="303"})", 1},
      {R"(tovarel_http_requests_total{method="GET",route=")" + home + R"(",status="200"})", 3},
      {R"(tovarel_http_requests_total{method="GET",route="/ws",status="101"})", 1},
      {R"(tovarel_http_requests_total{method="POST",route=")" + app_.Path("/ws-notify") +
           R"(",status="200"})",
       1},
      {R"(tovarel_http_requests_total{method="GET",route="/metrics",status="200"})", 1},
      {R"(tovarel_http_request_duration_seconds_count{method="POST",route=")" + login + R"("})", 2},
      {R"(tovarel_http_request_duration_seconds_count{method="GET",route=")" + home + R"("})", 3},
      {"tovarel_sign_in_failures_total", 1},
      {"tovarel_sign_in_blocks_total", 0},
      {"tovarel_hub_broadcasts_total", 1},
      {"tovarel_hub_broadcast_delivery_seconds_count", 1},
      {"tovarel_websockets_open", 1},
      {"tovarel_hub_pages", 1},
      {R"(tovarel_emails_sent_total{relay="main"})", 1},
      {R"(tovarel_email_failures_total{relay="main"})", 0},
      {R"(tovarel_lane_refusals_total{lane="cpu",reason="full"})", 0},
  };
  // Comparing doubles for equality is sound here, since small whole numbers are held exactly.
  for (const Expected& e : expected) EXPECT_EQ(moved(e.series), e.moved) << e.series;

  // The sign-in submissions and the password waited for the CPU lane, the e-mail for the mail
  // lane; the stores borrowed database connections.
  EXPECT_GE(moved(R"(tovarel_lane_wait_seconds_count{lane="cpu"})"), 3);
  // Waits are checked as lower bounds, leaving room for other work on a lane. The 3 above is two
  // sign-in submissions plus one password; here it is the one e-mail.
  EXPECT_GE(moved(R"(tovarel_lane_wait_seconds_count{lane="mail"})"), 1);
  EXPECT_EQ(Get(after, R"(tovarel_lane_queue_depth{lane="cpu"})"), 0);
  // Every reply built on a lane was written before the scrape.
  EXPECT_EQ(Get(after, "tovarel_reply_budget_bytes"), 0);
  EXPECT_EQ(Get(after, "tovarel_reply_budget_waiting"), 0);
  // A connection may be idle or in use at the instant of the scrape, so the two states are added.
  EXPECT_GE(Get(after, R"(tovarel_db_pool_connections{state="idle"})") +
                Get(after, R"(tovarel_db_pool_connections{state="in_use"})"),
            1);
  EXPECT_GE(Get(after, "tovarel_sessions"), 1);
  // A histogram's +Inf bucket holds every observation.
  EXPECT_EQ(Get(after, R"(tovarel_http_request_duration_seconds_bucket{method="GET",route=")" +
                           home + R"(",le="+Inf"})"),
            Get(after, R"(tovarel_http_request_duration_seconds_count{method="GET",route=")" +
                           home + R"("})"));
  // These depend on the machine and the run, so they are only required to be above zero.
  EXPECT_GT(Get(after, "process_resident_memory_bytes"), 0);
  EXPECT_GT(Get(after, "process_open_fds"), 0);
  EXPECT_GT(Get(after, "process_start_time_seconds"), 0);
}

TEST_F(AppMetricsTest, BlockedAddressesAreCountedAndShown) {
  app_.CreateAccount(Account{.email = "ada@example.com", .password = "Secret1!"});
  Browser guesser(app_.port());
  // Five failures bring on the block, and the sixth attempt is then refused with 429. That attempt
  // is not counted as a failure, which is why the page shows 5 failures and 1 block rather than 6.
  for (int i = 0; i < 5; ++i) guesser.SignIn(app_.Path("/auth/login"), "ada@example.com", "wrong");
  EXPECT_EQ(guesser.SignIn(app_.Path("/auth/login"), "ada@example.com", "wrong").status, 429);

  const Samples scraped = Scraped();
  EXPECT_EQ(Get(scraped, "tovarel_sign_in_failures_total"), 5);
  EXPECT_EQ(Get(scraped, "tovarel_sign_in_blocks_total"), 1);
  EXPECT_EQ(Get(scraped, "tovarel_sign_in_blocked_addresses"), 1);
  EXPECT_EQ(Get(scraped, R"(tovarel_http_requests_total{method="POST",route=")" +
                             app_.Path("/auth/login") + R"(",status="429"})"),
            1);

  // Moving the app's clock one second past the block ends it without a real wait. The gauge of
  // blocked addresses has to fall by itself, with no further sign-in to prompt it.
  app_.clock().Advance(AttemptGuard::kBlockLength + 1s);
  EXPECT_EQ(Get(Scraped(), "tovarel_sign_in_blocked_addresses"), 0);
}

TEST_F(AppMetricsTest, AnEmailThatDoesNotReachItsRelayIsCountedAsFailed) {
  test::TestAppOptions options;
  options.settings = {{"APP_ROOT_URL", "https://pay.example.com"},
                      {"EMAIL_HOST", "localhost"},
                      {"EMAIL_PORT", "1"},  // nothing listens there
                      {"EMAIL_SENDER", "no-reply@example.com"}};
  // A second app is needed because the fixture's own one is already set to a relay that works.
  test::TestApp app(options);
  const User pending = app.CreateAccount(
      Account{.email = "bob@example.com", .password = "Initial1!", .status = "Pending"});
  const std::string sealed = EncryptAES(app.app().settings(), pending.Id.ToString()).value();
  Browser(app.port())
      .PostForm(
          app.Path("/account/submit-reset-password"),
          test::FormBody({{"Id", sealed}, {"password", "Chosen 1!"}, {"password2", "Chosen 1!"}}));

  const auto failures = [&] {
    return Get(Parse(HttpClient(app.port()).Get("/metrics").body),
               R"(tovarel_email_failures_total{relay="main"})");
  };
  // The failure comes some time after the form's reply, so the metrics page is scraped again until
  // it shows. Only then does the zero count of sent mails below mean something, as the attempt is
  // over.
  ASSERT_TRUE(WaitFor([&] { return failures() == 1; }));
  EXPECT_EQ(Get(Parse(HttpClient(app.port()).Get("/metrics").body),
                R"(tovarel_emails_sent_total{relay="main"})"),
            0);
}

TEST_F(AppMetricsTest, WithoutATokenOnlyADirectLoopbackCallerMayScrape) {
  const Response direct = Scrape();
  EXPECT_EQ(direct.status, 200);
  EXPECT_EQ(direct.headers.GetOr("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_NE(direct.body.find("# TYPE tovarel_http_requests_total counter"), std::string::npos);

  struct Case {
    const char* name;
    const char* remote_addr;
    const char* forwarding_header;
    int status;
  };
  // A front server on the same machine connects from loopback on behalf of anyone, so the address
  // alone is not enough: the presence of one of these headers turns a loopback caller's 200 into
  // 403.
  const Case cases[] = {
      {"loopback", "127.0.0.1:5000", nullptr, 200},
      {"loopback IPv6", "[::1]:5000", nullptr, 200},
      {"another machine", "192.0.2.7:5000", nullptr, 403},
      {"forwarded by a front server on loopback", "127.0.0.1:5000", "X-Forwarded-For", 403},
      {"forwarded, the standard header", "127.0.0.1:5000", "Forwarded", 403},
      {"forwarded, nginx's header", "127.0.0.1:5000", "X-Real-IP", 403},
  };
  for (const Case& c : cases) {
    http::Headers headers;
    if (c.forwarding_header != nullptr) headers.Add(c.forwarding_header, "192.0.2.7");
    const http::ResponseWriter w = ServeInProcess("GET", c.remote_addr, headers);
    EXPECT_EQ(w.status(), c.status) << c.name;
    if (c.status == 403) {
      EXPECT_EQ(w.body(), "Forbidden\n") << c.name;
    }
  }

  // Over a real socket too: a loopback caller that says it forwards another's request.
  http::Headers forwarded;
  forwarded.Add("X-Forwarded-For", "192.0.2.7");
  EXPECT_EQ(Scrape(forwarded).status, 403);
  // This caller would be allowed to scrape, so the 405 comes from the method alone.
  EXPECT_EQ(HttpClient(app_.port()).Send("POST", "/metrics").status, 405);
}

TEST_F(AppMetricsTest, WithATokenEveryCallerMustPresentIt) {
  SetSetting("METRICS_TOKEN", "s3cret-scrape-token");
  struct Case {
    const char* name;
    const char* authorization;
    const char* remote_addr;
    int status;
  };
  // The table changes one thing at a time: the last letter, the length, the scheme. The prefix
  // case would pass if the comparison stopped at the shorter text. The last row shows that
  // loopback has no privilege once a token is set.
  const Case cases[] = {
      {"right token", "Bearer s3cret-scrape-token", "192.0.2.7:5000", 200},
      {"right token, scheme in other case", "bearer s3cret-scrape-token", "192.0.2.7:5000", 200},
      {"wrong token", "Bearer s3cret-scrape-tokem", "192.0.2.7:5000", 401},
      {"token's prefix", "Bearer s3cret", "192.0.2.7:5000", 401},
      {"another scheme", "Basic s3cret-scrape-token", "192.0.2.7:5000", 401},
      {"no token", nullptr, "192.0.2.7:5000", 401},
      {"no token, from loopback", nullptr, "127.0.0.1:5000", 401},
  };
  for (const Case& c : cases) {
    http::Headers headers;
    if (c.authorization != nullptr) headers.Add("Authorization", c.authorization);
    const http::ResponseWriter w = ServeInProcess("GET", c.remote_addr, headers);
    EXPECT_EQ(w.status(), c.status) << c.name;
    if (c.status == 401) {
      EXPECT_EQ(w.body(), "Unauthorized\n") << c.name;
      // HTTP requires a 401 to name the scheme the caller should use.
      EXPECT_EQ(w.headers().GetOr("WWW-Authenticate"), "Bearer") << c.name;
    }
  }

  // Over a real socket, from loopback: refused without the token, served with it.
  EXPECT_EQ(Scrape().status, 401);
  http::Headers bearer;
  bearer.Add("Authorization", "Bearer s3cret-scrape-token");
  EXPECT_EQ(Scrape(bearer).status, 200);

  // The setting is read at each scrape: taken away, loopback callers are served again.
  SetSetting("METRICS_TOKEN", "");
  EXPECT_EQ(Scrape().status, 200);
}

}  // namespace
}  // namespace tovarel
