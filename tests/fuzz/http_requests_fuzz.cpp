// Raw bytes as one client's connection to the running App: pipelined requests with bodies, any
// framing, any target, with or without the seeds' signed-in session. The server answers only in
// HTTP, never stops accepting connections, and ends every connection whose client has stopped
// writing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_app.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& fuzz = tovarel::fuzz::TheApp();
  tovarel::fuzz::Connection connection(fuzz.port);
  connection.Write(std::string_view(reinterpret_cast<const char*>(data), size));
  connection.EndWriting();
  std::string reply;
  // A request cut short by the end of the input is given up as soon as the end is read; the limit
  // is only for a server that would wait for bytes that can never come.
  if (!connection.ReadToEnd(reply, std::chrono::seconds(20))) std::abort();
  if (!reply.empty() && reply.rfind("HTTP/1.1 ", 0) != 0 && reply.rfind("HTTP/1.0 ", 0) != 0) {
    std::abort();
  }
  return 0;
}
