// The built executable as a child process: start-up failures, serving, and its commands.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/uuid.hpp"
#include "database/db_connect.hpp"
#include "repositories/pay_history_db.hpp"
#include "support/app_fixture.hpp"
#include "support/browser.hpp"
#include "support/child_process.hpp"
#include "support/http_client.hpp"
#include "support/redis_server.hpp"
#include "support/temp_dir.hpp"
#include "support/websocket_client.hpp"

namespace tovarel {
namespace {

namespace fs = std::filesystem;
using test::ChildOptions;
using test::ChildProcess;
using test::ExitStatus;
using test::ReadFile;

// Generous bounds: the sanitizer build starts slowly; a hang still ends as a failure.
constexpr std::chrono::seconds kExitLimit{60};
constexpr std::chrono::seconds kStartLimit{60};
constexpr const char* kServingLine = "Tovarel is serving on ";
constexpr const char* kConnectedLine = "✅ SQLite connected: ";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

struct Outcome {
  ExitStatus status;
  std::string out;
  std::string err;
};

// A working directory like a deployment's: the views and static files beside the program's
// working directory (the SQLite schema is built into the program), the database file inside it,
// settings only in the environment. The server listens on a port the system picks.
class ExecutableTest : public ::testing::Test {
 protected:
  ExecutableTest() {
    fs::create_directory_symlink(test::SourcePath("app"), dir_.path() / "app");
    fs::create_directory_symlink(test::SourcePath("public"), dir_.path() / "public");
  }

  fs::path DatabaseFile() const { return dir_.path() / "data" / "tovarel.db"; }

  // The child's whole environment: the settings it needs, plus the sanitizer options of this
  // process so that the child reports the same way.
  std::vector<std::string> Environment(const std::vector<std::string>& overrides = {}) const {
    std::vector<std::string> env = {
        "AES_KEY=" + std::string(test::kTestAesKey),
        "DB_PATH=" + DatabaseFile().string(),
        "LISTEN_ADDR=127.0.0.1:0",
    };
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    for (const auto& item : overrides) {
      const std::string name = item.substr(0, item.find('=') + 1);
      std::erase_if(env, [&](const std::string& set) { return set.rfind(name, 0) == 0; });
      env.push_back(item);
    }
    return env;
  }

  ChildOptions Options(std::vector<std::string> args, std::vector<std::string> env) {
    const std::string run = std::to_string(++runs_);
    return ChildOptions{.program = TOVAREL_BINARY,
                        .args = std::move(args),
                        .env = std::move(env),
                        .working_dir = dir_.path(),
                        .stdout_file = dir_.path() / ("stdout-" + run + ".txt"),
                        .stderr_file = dir_.path() / ("stderr-" + run + ".txt")};
  }

  Outcome Run(std::vector<std::string> args, const std::vector<std::string>& overrides = {}) {
    const ChildOptions options = Options(std::move(args), Environment(overrides));
    const ExitStatus status = test::RunToExit(options, kExitLimit);
    return Outcome{status, ReadFile(options.stdout_file), ReadFile(options.stderr_file)};
  }

  // Starts the server and waits for the line that names its port; 0 when it does not serve.
  unsigned short StartServing(ChildProcess& child, const ChildOptions& options) {
    if (!test::WaitForFileText(options.stdout_file, kServingLine, child, kStartLimit)) return 0;
    const std::string out = ReadFile(options.stdout_file);
    const auto prefix = std::string(kServingLine) + "http://127.0.0.1:";
    const auto at = out.find(prefix);
    if (at == std::string::npos) return 0;
    return static_cast<unsigned short>(std::stoi(out.substr(at + prefix.size())));
  }

  // Stores an account with create-user; its id.
  Uuid CreateAccount(const std::string& email, const std::string& password) {
    const Outcome created =
        Run({"create-user", "--email=" + email, "--password=" + password, "--role=User"});
    EXPECT_EQ(created.status.code, 0) << created.err;
    std::string id = created.out;
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
    return Uuid::Parse(id).value_or(Uuid());
  }

