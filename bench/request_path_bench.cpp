// The in-process cost of the pieces every signed-in request goes through: the session lookup
// (shared by all worker threads), the router with its path checks, the session guard, and a full
// page render (both template files looked at on every request), and the store's share of a
// sign-in among many signed-in sessions.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "auth/session_store.hpp"
#include "base/clock.hpp"
#include "controllers/home_controller.hpp"
#include "controllers/render.hpp"
#include "http/router.hpp"
#include "middleware/auth.hpp"

namespace {

using tovarel::Session;
using tovarel::SessionStore;

std::shared_ptr<SessionStore> FilledStore(int sessions, std::vector<std::string>& ids) {
  auto clock = std::make_shared<tovarel::SteadyClock>();
  std::shared_ptr<SessionStore> store = std::make_shared<tovarel::MemorySessionStore>(clock);
  for (int i = 0; i < sessions; ++i) {
    ids.push_back(tovarel::randomID());
    (void)store->Set(ids.back(), Session{.UserId = "9b2f5a0e-0c1d-4e55-8a3b-2f1e4d6c7b80",
                                         .Username = "user" + std::to_string(i) + "@example.com",
                                         .Role = "User",
                                         .Expires = clock->Now() + tovarel::SessionDuration,
                                         .GroupId = {}});
  }
  return store;
}

// Lookups of live sessions in a table of 10,000, from one or more threads at once.
void BM_SessionGet(benchmark::State& state) {
  static std::vector<std::string> ids;
  static std::shared_ptr<SessionStore> store;
  if (state.thread_index() == 0 && !store) store = FilledStore(10'000, ids);
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 7919;
  for (auto _ : state) {
    auto found = store->Get(ids[i++ % ids.size()]);
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SessionGet)->Threads(1)->Threads(2)->UseRealTime();

// A guarded customer home page, from the router to the rendered page.
void BM_GuardedHomePage(benchmark::State& state) {
  std::vector<std::string> ids;
  auto store = FilledStore(1'000, ids);
  auto renderer =
      std::make_shared<const tovarel::Renderer>("", std::string(TOVAREL_SOURCE_DIR) + "/app/views");
  auto home = tovarel::NewHomeController(renderer);
  tovarel::http::Router router;
  router.Handle("/customer/home",
                tovarel::Auth(store, "")([&home](auto& w, auto& r) { home->Index(w, r); }));
  const std::string cookie = "session_id=" + ids[0];
  for (auto _ : state) {
    auto request = tovarel::http::MakeRequest("GET", "/customer/home");
    request.headers.Add("Cookie", cookie);
    tovarel::http::ResponseWriter w;
    const bool answered_inline = router.ServeHTTP(w, request).IsDone();
    if (!answered_inline || w.status() != 200) state.SkipWithError("the page was not rendered");
    benchmark::DoNotOptimize(w.body().data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GuardedHomePage);

// A sign-in's work in the store beside a table of live sessions: the device count with its sweep
// of the expired ones and the new session, then the session's end, so that the table keeps its
// size. Each takes the store's lock exclusively, so its length holds up every other request.
void BM_SignInAmongSessions(benchmark::State& state) {
  std::vector<std::string> ids;
  auto store = FilledStore(static_cast<int>(state.range(0)), ids);
  const Session session{.UserId = "0c8e0c1e-7d7a-4d0e-9a57-1a2b3c4d5e6f",
                        .Username = "newcomer@example.com",
                        .Role = "User",
                        .Expires = store->clock().Now() + tovarel::SessionDuration,
                        .GroupId = {}};
  const std::string id = tovarel::randomID();
  for (auto _ : state) {
    auto stored = store->SetWithinLimit(id, session, 3);
    if (!stored || !*stored) state.SkipWithError("the session was not stored");
    (void)store->Delete(id);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignInAmongSessions)->Arg(1'000)->Arg(18'000);

}  // namespace

BENCHMARK_MAIN();
