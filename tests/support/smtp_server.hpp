#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace tovarel::test {

// How the test SMTP server behaves (tests/e2e/support/smtp_server.js, npm's smtp-server).
struct SmtpServerOptions {
  bool implicit_tls = false;              // TLS from the first byte
  bool starttls = true;                   // offer STARTTLS on a plain connection
  std::vector<std::string> auth_methods;  // e.g. {"PLAIN", "LOGIN", "CRAM-MD5"}; empty: no AUTH
  std::string user;                       // when set, sign-in with user and password is required
  std::string password;
  bool allow_insecure_auth = false;  // offer AUTH before TLS too
  bool stall_data = false;           // take a message and never answer it
};

// One message as the server took it.
struct ReceivedMail {
  std::string mail_from;             // envelope sender
  std::vector<std::string> rcpt_to;  // envelope recipients, in order
  bool secure = false;               // the session was TLS when the message arrived
  std::string servername;            // the name the client asked for by SNI, or empty
  std::string auth_user;             // empty: not signed in
  std::string auth_method;
  std::string raw;  // headers and body as sent

  // The value of the first header of that name (case-insensitive), unfolded; nothing when absent.
  std::optional<std::string> Header(std::string_view name) const;
  std::string HeaderBlock() const;  // everything before the blank line
  std::string DecodedBody() const;  // the body, quoted-printable decoded
};

// A real SMTP server on 127.0.0.1 at a free port, with a self-signed certificate for "localhost"
// and 127.0.0.1 made by openssl for this server. Stops when the object goes, or with the process
// that started it.
class SmtpTestServer {
 public:
  explicit SmtpTestServer(SmtpServerOptions options = {});  // throws when it cannot start
  ~SmtpTestServer();
  SmtpTestServer(const SmtpTestServer&) = delete;
  SmtpTestServer& operator=(const SmtpTestServer&) = delete;

  unsigned short port() const { return port_; }
  pid_t pid() const { return child_->pid(); }
  // The certificate to trust (PEM), for clients that verify the server.
  std::filesystem::path ca_file() const { return dir_.path() / "cert.pem"; }
  // Every message accepted so far, in order of arrival.
  std::vector<ReceivedMail> Messages() const;

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> child_;
  unsigned short port_ = 0;
};

// Decodes quoted-printable text (soft line breaks and =XX escapes).
std::string DecodeQuotedPrintable(std::string_view text);

}  // namespace tovarel::test
