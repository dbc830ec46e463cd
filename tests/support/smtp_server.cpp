/*
 * Starts a Node SMTP server as a child process and reads back the mail it took. The constructor
 * prepares a mail directory and a certificate, passes the settings as one JSON argument, and
 * learns the port from the child's first output line. From then on the two sides meet only in the
 * temporary directory: the server leaves one JSON file per message there, and Messages parses them
 * afresh on each call. The rest picks headers and the decoded body out of the raw text.
 */
#include "support/smtp_server.hpp"

#include <algorithm>
#include <boost/json.hpp>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace tovarel::test {
namespace {

constexpr std::chrono::seconds kStartLimit{30};

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

void MakeCertificate(const std::filesystem::path& dir) {
  ChildOptions openssl;
  openssl.program = "/usr/bin/openssl";
  openssl.args = {"req",
                  "-x509",
                  "-newkey",
                  "ec",
                  "-pkeyopt",
                  "ec_paramgen_curve:prime256v1",
                  "-nodes",
                  "-days",
                  "2",
                  "-subj",
                  "/CN=localhost",
                  "-addext",
                  "subjectAltName=DNS:localhost,IP:127.0.0.1",
                  "-keyout",
                  (dir / "key.pem").string(),
                  "-out",
                  (dir / "cert.pem").string()};
  openssl.env = {"PATH=/usr/bin:/bin"};
  openssl.working_dir = dir;
  openssl.stdout_file = dir / "openssl.out";
  openssl.stderr_file = dir / "openssl.err";
  const ExitStatus status = RunToExit(openssl, kStartLimit);
  // Both tests are needed: a child that did not exit by itself has no meaningful exit code.
  if (!status.exited || status.code != 0) {
    throw std::runtime_error("openssl could not make a certificate: " +
                             ReadFile(dir / "openssl.err"));
  }
}

boost::json::object ServerConfig(const SmtpServerOptions& options,
                                 const std::filesystem::path& dir) {
  boost::json::array methods;
  for (const std::string& method : options.auth_methods) methods.emplace_back(method);
  boost::json::object config{{"outDir", (dir / "mail").string()},
                             {"key", (dir / "key.pem").string()},
                             {"cert", (dir / "cert.pem").string()},
                             {"implicitTls", options.implicit_tls},
                             {"starttls", options.starttls},
                             {"authMethods", methods},
                             {"allowInsecureAuth", options.allow_insecure_auth},
                             {"stallData", options.stall_data}};
  // Without a user both keys are left out of the JSON, rather than sent as empty strings.
  if (!options.user.empty()) {
    config["user"] = options.user;
    config["password"] = options.password;
  }
  return config;
}

// Throws on malformed JSON, on a missing key and on a value of another type, so a change in the
// server's file format fails the test at once.
ReceivedMail ParseMail(const std::string& text) {
  const boost::json::object mail = boost::json::parse(text).as_object();
  ReceivedMail out;
  out.mail_from = mail.at("mailFrom").as_string().c_str();
  for (const auto& rcpt : mail.at("rcptTo").as_array()) out.rcpt_to.emplace_back(rcpt.as_string());
  out.secure = mail.at("secure").as_bool();
  out.servername = mail.at("servername").as_string().c_str();
  // When "user" is not an object, auth_user and auth_method stay empty, which means not signed in.
  if (const auto& user = mail.at("user"); user.is_object()) {
    out.auth_user = user.at("name").as_string().c_str();
    out.auth_method = user.at("method").as_string().c_str();
  }
  out.raw = mail.at("raw").as_string().c_str();
  return out;
}

}  // namespace

// Without a blank line find gives npos, and the whole of raw counts as headers.
std::string ReceivedMail::HeaderBlock() const { return raw.substr(0, raw.find("\r\n\r\n")); }