  test::TempDir dir_;
  int runs_ = 0;
};

// What a signed-in page's script sends: the session and CSRF cookies, and the token again in its
// header.
http::Headers SignedInScript(test::Browser& browser) {
  http::Headers headers;
  headers.Set("Cookie", "session_id=" + browser.cookie("session_id").value_or("") +
                            "; csrf_token=" + browser.cookie("csrf_token").value_or(""));
  headers.Set("X-Requested-With", "XMLHttpRequest");
  headers.Set("X-CSRF-Token", browser.cookie("csrf_token").value_or(""));
  return headers;
}

TEST_F(ExecutableTest, ADatabaseThatCannotBeOpenedEndsStartUpWithStatusOne) {
  const fs::path a_directory = dir_.path() / "a-directory";
  fs::create_directory(a_directory);
  const fs::path garbage = dir_.path() / "garbage.db";
  test::WriteFile(garbage, std::string(4096, '\x5a') + "this is not a database file");

  for (const fs::path& db_path : {a_directory, garbage}) {
    const Outcome outcome = Run({}, {"DB_PATH=" + db_path.string()});
    EXPECT_TRUE(outcome.status.exited) << db_path << " signal " << outcome.status.code;
    EXPECT_EQ(outcome.status.code, 1) << db_path << "\n" << outcome.err;
    EXPECT_TRUE(Contains(outcome.err, "Error ping:") ||
                Contains(outcome.err, "Error open connection:"))
        << db_path << "\n"
        << outcome.err;
    EXPECT_FALSE(Contains(outcome.err, kConnectedLine)) << outcome.err;
    EXPECT_FALSE(Contains(outcome.out, kServingLine)) << outcome.out;
  }
  EXPECT_EQ(ReadFile(garbage).substr(4096), "this is not a database file");
}

TEST_F(ExecutableTest, AListenAddressInUseEndsStartUpWithStatusOneAndNamesTheAddress) {
  const test::BusyLocalPort busy;
  const std::string address = "127.0.0.1:" + std::to_string(busy.port());
  const Outcome outcome = Run({"serve"}, {"LISTEN_ADDR=" + address});
  EXPECT_TRUE(outcome.status.exited);
  EXPECT_EQ(outcome.status.code, 1) << outcome.err;
  EXPECT_EQ(Occurrences(outcome.err, kConnectedLine), 1u) << outcome.err;
  EXPECT_TRUE(Contains(outcome.err, address)) << outcome.err;
  EXPECT_FALSE(Contains(outcome.out, kServingLine)) << outcome.out;
}

TEST_F(ExecutableTest, StateInRedisRefusesToStartWithoutAUsableRedisAndNeverLogsItsPassword) {
  const std::string nobody = "127.0.0.1:" + std::to_string(test::FreeLocalPort());
  struct Case {
    std::vector<std::string> env;
    int code;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"STATE_BACKEND=redis"}, 2, "STATE_BACKEND=redis needs REDIS_URL"},
      {{"STATE_BACKEND=redis", "REDIS_URL=http://cache:6379/0"}, 2, "REDIS_URL must look like"},
      {{"STATE_BACKEND=redis", "REDIS_URL=redis://:hunter2@" + nobody + "/0"},
       1,
       "Redis cannot be used: cannot reach Redis at redis://:***@" + nobody + "/0"},
      {{"STATE_BACKEND=disk"}, 2, "STATE_BACKEND must be memory or redis"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    const Outcome outcome = Run({"serve"}, c.env);
    EXPECT_TRUE(outcome.status.exited);
    EXPECT_EQ(outcome.status.code, c.code) << outcome.err;
    EXPECT_TRUE(Contains(outcome.err, c.says)) << outcome.err;
    EXPECT_FALSE(Contains(outcome.err + outcome.out, "hunter2"));
    EXPECT_FALSE(Contains(outcome.out, kServingLine)) << outcome.out;
  }

