// Round trips through the HTTP server over a real loopback connection: the cost of reading,
// handing a request to a worker, and writing its reply.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <string>

#include "http/server/server.hpp"

namespace {

namespace asio = boost::asio;
namespace beast_http = boost::beast::http;
using tovarel::http::Request;
using tovarel::http::ResponseWriter;

tovarel::http::ServerOptions BenchOptions() {
  tovarel::http::ServerOptions options;
  options.listen_addr = "127.0.0.1:0";
  options.io_threads = 1;
  options.blocking.threads = 2;
  return options;
}

void Pong(ResponseWriter& w, Request&) { w.Write("pong"); }

// A running server answering "pong", and one kept-alive loopback connection to it.
struct PongConnection {
  tovarel::http::Server server{BenchOptions(), Pong};
  asio::io_context io;
  asio::ip::tcp::socket socket{io};

  bool Open() {
    if (server.Start()) return false;
    socket.connect({asio::ip::make_address("127.0.0.1"), server.port()});
    socket.set_option(asio::ip::tcp::no_delay(true));
    return true;
  }
};

// One request, one reply, on a kept-alive connection.
void BM_KeepAliveRoundTrip(benchmark::State& state) {
  PongConnection connection;
  if (!connection.Open()) {
    state.SkipWithError("the server did not start");
    return;
  }
  auto& socket = connection.socket;
  beast_http::request<beast_http::empty_body> request{beast_http::verb::get, "/ping", 11};
  request.set(beast_http::field::host, "bench");
  boost::beast::flat_buffer buffer;
  for (auto _ : state) {
    beast_http::write(socket, request);
    beast_http::response<beast_http::string_body> response;
    beast_http::read(socket, buffer, response);
    benchmark::DoNotOptimize(response.body().data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeepAliveRoundTrip)->UseRealTime();

// A burst of pipelined requests written at once, then all replies read.
void BM_PipelinedBurst(benchmark::State& state) {
  PongConnection connection;
  if (!connection.Open()) {
    state.SkipWithError("the server did not start");
    return;
  }
  auto& socket = connection.socket;
  const auto burst = static_cast<int>(state.range(0));
  std::string requests;
  for (int i = 0; i < burst; ++i) requests += "GET /ping HTTP/1.1\r\nHost: bench\r\n\r\n";
  boost::beast::flat_buffer buffer;
  for (auto _ : state) {
    asio::write(socket, asio::buffer(requests));
    for (int i = 0; i < burst; ++i) {
      beast_http::response<beast_http::string_body> response;
      beast_http::read(socket, buffer, response);
      benchmark::DoNotOptimize(response.body().data());
    }
  }
  state.SetItemsProcessed(state.iterations() * burst);
}
BENCHMARK(BM_PipelinedBurst)->Arg(16)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
