// The in-process cost of the pieces every signed-in request goes through: the session lookup
// (shared by all worker threads), the router with its path checks, the session guard, and a full
// page render (templates are read from disk on every request).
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

}  // namespace

BENCHMARK_MAIN();
