// A 4 KiB static file from request to the reply ready for the wire, in process: the handler's
// own cost, without the sockets.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "http/server/message_conversion.hpp"
#include "http/static/static_files.hpp"

namespace {

namespace fs = std::filesystem;

// A temporary directory holding one 4 KiB text file, removed afterwards.
class PublicDirectory {
 public:
  PublicDirectory() {
    std::random_device seed;
    path_ = fs::temp_directory_path() / ("static-file-bench-" + std::to_string(seed()));
    fs::create_directories(path_);
    std::ofstream(path_ / "bench-4k.txt", std::ios::binary) << std::string(4096, 'x');
  }
  ~PublicDirectory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  PublicDirectory(const PublicDirectory&) = delete;
  PublicDirectory& operator=(const PublicDirectory&) = delete;

  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void BM_StaticFile(benchmark::State& state) {
  const PublicDirectory directory;
  const tovarel::http::Handler serve = tovarel::http::StaticFiles(directory.path(), "/static/");
  for (auto _ : state) {
    auto request = tovarel::http::MakeRequest("GET", "/static/bench-4k.txt");
    request.headers.Add("Host", "bench");
    tovarel::http::ResponseWriter w;
    tovarel::http::ServeInPlace(serve, w, request);
    if (w.status() != 200) state.SkipWithError("the file was not served");
    auto reply = tovarel::http::ToWireReply(std::move(w), {}, std::chrono::system_clock::now());
    benchmark::DoNotOptimize(reply.body.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StaticFile);

}  // namespace

BENCHMARK_MAIN();