  // With Redis there, the same settings serve, and the log names Redis without its password.
  test::RedisTestServer redis("hunter2");
  ChildOptions options =
      Options({"serve"}, Environment({"STATE_BACKEND=redis", "REDIS_URL=" + redis.url()}));
  ChildProcess child(options);
  ASSERT_NE(StartServing(child, options), 0) << ReadFile(options.stderr_file);
  const std::string err = ReadFile(options.stderr_file);
  EXPECT_TRUE(Contains(err, "kept in Redis at redis://:***@127.0.0.1:")) << err;
  EXPECT_FALSE(Contains(err, "hunter2")) << err;
}

TEST_F(ExecutableTest, ServesOnTheConfiguredAddressOnceTheDatabaseAnswers) {
  const ChildOptions options = Options({}, Environment());
  ChildProcess child(options);
  const unsigned short port = StartServing(child, options);
  ASSERT_NE(port, 0) << "stdout:\n"
                     << ReadFile(options.stdout_file) << "\nstderr:\n"
                     << ReadFile(options.stderr_file);
  EXPECT_TRUE(
      Contains(ReadFile(options.stdout_file), "http://127.0.0.1:" + std::to_string(port) + "/"));

  test::HttpClient client(port);
  const test::Response landing = client.Get("/");
  EXPECT_EQ(landing.status, 303);
  EXPECT_EQ(landing.headers.GetOr("Location"), "/auth/login");
  // Views and static files are found relative to the working directory.
  EXPECT_EQ(client.Get("/auth/login").status, 200);
  EXPECT_EQ(client.Get("/static/css/site.css").status, 200);
  EXPECT_EQ(client.Get("/oops/error").status, 200);

  EXPECT_TRUE(child.Running());
  EXPECT_EQ(Occurrences(ReadFile(options.stderr_file), kConnectedLine + DatabaseFile().string()),
            1u)
      << ReadFile(options.stderr_file);
  EXPECT_FALSE(Contains(ReadFile(options.stderr_file), "SQL Server"));
  EXPECT_TRUE(fs::is_regular_file(DatabaseFile()));
  child.Kill();
  EXPECT_FALSE(test::AcceptsConnections(port));
}

TEST_F(ExecutableTest, CreateUserMakesAnAccountThatCanSignInAndRefusesADuplicate) {
  const std::string password = "S3cret pass phrase!";
  const Outcome created =
      Run({"create-user", "--email", "ada@example.com", "--password", password, "--role", "User"});
  ASSERT_TRUE(created.status.exited);
  ASSERT_EQ(created.status.code, 0) << created.err;
  std::string id = created.out;
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  const auto parsed = Uuid::Parse(id);
  ASSERT_TRUE(parsed) << created.out;
  EXPECT_EQ(parsed->ToString(), id);

  const Outcome duplicate =
      Run({"create-user", "--email=ADA@example.com", "--password=Other one 1!", "--role=Admin"});
  EXPECT_TRUE(duplicate.status.exited);
  EXPECT_NE(duplicate.status.code, 0);
  EXPECT_TRUE(Contains(duplicate.err, "already exists")) << duplicate.err;
  EXPECT_TRUE(duplicate.out.empty()) << duplicate.out;

  for (const Outcome* outcome : {&created, &duplicate}) {
    EXPECT_FALSE(Contains(outcome->out + outcome->err, password));
    EXPECT_FALSE(Contains(outcome->out + outcome->err, "Other one 1!"));
    EXPECT_FALSE(Contains(outcome->out + outcome->err, "$2b$"));
  }

  // The served program signs the new account in.
  const ChildOptions options = Options({"serve"}, Environment());
  ChildProcess server(options);
  const unsigned short port = StartServing(server, options);
  ASSERT_NE(port, 0) << ReadFile(options.stderr_file);
  test::Browser browser(port);
  const test::Response signed_in = browser.SignIn("/auth/login", "ada@example.com", password);
  EXPECT_EQ(signed_in.status, 303) << signed_in.body;
  EXPECT_EQ(signed_in.headers.GetOr("Location"), "/customer/home");
  EXPECT_EQ(browser.Get("/customer/home").status, 200);
}

// A confirmation that was answered 200 is in the database file: killing the process right after
// the answer loses nothing, and the next process lists it.
// Callers confirming payments one after another, each on its own connection, until the server no
// longer takes them; a reply other than 200, or a failed connection before Stopping, fails the
// test. Keeps the mobile numbers of the confirmations answered 200.
class ConfirmationBurst {
 public:
  ConfirmationBurst(unsigned short port, const http::Headers& script, int callers = 4) {
    for (int caller = 0; caller < callers; ++caller) {
      callers_.emplace_back([this, port, script, caller] {
        test::HttpClient client(port);
        client.set_timeout(std::chrono::seconds(20));
        for (int n = 0; n < 100'000; ++n) {
          const std::string mobile = "07" + std::to_string(caller) + "-" + std::to_string(n);
          try {
            const test::Response reply =
                client.Send("POST", "/admin/confirm-payment", script,
                            R"({"amount2dp":1.5,"mobile":")" + mobile + R"("})");
            if (reply.status != 200) {
              ADD_FAILURE() << reply.status << " " << reply.body;
              return;
            }
            std::lock_guard lock(mu_);
            answered_.insert(mobile);
          } catch (const std::exception& e) {
            if (!stopping_) ADD_FAILURE() << e.what();
            ++ended_by_stop_;
            return;  // the server closed the connection and accepts no new one
          }
        }
      });
    }
  }
  ~ConfirmationBurst() { Join(); }

