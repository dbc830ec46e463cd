#include "mail/smtp_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

namespace tovarel {
namespace {

// Mechanisms in the order of preference; libcurl picks the first one the relay offers.
constexpr char kAuthMechanisms[] = "AUTH=CRAM-MD5;AUTH=PLAIN;AUTH=LOGIN";

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

void GlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// smtp:// or smtps:// with the host and port; the URL parser refuses a host that is not one.
Result<std::string> RelayUrl(const SmtpRelay& relay, bool implicit_tls) {
  if (relay.host.empty()) return Error("no SMTP host is set");
  if (relay.port <= 0 || relay.port > 65535) {
    return Error("SMTP port " + std::to_string(relay.port) + " is not a port number");
  }
  const std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
  if (!url) return Error("out of memory");
  const bool ipv6 = relay.host.find(':') != std::string::npos;
  const std::string host = ipv6 ? "[" + relay.host + "]" : relay.host;
  const std::string port = std::to_string(relay.port);
  if (curl_url_set(url.get(), CURLUPART_SCHEME, implicit_tls ? "smtps" : "smtp", 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_PORT, port.c_str(), 0) != CURLUE_OK) {
    return Error("SMTP host \"" + relay.host + "\" is not a host name or address");
  }
  char* text = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) {
    return Error("SMTP host \"" + relay.host + "\" is not a host name or address");
  }
  std::string result(text);
  curl_free(text);
  return result;
}

struct Upload {
  std::string_view rest;
};

size_t ReadUpload(char* buffer, size_t size, size_t count, void* user) {
  auto* upload = static_cast<Upload*>(user);
  const size_t n = std::min(size * count, upload->rest.size());
  std::memcpy(buffer, upload->rest.data(), n);
  upload->rest.remove_prefix(n);
  return n;
}

// Ends the exchange once the deadline has passed. libcurl's own time limit does not cover the
// QUIT that it sends when it closes the connection (that waits up to two more minutes for a relay
// which has stopped answering); this callback also runs during that wait, as long as the
// connection is closed within the transfer (CURLOPT_FORBID_REUSE).
int AbortAfterDeadline(void* deadline, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return std::chrono::steady_clock::now() >
                 *static_cast<std::chrono::steady_clock::time_point*>(deadline)
             ? 1
             : 0;
}

// Which time limit ended a send that timed out. The connect limit covers everything before the
// message can be sent (connecting, TLS, the greeting, the sign-in): a send that never got past
// that within it was ended by it, unless the whole exchange's own limit is the shorter one.
std::string LimitThatEnded(CURL* h, CURLcode code, const SmtpOptions& options) {
  curl_off_t ready_to_send = 0;
  const bool connected =
      curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &ready_to_send) == CURLE_OK &&
      ready_to_send > 0;
  if (code == CURLE_OPERATION_TIMEDOUT && !connected &&
      options.connect_timeout < options.total_timeout) {
    return " did not answer within the connect limit of " +
           std::to_string(options.connect_timeout.count()) + " ms";
  }
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(options.total_timeout);
  return " did not finish within " + std::to_string(limit.count()) + " ms";
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  const std::string name = Lower(host);
  if (name == "localhost" || (name.size() > 10 && name.ends_with(".localhost"))) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, name.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

Status SendSmtp(const SmtpRelay& relay, const std::string& from, const std::vector<std::string>& to,
                std::string_view message, const SmtpOptions& options) {
  const bool implicit_tls = relay.port == options.implicit_tls_port;
  Result<std::string> url = RelayUrl(relay, implicit_tls);
  if (!url) return url.error();

  GlobalInitOnce();
  const std::unique_ptr<CURL, CurlEasyDeleter> curl(curl_easy_init());
  if (!curl) return Error("cannot start an SMTP client");
  std::unique_ptr<curl_slist, CurlListDeleter> recipients;
  for (const std::string& address : to) {
    curl_slist* grown = curl_slist_append(recipients.get(), ("<" + address + ">").c_str());
    if (!grown) return Error("out of memory");
    if (!recipients) recipients.reset(grown);  // later appends keep the same head
  }
  const std::string mail_from = "<" + from + ">";
  const bool with_login = !relay.login.empty();
  // Without TLS, credentials may only go to this machine.
  const bool must_encrypt =
      with_login && !(options.plain_login_to_loopback && IsLoopbackHost(relay.host));
  Upload upload{message};
  char error_text[CURL_ERROR_SIZE] = {};
  std::chrono::steady_clock::time_point deadline =
      std::chrono::steady_clock::now() + options.total_timeout;

  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url->c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);  // one connection, one message
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, AbortAfterDeadline);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &deadline);
  curl_easy_setopt(h, CURLOPT_USE_SSL, must_encrypt ? CURLUSESSL_ALL : CURLUSESSL_TRY);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file.c_str());
  if (with_login) {
    curl_easy_setopt(h, CURLOPT_USERNAME, relay.login.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, relay.password.c_str());
    curl_easy_setopt(h, CURLOPT_LOGIN_OPTIONS, kAuthMechanisms);
  }
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, mail_from.c_str());
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients.get());
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, ReadUpload);
  curl_easy_setopt(h, CURLOPT_READDATA, &upload);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));

  const CURLcode code = curl_easy_perform(h);
  if (code == CURLE_OK) return {};
  if (code == CURLE_USE_SSL_FAILED && must_encrypt) {
    return Error("the SMTP relay " + relay.host + ":" + std::to_string(relay.port) +
                 " offers no TLS; the login is not sent over an unencrypted connection (only a " +
                 "relay on a loopback address may be signed in to without TLS)");
  }
  if (code == CURLE_ABORTED_BY_CALLBACK || code == CURLE_OPERATION_TIMEDOUT) {
    return Error("Timeout: the SMTP relay " + relay.host + ":" + std::to_string(relay.port) +
                 LimitThatEnded(h, code, options));
  }
  std::string text = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
  return Error(text + " (" + relay.host + ":" + std::to_string(relay.port) + ")");
}

}  // namespace tovarel