std::optional<std::string> ReceivedMail::Header(std::string_view name) const {
  // HeaderBlock cuts off the last line's CRLF. Putting it back means that each search for a line
  // end below finds one.
  const std::string block = HeaderBlock() + "\r\n";
  // The colon is part of the match, so that "To" does not match a "Topic:" line.
  const std::string wanted = Lower(name) + ":";
  std::size_t at = 0;
  while (at < block.size()) {
    std::size_t end = block.find("\r\n", at);
    // Continuation lines start with white space.
    while (end + 2 < block.size() && (block[end + 2] == ' ' || block[end + 2] == '\t')) {
      end = block.find("\r\n", end + 2);
    }
    const std::string line = block.substr(at, end - at);
    // Comparing only the start of the line in lower case leaves the value's own case untouched.
    if (Lower(line.substr(0, wanted.size())) == wanted) {
      std::string value = line.substr(wanted.size());
      std::string unfolded;
      for (std::size_t i = 0; i < value.size(); ++i) {
        // Unfolding drops just the CRLF and keeps the white space after it: "Subject: a\r\n b"
        // gives "a b" once the leading space is gone.
        if (value.compare(i, 2, "\r\n") == 0) {
          ++i;
          continue;
        }
        unfolded += value[i];
      }
      const std::size_t first = unfolded.find_first_not_of(' ');
      // A header that is present but blank gives an empty string, unlike an absent one, which
      // gives nullopt.
      return first == std::string::npos ? std::string() : unfolded.substr(first);
    }
    at = end + 2;
  }
  return std::nullopt;
}

std::string ReceivedMail::DecodedBody() const {
  const std::size_t start = raw.find("\r\n\r\n");
  return start == std::string::npos ? std::string() : DecodeQuotedPrintable(raw.substr(start + 4));
}

// Copies bytes through and acts only on "=": "a=3Db" becomes "a=b", and "ab=\r\ncd" becomes
// "abcd". An "=" with fewer than two characters after it is dropped.
std::string DecodeQuotedPrintable(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') {
      out += text[i];
    } else if (text.substr(i + 1, 2) == "\r\n") {
      i += 2;
    } else if (i + 2 < text.size()) {
      // std::stoi throws std::invalid_argument when no hex digit follows the "=".
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    }
  }
  return out;
}

SmtpTestServer::SmtpTestServer(SmtpServerOptions options) {
  const std::filesystem::path& dir = dir_.path();
  std::filesystem::create_directory(dir / "mail");
  // This must come before the child starts, since its configuration names the key and certificate
  // files.
  MakeCertificate(dir);

  ChildOptions node;
  node.program = TOVAREL_NODE;
  node.args = {TOVAREL_SOURCE_DIR "/tests/e2e/support/smtp_server.js",
               boost::json::serialize(ServerConfig(options, dir))};
  node.env = {"PATH=/usr/bin:/bin", "NODE_ENV=test"};
  node.working_dir = dir;
  node.stdout_file = dir / "server.out";
  node.stderr_file = dir / "server.err";
  child_ = std::make_unique<ChildProcess>(node);
  // Waiting for the line end, not just for some output, ensures that the port number is complete
  // when it is read below.
  if (!WaitForFileText(node.stdout_file, "\n", *child_, kStartLimit)) {
    throw std::runtime_error("the test SMTP server did not start: " + ReadFile(node.stderr_file));
  }
  const std::string banner = ReadFile(node.stdout_file);
  // The port is the number after the first space. Without a space, npos + 1 wraps to 0 and the
  // whole text is parsed; std::stoi throws if no number is there.
  port_ = static_cast<unsigned short>(std::stoi(banner.substr(banner.find(' ') + 1)));
}

// child_ is declared after dir_, so the process is killed and its handle destroyed before the
// directory is removed.
SmtpTestServer::~SmtpTestServer() { child_->Kill(); }

std::vector<ReceivedMail> SmtpTestServer::Messages() const {
  std::vector<ReceivedMail> messages;
  // Files are numbered from 1 and the loop ends at the first missing number, so a gap would hide
  // all later messages.
  for (int n = 1;; ++n) {
    const std::filesystem::path file =
        dir_.path() / "mail" / ("message-" + std::to_string(n) + ".json");
    if (!std::filesystem::exists(file)) break;
    messages.push_back(ParseMail(ReadFile(file)));
  }
  return messages;
}

}  // namespace tovarel::test
