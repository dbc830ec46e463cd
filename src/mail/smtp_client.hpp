#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tovarel {

// Where a message goes and how to sign in there.
struct SmtpRelay {
  std::string host;
  int port = 0;
  std::string login;  // empty: no authentication
  std::string password;
};

struct SmtpOptions {
  // Connecting, the TLS handshake and the SMTP greeting together.
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
  // The whole exchange of one message, so that a relay that accepts and then stalls cannot hold
  // the calling thread for ever.
  std::chrono::milliseconds total_timeout = std::chrono::seconds(60);
  // The port on which the connection is TLS from its first byte.
  int implicit_tls_port = 465;
  // Whether a login may travel in plain text to a relay on a loopback address (see SendSmtp).
  bool plain_login_to_loopback = true;
  // Certificates to trust instead of the system's (a PEM file); empty: the system's.
  std::string ca_file;
};

// True for "localhost", names under ".localhost", and the loopback addresses 127.0.0.0/8 and ::1.
bool IsLoopbackHost(std::string_view host);

// Sends one message (CRLF lines, headers included) over one new connection, closed afterwards.
// On the implicit-TLS port the connection is TLS from the start, with the host as server name;
// on any other port it starts in plain text and switches to TLS by STARTTLS when the relay offers
// it. The peer's certificate and name are verified. With a login, the client authenticates when
// the relay offers authentication, by CRAM-MD5, else PLAIN, else LOGIN; credentials travel in
// plain text only to a relay on a loopback address (IsLoopbackHost): elsewhere, a relay that offers
// no TLS is refused with an error saying so.
// The envelope sender is from and the recipients are to, in order.
Status SendSmtp(const SmtpRelay& relay, const std::string& from, const std::vector<std::string>& to,
                std::string_view message, const SmtpOptions& options = {});

}  // namespace tovarel