  // Waits, for 20 s at the most, until count confirmations have been answered.
  void WaitForAnswers(std::size_t count) {
    for (int i = 0; i < 4000 && answered().size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // The server is being stopped: a connection that fails from now on is expected to.
  void Stopping() { stopping_ = true; }
  void Join() {
    for (auto& caller : callers_) {
      if (caller.joinable()) caller.join();
    }
  }
  std::set<std::string> answered() {
    std::lock_guard lock(mu_);
    return answered_;
  }
  int ended_by_stop() const { return ended_by_stop_; }

 private:
  std::mutex mu_;
  std::set<std::string> answered_;
  std::atomic<bool> stopping_ = false;
  std::atomic<int> ended_by_stop_ = 0;
  std::vector<std::thread> callers_;
};

TEST_F(ExecutableTest, AnAnsweredConfirmationSurvivesTheProcessBeingKilled) {
  const std::string password = "S3cret pass phrase!";
  ASSERT_EQ(Run({"create-user", "--email=ada@example.com", "--password=" + password, "--role=User"})
                .status.code,
            0);
  // Each start listens on a port of its own; port is the current one.
  unsigned short port = 0;
  const auto serve = [&](const char* label) {
    const ChildOptions options = Options({"serve"}, Environment());
    auto server = std::make_unique<ChildProcess>(options);
    port = StartServing(*server, options);
    EXPECT_NE(port, 0) << label << "\n" << ReadFile(options.stderr_file);
    return server;
  };
  // Signs in and opens the home page, which sets the CSRF cookie that the page's script sends.
  const auto open_home = [&](test::Browser& browser) {
    EXPECT_EQ(browser.SignIn("/auth/login", "ada@example.com", password).status, 303);
    EXPECT_EQ(browser.Get("/customer/home").status, 200);
    http::Headers headers;
    headers.Set("X-Requested-With", "XMLHttpRequest");
    headers.Set("X-CSRF-Token", browser.cookie("csrf_token").value_or(""));
    return headers;
  };

  auto first = serve("first start");
  {
    test::Browser browser(port);
    const http::Headers script = open_home(browser);
    const test::Response saved = browser.Send(
        "POST", "/admin/confirm-payment", R"({"amount2dp":12.5,"mobile":"0712345678"})", script);
    ASSERT_EQ(saved.status, 200) << saved.body;
    first->Kill();  // SIGKILL straight after the answer: no orderly stop of any kind
  }
  ASSERT_FALSE(first->Running());

  auto second = serve("second start");
  test::Browser browser(port);
  const http::Headers script = open_home(browser);
  const test::Response listed = browser.Send("GET", "/admin/get-pay-histories", {}, script);
  EXPECT_EQ(listed.status, 200);
  EXPECT_TRUE(Contains(listed.body, R"("amount":12.5,"payer_mobile":"0712345678")")) << listed.body;
}

// SIGKILL in the middle of a burst of confirmations from several clients: on restart the file
// passes SQLite's integrity check and every confirmation that was answered 200 is listed.
TEST_F(ExecutableTest, EveryAnsweredConfirmationOfABurstSurvivesSigkill) {
  const std::string password = "S3cret pass phrase!";
  CreateAccount("ada@example.com", password);
  const auto serve = [&](unsigned short& port) {
    const ChildOptions options = Options({"serve"}, Environment());
    auto server = std::make_unique<ChildProcess>(options);
    port = StartServing(*server, options);
    EXPECT_NE(port, 0) << ReadFile(options.stderr_file);
    return server;
  };
  unsigned short port = 0;
  auto first = serve(port);
  ASSERT_NE(port, 0);
  test::Browser browser(port);
  ASSERT_EQ(browser.SignIn("/auth/login", "ada@example.com", password).status, 303);
  ASSERT_EQ(browser.Get("/customer/home").status, 200);
  const http::Headers script = SignedInScript(browser);

  ConfirmationBurst burst(port, script);
  burst.WaitForAnswers(50);
  burst.Stopping();
  first->Kill();
  burst.Join();
  const std::set<std::string> answered = burst.answered();
  ASSERT_GE(answered.size(), 50u);

  auto second = serve(port);
  ASSERT_NE(port, 0);
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open_v2(DatabaseFile().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
  std::string integrity;
  ASSERT_EQ(sqlite3_exec(
                db.get(), "PRAGMA integrity_check",
                [](void* out, int, char** values, char**) {
                  *static_cast<std::string*>(out) += values[0] != nullptr ? values[0] : "NULL";
                  return 0;
                },
                &integrity, nullptr),
            SQLITE_OK);
  EXPECT_EQ(integrity, "ok");

  test::Browser again(port);
  ASSERT_EQ(again.SignIn("/auth/login", "ada@example.com", password).status, 303);
  ASSERT_EQ(again.Get("/customer/home").status, 200);
  const test::Response listed =
      again.Send("GET", "/admin/get-pay-histories", {}, SignedInScript(again));
  ASSERT_EQ(listed.status, 200);
  std::set<std::string> stored;
  const boost::json::value rows = boost::json::parse(listed.body);
  for (const auto& row : rows.as_array()) {
    stored.emplace(row.at("payer_mobile").as_string());
  }
  for (const auto& mobile : answered) EXPECT_TRUE(stored.count(mobile)) << mobile;
}

// SIGTERM in the middle of a burst of confirmations: every one answered 200 is in the database
// file, every open page is told "going away" (1001), and the process exits 0 within
// SHUTDOWN_SECONDS. After the signal nothing new is accepted.
TEST_F(ExecutableTest, SigtermFinishesTheRequestsInFlightClosesPagesWithGoingAwayAndExitsZero) {
  const std::string password = "S3cret pass phrase!";
  const Uuid ada = CreateAccount("ada@example.com", password);
  CreateAccount("bob@example.com", password);
  constexpr std::chrono::seconds kGrace{10};
  const ChildOptions options = Options({"serve"}, Environment({"SHUTDOWN_SECONDS=10"}));
  ChildProcess server(options);
  const unsigned short port = StartServing(server, options);
  ASSERT_NE(port, 0) << ReadFile(options.stderr_file);

  // Two signed-in pages, each known to be registered once an announcement reaches it.
  std::vector<http::Headers> scripts;
  std::vector<std::unique_ptr<test::WebSocketClient>> pages;
  for (const char* email : {"ada@example.com", "bob@example.com"}) {
    test::Browser browser(port);
    ASSERT_EQ(browser.SignIn("/auth/login", email, password).status, 303);
    ASSERT_EQ(browser.Get("/customer/home").status, 200);
    scripts.push_back(SignedInScript(browser));
    http::Headers cookie;
    cookie.Set("Cookie", "session_id=" + browser.cookie("session_id").value_or(""));
    pages.push_back(std::make_unique<test::WebSocketClient>(port, "/ws", cookie));
    ASSERT_TRUE(pages.back()->open());
  }
  test::HttpClient announcer(port);
  for (auto& page : pages) {
    bool reached = false;
    for (int i = 0; i < 100 && !reached; ++i) {
      ASSERT_EQ(announcer.Send("POST", "/ws-notify", {}, R"({"Type":"probe"})").status, 200);
      reached = page->Read(std::chrono::milliseconds(100)).has_value();
    }
    ASSERT_TRUE(reached);
  }
  announcer.Close();

  // Four callers confirm payments until the server no longer takes them; the signal comes once a
  // few dozen have been answered.
  ConfirmationBurst burst(port, scripts[0]);
  burst.WaitForAnswers(40);
  burst.Stopping();
  const auto signalled_at = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(server.pid(), SIGTERM), 0);

  // The pages answer the server's close, as a browser does.
  for (auto& page : pages) {
    int code = 0;
    EXPECT_TRUE(page->WaitForEnd(kGrace, &code));
    EXPECT_EQ(code, 1001);
  }
  const auto status = server.WaitForExit(kGrace + std::chrono::seconds(5));
  const auto took = std::chrono::steady_clock::now() - signalled_at;
  burst.Join();
  ASSERT_TRUE(status) << "still running after the grace\n" << ReadFile(options.stderr_file);
  EXPECT_TRUE(status->exited) << "signal " << status->code;
  EXPECT_EQ(status->code, 0) << ReadFile(options.stderr_file);
  EXPECT_LT(took, kGrace);
  EXPECT_EQ(burst.ended_by_stop(), 4);
  EXPECT_FALSE(test::AcceptsConnections(port));
  EXPECT_TRUE(Contains(ReadFile(options.stderr_file), "Stopping on SIGTERM"));
  EXPECT_FALSE(Contains(ReadFile(options.stderr_file), "the time to stop ran out"));

  // Every answered confirmation is in the file.
  DatabaseOptions database;
  database.path = DatabaseFile().string();
  auto db = GetDB(database);
  ASSERT_TRUE(db);
  const auto rows = NewPayHistoryDBRepo(*db)->GetPayHistories(ada);
  ASSERT_TRUE(rows);
  std::set<std::string> stored;
  for (const auto& row : *rows) stored.insert(row.PayerMobile);
  const std::set<std::string> answered = burst.answered();
  EXPECT_GE(answered.size(), 40u);
  for (const auto& mobile : answered) EXPECT_TRUE(stored.count(mobile)) << mobile;
}

// A connection that holds the stop (a request that never finishes arriving): the process ends
// once SHUTDOWN_SECONDS have passed, with status 0; a second signal ends it at once, as the
// signal does.
TEST_F(ExecutableTest, TheStopEndsAtItsTimeOrAtOnceOnASecondSignal) {
  struct Case {
    const char* name;
    const char* grace;
    bool second_signal;
  };
  for (const Case& c : {Case{"time runs out", "1", false}, Case{"second signal", "60", true}}) {
    SCOPED_TRACE(c.name);
    const ChildOptions options =
        Options({"serve"}, Environment({std::string("SHUTDOWN_SECONDS=") + c.grace}));
    ChildProcess server(options);
    const unsigned short port = StartServing(server, options);
    ASSERT_NE(port, 0) << ReadFile(options.stderr_file);
    test::HttpClient half(port);
    half.WriteRaw("POST /admin/confirm-payment HTTP/1.1\r\nHo");
    test::HttpClient served(port);
    ASSERT_EQ(served.Get("/auth/login").status, 200);  // the half request has been accepted

    ASSERT_EQ(::kill(server.pid(), SIGTERM), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (c.second_signal) {
      ASSERT_TRUE(server.Running()) << "the half request holds the stop";
      ASSERT_EQ(::kill(server.pid(), SIGTERM), 0);
      const auto status = server.WaitForExit(std::chrono::seconds(5));
      ASSERT_TRUE(status);
      EXPECT_FALSE(status->exited);
      EXPECT_EQ(status->code, SIGTERM);
      EXPECT_TRUE(Contains(ReadFile(options.stderr_file), "Stopping at once on a second SIGTERM"));
    } else {
      const auto status = server.WaitForExit(std::chrono::seconds(5));
      ASSERT_TRUE(status);
      EXPECT_TRUE(status->exited);
      EXPECT_EQ(status->code, 0);
      EXPECT_TRUE(Contains(ReadFile(options.stderr_file), "the time to stop ran out"))
          << ReadFile(options.stderr_file);
    }
    EXPECT_TRUE(half.WaitForClose());
  }
}

TEST_F(ExecutableTest, CommandLineAnswersHelpAndRefusesWhatItCannotUse) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    int code;
    bool on_stdout;
    std::vector<std::string> needles;
  };
  const std::vector<Case> cases = {
      {{"--help"}, {}, 0, true, {"create-user", "DB_DRIVER", "LISTEN_ADDR"}},
      {{"serve"}, {"DB_DRIVER=bogus"}, 2, false, {"DB_DRIVER", "\"bogus\""}},
      {{"create-user", "--email", "a@example.com"}, {"DB_DRIVER=bogus"}, 2, false, {"bogus"}},
      {{"frobnicate"}, {}, 2, false, {"unknown command \"frobnicate\"", "create-user"}},
  };
  for (const auto& c : cases) {
    const Outcome outcome = Run(c.args, c.env);
    const std::string& text = c.on_stdout ? outcome.out : outcome.err;
    EXPECT_TRUE(outcome.status.exited) << c.args.front();
    EXPECT_EQ(outcome.status.code, c.code) << c.args.front() << "\n" << outcome.err;
    for (const auto& needle : c.needles) {
      EXPECT_TRUE(Contains(text, needle)) << c.args.front() << ": " << needle << " in\n" << text;
    }
    EXPECT_FALSE(Contains(outcome.out, kServingLine));
  }
  EXPECT_FALSE(fs::exists(DatabaseFile())) << "no command above may touch the database";
}

}  // namespace
}  // namespace tovarel
