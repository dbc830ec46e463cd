// Raw bytes as the frames of a page's WebSocket, once the App has upgraded the connection for the
// seeds' signed-in session. Whatever the client sends, the server sends only well-formed
// unmasked frames of the opcodes RFC 6455 defines, and ends the connection once the client has
// stopped writing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_app.hpp"

namespace {

// Aborts unless bytes are whole server frames, the last of which may be cut short by the close.
void CheckServerFrames(std::string_view bytes) {
  while (bytes.size() >= 2) {
    const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(bytes[at]); };
    const std::uint8_t opcode = byte(0) & 0x0f;
    if ((byte(0) & 0x70) != 0) std::abort();  // reserved bits
    if (opcode > 0x2 && (opcode < 0x8 || opcode > 0xa)) std::abort();
    if ((byte(1) & 0x80) != 0) std::abort();  // a server never masks
    std::uint64_t length = byte(1) & 0x7f;
    std::size_t header = 2;
    if (length == 126 || length == 127) {
      const std::size_t extra = length == 126 ? 2 : 8;
      if (bytes.size() < 2 + extra) return;
      length = 0;
      for (std::size_t i = 0; i < extra; ++i) length = (length << 8) | byte(2 + i);
      header += extra;
    }
    if (opcode >= 0x8 && (length > 125 || (byte(0) & 0x80) == 0)) std::abort();  // control frame
    if (opcode == 0x8 && length == 1) std::abort();  // a close payload starts with a code
    if (bytes.size() - header < length) return;
    bytes.remove_prefix(header + static_cast<std::size_t>(length));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& fuzz = tovarel::fuzz::TheApp();
  tovarel::fuzz::Connection connection(fuzz.port);
  connection.Write(
      "GET /ws HTTP/1.1\r\nHost: localhost\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
      "Cookie: session_id=" +
      std::string(tovarel::fuzz::kSessionId) + "\r\n\r\n");
  std::string reply;
  const auto header_read = [](const std::string& got) {
    return got.find("\r\n\r\n") != std::string::npos;
  };
  if (!connection.ReadUntil(reply, header_read, std::chrono::seconds(20))) std::abort();
  if (reply.rfind("HTTP/1.1 101 ", 0) != 0) std::abort();
  const std::size_t frames_at = reply.find("\r\n\r\n") + 4;

  connection.Write(std::string_view(reinterpret_cast<const char*>(data), size));
  connection.EndWriting();
  if (!connection.ReadToEnd(reply, std::chrono::seconds(20))) std::abort();
  CheckServerFrames(std::string_view(reply).substr(frames_at));
  return 0;
}
