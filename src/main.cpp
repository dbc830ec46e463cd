// tovarel: serves the application (default), or runs one of its maintenance commands.
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "base/logger.hpp"
#include "cli/create_user.hpp"
#include "cli/password_input.hpp"
#include "cli/server_settings.hpp"
#include "cli/stop_signals.hpp"
#include "cli/usage.hpp"
#include "config/config.hpp"
#include "database/db_connect.hpp"
#include "http/server/server.hpp"

namespace {

int Serve(const tovarel::AppOptions& options) {
  // Made before any thread starts, so that the signals reach its watcher only. A signal that comes
  // before the server runs ends the start once the server is built.
  std::atomic<bool> stop_asked{false};
  std::atomic<tovarel::App*> serving{nullptr};
  tovarel::StopSignals signals([&](const char* name) {
    tovarel::Log("Stopping on", std::string(name) + ": finishing the requests in flight within",
                 options.shutdown_grace.count(), "s");
    stop_asked = true;
    if (tovarel::App* app = serving.load()) app->Drain();
  });
  const std::size_t files = tovarel::http::RaiseOpenFileLimit();
  const auto caps = tovarel::http::ConnectionCapsFor(options.server);
  tovarel::Log("Open file limit:", files, "(at most", caps.http, "HTTP connections and",
               caps.websockets, "WebSockets)");
  auto app = tovarel::App::New(options);
  if (!app) return 1;  // App::New has logged why
  if (auto error = (*app)->Listen()) {
    tovarel::Log("Error listening on", options.listen_addr + ":", error.message());
    return 1;
  }
  auto error = (*app)->Start();
  if (!error) {
    serving = app->get();
    if (stop_asked) (*app)->Drain();  // asked for while the server was being built
    std::cout << "Tovarel is serving on "
              << tovarel::DescribeListenAddress(options.listen_addr, (*app)->port()) << std::endl;
    error = (*app)->Run();
  }
  signals.Stop();  // no signal handler may reach the App once it goes
  if (error) {
    tovarel::Log("Error serving on", options.listen_addr + ":", error.message());
    return 1;
  }
  if (!(*app)->drained_in_time()) {
    // Work still running on a lane (an e-mail to a slow relay) is not waited for: the time is up.
    std::cout.flush();
    std::_Exit(0);
  }
  tovarel::Log("Stopped");
  return 0;
}

int CreateUser(const std::vector<std::string>& args, const tovarel::AppOptions& options) {
  auto db = tovarel::GetDB(options.database);
  if (!db) return 1;  // the reason is already logged
  const auto read_password = [] { return tovarel::ReadPasswordFromStdin(std::cerr); };
  return tovarel::RunCreateUser(args, *db, read_password, std::cout, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::string command = args.empty() ? "serve" : args.front();

  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << tovarel::UsageText();
    return 0;
  }

  tovarel::Settings settings;
  (void)settings.LoadEnvFile();  // a missing .env leaves every start-up setting at its default
  auto options = tovarel::AppOptionsFromSettings(settings, TOVAREL_BASE_PATH);
  if (!options) {
    std::cerr << "tovarel: " << options.error().message() << "\n";
    return 2;
  }

  if (command == "serve") return Serve(*options);
  if (command == "create-user") return CreateUser({args.begin() + 1, args.end()}, *options);
  std::cerr << "tovarel: unknown command \"" << command << "\"\n\n" << tovarel::UsageText();
  return 2;
}
