#pragma once

// A stand-in for SQL Server on 127.0.0.1 that speaks just enough TDS 7.4 for FreeTDS to sign in
// and run statements: it answers the pre-login, accepts any login, and answers every statement
// with one row holding the integer 1 (or with an error); asked to describe a statement before it
// runs, it answers with no columns, as SQL Server does for a batch of several statements. Given a
// certificate it encrypts a connection whose client asks for it, as SQL Server does (TLS records
// carried in pre-login packets during the handshake, bare on the socket after it); without one it
// offers no encryption. It records what the driver asked for, and can drop its connections as a
// server restart does.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tovarel::testing_support {

class FakeSqlServer {
 public:
  enum class Mode {
    kAnswer,          // signs in and answers every statement
    kSilent,          // accepts connections and never says a word
    kDropAfterLogin,  // signs in, then closes the connection at its first statement
    kRefuse,  // signs in, then answers every statement with error 2627 (a duplicate key), but for
              // the catalog call by which SOCI checks that a connection is alive
  };

  // The server's certificate and key, PEM files.
  struct Certificate {
    std::string certificate_file;
    std::string key_file;
  };

  explicit FakeSqlServer(Mode mode = Mode::kAnswer,
                         std::optional<Certificate> certificate = std::nullopt)
      : mode_(mode) {
    if (certificate) {
      tls_.reset(SSL_CTX_new(TLS_server_method()));
      // TLS 1.2 without session tickets: the server's last handshake message is its Finished.
      SSL_CTX_set_max_proto_version(tls_.get(), TLS1_2_VERSION);
      SSL_CTX_set_options(tls_.get(), SSL_OP_NO_TICKET);
      SSL_CTX_use_certificate_chain_file(tls_.get(), certificate->certificate_file.c_str());
      SSL_CTX_use_PrivateKey_file(tls_.get(), certificate->key_file.c_str(), SSL_FILETYPE_PEM);
    }
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 16);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }

  ~FakeSqlServer() {
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    DropConnections();
    for (auto& worker : workers_) worker.join();
    close(listener_);
  }

  FakeSqlServer(const FakeSqlServer&) = delete;
  FakeSqlServer& operator=(const FakeSqlServer&) = delete;

  int port() const { return port_; }
  int logins() const { return logins_; }
  // Logins that arrived inside TLS.
  int encrypted_logins() const { return encrypted_logins_; }
  int statements() const { return statements_; }
  // SOCI's checks that a connection is alive (a catalog call), not counted as statements.
  int probes() const { return probes_; }

  // Statements the driver had the server prepare, and so describe, before running them
  // (the procedure sp_prepare).
  int prepares() const { return prepares_; }

  // The ENCRYPTION option of each pre-login received: 0 "off" (only the login is encrypted),
  // 1 "on" (everything is), 2 "not supported".
  std::vector<int> encryption_requests() {
    std::lock_guard lock(mu_);
    return encryption_requests_;
  }

  // Closes every open connection; the server itself keeps listening.
  void DropConnections() {
    std::lock_guard lock(mu_);
    for (int fd : connections_) shutdown(fd, SHUT_RDWR);
  }

 private:
  enum PacketType : std::uint8_t {
    kBatch = 0x01,
    kRpc = 0x03,
    kReply = 0x04,
    kAttention = 0x06,
    kLogin = 0x10,
    kPreLogin = 0x12,
  };
  enum Encryption : std::uint8_t { kOff = 0, kOn = 1, kNotSupported = 2 };

  struct FreeContext {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
  };
  struct FreeSsl {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
  };
  using Message = std::pair<std::uint8_t, std::vector<std::uint8_t>>;

  // One client's socket, read and written in the clear or, once the handshake is done, through
  // TLS.
  struct Link {
    int fd;
    std::unique_ptr<SSL, FreeSsl> tls;
    std::vector<std::uint8_t> plain;  // decrypted and not read yet

    bool ReadRaw(std::uint8_t* data, std::size_t size) const {
      while (size > 0) {
        const ssize_t got = read(fd, data, size);
        if (got <= 0) return false;
        data += got;
        size -= static_cast<std::size_t>(got);
      }
      return true;
    }

    bool Read(std::uint8_t* data, std::size_t size) {
      if (!tls) return ReadRaw(data, size);
      while (plain.size() < size) {
        std::uint8_t chunk[4096];
        const int got = SSL_read(tls.get(), chunk, sizeof chunk);
        if (got > 0) {
          plain.insert(plain.end(), chunk, chunk + got);
          continue;
        }
        if (SSL_get_error(tls.get(), got) != SSL_ERROR_WANT_READ) return false;
        const ssize_t raw = read(fd, chunk, sizeof chunk);
        if (raw <= 0) return false;
        BIO_write(SSL_get_rbio(tls.get()), chunk, static_cast<int>(raw));
      }
      std::copy_n(plain.begin(), size, data);
      plain.erase(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(size));
      return true;
    }

    void WriteRaw(const std::vector<std::uint8_t>& bytes) const {
      (void)!write(fd, bytes.data(), bytes.size());
    }

    // What TLS has produced and not sent yet.
    std::vector<std::uint8_t> TlsOutput() const {
      std::vector<std::uint8_t> out(
          static_cast<std::size_t>(BIO_ctrl_pending(SSL_get_wbio(tls.get()))));
      if (!out.empty()) BIO_read(SSL_get_wbio(tls.get()), out.data(), static_cast<int>(out.size()));
      return out;
    }

    void Write(const std::vector<std::uint8_t>& bytes) const {
      if (!tls) return WriteRaw(bytes);
      SSL_write(tls.get(), bytes.data(), static_cast<int>(bytes.size()));
      WriteRaw(TlsOutput());
    }

    // One message: the type of its packets and their joined payloads.
    std::optional<Message> ReadMessage() {
      std::vector<std::uint8_t> payload;
      for (;;) {
        std::uint8_t header[8];
        if (!Read(header, sizeof header)) return std::nullopt;
        const std::size_t length = (header[2] << 8) | header[3];
        if (length < sizeof header) return std::nullopt;
        const std::size_t start = payload.size();
        payload.resize(start + length - sizeof header);
        if (!Read(payload.data() + start, length - sizeof header)) return std::nullopt;
        if (header[1] & 0x01) return Message(header[0], std::move(payload));
      }
    }

    void Send(std::uint8_t type, const std::vector<std::uint8_t>& payload) const {
      std::vector<std::uint8_t> packet = {type, 0x01, 0, 0, 0, 0, 1, 0};
      packet.insert(packet.end(), payload.begin(), payload.end());
      packet[2] = static_cast<std::uint8_t>(packet.size() >> 8);
      packet[3] = static_cast<std::uint8_t>(packet.size());
      Write(packet);
    }

    // The TLS handshake, its records carried in pre-login packets both ways.
    bool Handshake(SSL_CTX* context) {
      tls.reset(SSL_new(context));
      SSL_set_bio(tls.get(), BIO_new(BIO_s_mem()), BIO_new(BIO_s_mem()));
      SSL_set_accept_state(tls.get());
      for (;;) {
        auto message = Link{fd, nullptr, {}}.ReadMessage();
        if (!message) return false;
        BIO_write(SSL_get_rbio(tls.get()), message->second.data(),
                  static_cast<int>(message->second.size()));
        const int done = SSL_do_handshake(tls.get());
        if (auto out = TlsOutput(); !out.empty()) Link{fd, nullptr, {}}.Send(kPreLogin, out);
        if (done == 1) return true;
        if (SSL_get_error(tls.get(), done) != SSL_ERROR_WANT_READ) return false;
      }
    }
  };

  void Accept() {
    for (;;) {
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0 || stopping_) {
        if (fd >= 0) close(fd);
        return;
      }
      std::lock_guard lock(mu_);
      connections_.push_back(fd);
      workers_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  static void Append(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }

  static void AppendDone(std::vector<std::uint8_t>& out, std::uint16_t status, std::uint64_t rows) {
    out.push_back(0xFD);
    Append(out, status, 2);
    Append(out, 0xC1, 2);  // the command: SELECT
    Append(out, rows, 8);
  }

  // The ENCRYPTION option of a pre-login payload (options: token, offset, length; 0xFF ends).
  static int EncryptionOption(const std::vector<std::uint8_t>& payload) {
    for (std::size_t i = 0; i + 5 <= payload.size() && payload[i] != 0xFF; i += 5) {
      const std::size_t offset = (payload[i + 1] << 8) | payload[i + 2];
      if (payload[i] == 0x01 && offset < payload.size()) return payload[offset];
    }
    return -1;
  }

  // The procedure an RPC request calls by its number (after the ALL_HEADERS block, 0xFFFF and
  // the number), or -1 when it calls one by name.
  static int ProcedureNumber(const std::vector<std::uint8_t>& payload) {
    if (payload.size() < 4) return -1;
    const std::size_t headers = payload[0] | (payload[1] << 8) | (payload[2] << 16);
    if (payload.size() < headers + 4 || payload[headers] != 0xFF || payload[headers + 1] != 0xFF)
      return -1;
    return payload[headers + 2] | (payload[headers + 3] << 8);
  }

  // Whether a request holds the name, as the UTF-16 text TDS carries names in.
  static bool Mentions(const std::vector<std::uint8_t>& payload, std::u16string_view name) {
    std::vector<std::uint8_t> wanted;
    for (char16_t c : name) Append(wanted, c, 2);
    return std::search(payload.begin(), payload.end(), wanted.begin(), wanted.end()) !=
           payload.end();
  }

  static std::vector<std::uint8_t> LoginAck() {
    std::vector<std::uint8_t> reply = {0xAD};
    const std::u16string name = u"Fake";
    Append(reply, 1 + 4 + 1 + 2 * name.size() + 4, 2);
    reply.insert(reply.end(), {0x01, 0x74, 0x00, 0x00, 0x04});  // SQL, TDS 7.4
    reply.push_back(static_cast<std::uint8_t>(name.size()));
    for (char16_t c : name) Append(reply, c, 2);
    reply.insert(reply.end(), {15, 0, 0x07, 0xD0});
    AppendDone(reply, 0, 0);
    return reply;
  }

  static std::vector<std::uint8_t> RowHoldingOne() {
    // One column, an int that may be NULL, without a name; one row holding 1.
    std::vector<std::uint8_t> reply = {0x81, 1, 0, 0, 0, 0, 0, 0x01, 0, 0x26, 4, 0};
    reply.insert(reply.end(), {0xD1, 4, 1, 0, 0, 0});
    AppendDone(reply, 0x10, 1);
    return reply;
  }

  static std::vector<std::uint8_t> DuplicateKeyError() {
    const std::u16string text = u"Violation of UNIQUE KEY constraint.";
    std::vector<std::uint8_t> body;
    Append(body, 2627, 4);
    body.insert(body.end(), {1, 14});  // state, class
    Append(body, text.size(), 2);
    for (char16_t c : text) Append(body, c, 2);
    body.insert(body.end(), {0, 0});  // no server name, no procedure name
    Append(body, 1, 4);               // line
    std::vector<std::uint8_t> reply = {0xAA};
    Append(reply, body.size(), 2);
    reply.insert(reply.end(), body.begin(), body.end());
    AppendDone(reply, 0x02, 0);
    return reply;
  }

  // The answer to a pre-login: encryption for a client that asks for it, when there is a
  // certificate; else none.
  bool AnswerPreLogin(Link& link, const std::vector<std::uint8_t>& payload) {
    const int asked = EncryptionOption(payload);
    {
      std::lock_guard lock(mu_);
      encryption_requests_.push_back(asked);
    }
    const bool encrypt = tls_ && asked == kOn;
    // VERSION at offset 11 (six bytes), ENCRYPTION at 17.
    link.Send(kReply, {0x00, 0, 11, 0, 6, 0x01, 0, 17, 0, 1, 0xFF, 15, 0, 0x07, 0xD0, 0, 0,
                       encrypt ? kOn : kNotSupported});
    return !encrypt || link.Handshake(tls_.get());
  }

  void Serve(int fd) {
    Link link{fd, nullptr, {}};
    bool signed_in = false;
    while (auto message = link.ReadMessage()) {
      if (mode_ == Mode::kSilent) continue;
      const auto& [type, payload] = *message;
      if (type == kPreLogin) {
        if (!AnswerPreLogin(link, payload)) break;
      } else if (type == kLogin) {
        ++logins_;
        if (link.tls) ++encrypted_logins_;
        signed_in = true;
        link.Send(kReply, LoginAck());
      } else if (type == kBatch || type == kRpc) {
        if (!signed_in || mode_ == Mode::kDropAfterLogin) break;
        constexpr int kSpPrepare = 11;
        if (type == kRpc && ProcedureNumber(payload) == kSpPrepare) {
          // Described in advance, a batch of several statements has no columns at TDS 7.4.
          ++prepares_;
          std::vector<std::uint8_t> reply;
          AppendDone(reply, 0, 0);
          link.Send(kReply, reply);
          continue;
        }
        const bool probe = Mentions(payload, u"sp_tables");
        ++(probe ? probes_ : statements_);
        link.Send(kReply, mode_ == Mode::kRefuse && !probe ? DuplicateKeyError() : RowHoldingOne());
      } else if (type == kAttention) {
        std::vector<std::uint8_t> reply;
        AppendDone(reply, 0x20, 0);
        link.Send(kReply, reply);
      }
    }
    shutdown(fd, SHUT_RDWR);
    std::lock_guard lock(mu_);
    std::erase(connections_, fd);
    close(fd);
  }

  const Mode mode_;
  std::unique_ptr<SSL_CTX, FreeContext> tls_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> logins_{0};
  std::atomic<int> encrypted_logins_{0};
  std::atomic<int> statements_{0};
  std::atomic<int> probes_{0};
  std::atomic<int> prepares_{0};
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<int> connections_;
  std::vector<std::thread> workers_;
  std::vector<int> encryption_requests_;
};

}  // namespace tovarel::testing_support
