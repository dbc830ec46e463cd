// The clients of the flood and soak scripts (bench/floods.sh, bench/soak.sh), each mode one kind
// of client of a server running on loopback. Modes:
//   probe PORT PATH OUT           every 100 ms a fresh connection GETs PATH; a line per try to OUT:
//                                 "<unix ms> <latency ms> <status>" (status 0: no answer in 5 s)
//   signin PORT CLIENTS ACCOUNTS SESSIONS
//                                 signs in each "username password" line of ACCOUNTS once, from
//                                 CLIENTS threads, and writes each session id (or an empty line)
//                                 to SESSIONS in the same order
//   burst PORT CLIENTS SECONDS ACCOUNTS
//                                 each client signs in its own account of ACCOUNTS again and
//                                 again (ending the account's other sessions) for SECONDS
//   hold-ws PORT SESSIONS STATUS [ACCOUNTS]
//                                 a WebSocket to /ws?seq=1 under each session id of SESSIONS,
//                                 held until SIGTERM; STATUS is rewritten every second:
//                                 "open N dropped D messages M fewest F renewed R". With ACCOUNTS
//                                 (the "username password" lines SESSIONS came from), a page
//                                 closed because its session ended signs in again, as its user
//                                 would, and reopens with since= its last seq, so that it
//                                 receives what it missed meanwhile (renewed)
//   silent PORT RATE SECONDS      opens RATE connections a second that send nothing and keeps them
//   bodies PORT CLIENTS MB SECONDS PATH SESSION
//                                 each client posts MB-megabyte bodies to PATH again and again,
//                                 declared by Content-Length and chunked in turn
//   mix PORT SECONDS SESSION TOKEN ACCOUNT PASSWORD
//                                 the soak's steady traffic: a broadcast a second, and every
//                                 100 ms the sign-in page, the home page and the pay history
//                                 (JSON) under SESSION, and every second a sign-in of ACCOUNT;
//                                 ends with "error answers: N", the answers not as expected.
//                                 A SESSION of @PATH is the first line of that file, read again
//                                 every 10 s (so that a session renewed there is taken up)
//   bcrypt PASSWORD COST          prints a bcrypt hash (for seeding accounts)
// Every mode but bcrypt prints its counts of answers by status when it ends.
#include <arpa/inet.h>
#include <crypt.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http_head.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::atomic<bool> stopping{false};
unsigned short port = 0;
constexpr char kCsrf[] = "floodcsrftoken0123456789";  // any value: the form must repeat the cookie

void RaiseFileLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

long long UnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A connected socket from loopback source address `source` (0: the kernel's choice), with
// send and receive time-outs; -1 on failure.
int Connect(unsigned source = 0, int timeout_seconds = 5) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  timeval timeout{timeout_seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (source != 0) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(source);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      ::close(fd);
      return -1;
    }
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(0x7f000001);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

int StatusOf(std::string_view reply) {
  if (!reply.starts_with("HTTP/1.")) return 0;
  return std::atoi(std::string(reply.substr(9, 3)).c_str());
}

struct Answer {
  int status = 0;  // 0: no answer
  std::string reply;
};

// One request on a fresh connection that the server closes after answering ("Connection:
// close"); the whole reply, or none when the server is silent for `timeout_seconds`.
Answer Exchange(const std::string& request, int timeout_seconds = 30) {
  Answer answer;
  const int fd = Connect(0, timeout_seconds);
  if (fd < 0) return answer;
  if (SendAll(fd, request)) {
    char buffer[16384];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got <= 0) break;
      answer.reply.append(buffer, static_cast<std::size_t>(got));
    }
    answer.status = StatusOf(answer.reply);
  }
  ::close(fd);
  return answer;
}

std::string Get(std::string_view path, std::string_view cookie = {}) {
  std::string request = "GET " + std::string(path) +
                        " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nConnection: close\r\n";
  if (!cookie.empty()) request += "Cookie: " + std::string(cookie) + "\r\n";
  return request + "\r\n";
}

std::string UrlEncode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string SignInRequest(const std::string& username, const std::string& password,
                          bool sign_out_others) {
  std::string body = "username=" + UrlEncode(username) + "&password=" + UrlEncode(password) +
                     "&csrf_token=" + kCsrf;
  if (sign_out_others) body += "&sign_out_others=1";
  return "POST /auth/login HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nConnection: close\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Cookie: csrf_token=" +
         std::string(kCsrf) + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

// The session cookie a sign-in's reply sets, or nothing.
std::optional<std::string> SessionOf(const Answer& answer) {
  const auto head_end = answer.reply.find("\r\n\r\n");
  const auto at = answer.reply.find("session_id=");
  if (at == std::string::npos || at > head_end) return std::nullopt;
  const auto end = answer.reply.find_first_of(";\r", at);
  return answer.reply.substr(at + 11, end - at - 11);
}

std::vector<std::pair<std::string, std::string>> ReadAccounts(const char* path) {
  std::vector<std::pair<std::string, std::string>> accounts;
  std::ifstream file(path);
  std::string username, password;
  while (file >> username >> password) accounts.emplace_back(username, password);
  return accounts;
}

// Answers by status (0: none) and their latencies.
class Tally {
 public:
  void Add(int status, double ms) {
    std::lock_guard lock(mutex_);
    ++counts_[status];
    latencies_.push_back(ms);
  }
  // Prints the counts; returns how many answers were not `expected`.
  long Print(const char* what, int expected = 0) {
    std::lock_guard lock(mutex_);
    long unexpected = 0;
    std::printf("%s: %zu answers;", what, latencies_.size());
    for (const auto& [status, count] : counts_) {
      std::printf(" %s %ld", status == 0 ? "none" : std::to_string(status).c_str(), count);
      if (status != expected) unexpected += count;
    }
    if (!latencies_.empty()) {
      std::sort(latencies_.begin(), latencies_.end());
      std::printf("; latency p50 %.1f ms, p99 %.1f ms", latencies_[latencies_.size() / 2],
                  latencies_[latencies_.size() * 99 / 100]);
    }
    std::printf("\n");
    std::fflush(stdout);
    return unexpected;
  }

 private:
  std::mutex mutex_;
  std::map<int, long> counts_;
  std::vector<double> latencies_;
};

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int Probe(const std::string& path, const char* out) {
  std::FILE* file = std::fopen(out, "w");
  if (file == nullptr) return 1;
  std::mutex mutex;
  std::atomic<int> running{0};
  const std::string request = Get(path);
  auto next = Clock::now();
  while (!stopping) {
    ++running;
    std::thread([&] {
      const long long at = UnixMs();
      const auto start = Clock::now();
      const Answer answer = Exchange(request, 5);
      const double ms = MsSince(start);
      {
        std::lock_guard lock(mutex);
        std::fprintf(file, "%lld %.2f %d\n", at, ms, ms > 5000 ? 0 : answer.status);
        std::fflush(file);
      }
      --running;
    }).detach();
    next += 100ms;
    std::this_thread::sleep_until(next);
  }
  while (running > 0) std::this_thread::sleep_for(10ms);
  std::fclose(file);
  return 0;
}

int SignIn(int clients, const char* accounts_path, const char* out) {
  const auto accounts = ReadAccounts(accounts_path);
  std::vector<std::string> sessions(accounts.size());
  std::atomic<std::size_t> next{0};
  Tally tally;
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      for (std::size_t i; (i = next++) < accounts.size();) {
        const auto start = Clock::now();
        const Answer answer = Exchange(SignInRequest(accounts[i].first, accounts[i].second, false));
        tally.Add(answer.status, MsSince(start));
        sessions[i] = SessionOf(answer).value_or("");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::ofstream file(out);
  for (const auto& session : sessions) file << session << "\n";
  tally.Print("sign-ins");
  return 0;
}

int Burst(int clients, int seconds, const char* accounts_path) {
  const auto accounts = ReadAccounts(accounts_path);
  if (accounts.size() < static_cast<std::size_t>(clients)) return 1;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  Tally tally;
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      const std::string request = SignInRequest(accounts[c].first, accounts[c].second, true);
      while (Clock::now() < end && !stopping) {
        const auto start = Clock::now();
        const Answer answer = Exchange(request);
        tally.Add(SessionOf(answer) ? answer.status : -answer.status, MsSince(start));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  tally.Print("sign-ins (a negative status: no session given)");
  return 0;
}

// A WebSocket's frames from the server as they arrive.
struct Page {
  int fd = -1;
  std::string pending;
  long messages = 0;
  bool open = true;
  long last_seq = 0;   // the "seq" of the last message
  int close_code = 0;  // of the close frame that ended it
};

// The "seq" of a message, or 0.
long SeqOf(std::string_view message) {
  const auto at = message.find("\"seq\":");
  return at == std::string_view::npos ? 0
                                      : std::atol(std::string(message.substr(at + 6, 20)).c_str());
}

// Takes the whole frames off page.pending; false once a close frame came.
bool ReadFrames(Page& page) {
  for (;;) {
    const std::string& p = page.pending;
    if (p.size() < 2) return true;
    const int opcode = p[0] & 0x0f;
    std::size_t length = static_cast<unsigned char>(p[1]) & 0x7f;
    std::size_t header = 2;
    if (length == 126) {
      if (p.size() < 4) return true;
      length = (static_cast<unsigned char>(p[2]) << 8) | static_cast<unsigned char>(p[3]);
      header = 4;
    } else if (length == 127) {
      if (p.size() < 10) return true;
      length = 0;
      for (int i = 2; i < 10; ++i) length = (length << 8) | static_cast<unsigned char>(p[i]);
      header = 10;
    }
    if (p.size() < header + length) return true;
    if (opcode == 8) {
      const int code = length >= 2 ? (static_cast<unsigned char>(p[header]) << 8 |
                                      static_cast<unsigned char>(p[header + 1]))
                                   : 0;
      std::fprintf(stderr, "a page was closed with code %d\n", code);
      page.close_code = code;
      return false;
    }
    if (opcode == 1) {
      ++page.messages;
      if (const long seq = SeqOf(std::string_view(p).substr(header, length))) page.last_seq = seq;
    }
    page.pending.erase(0, header + length);
  }
}

// Opens page i's WebSocket under session (from after since, when not 0); the descriptor, or -1.
int OpenPage(std::size_t i, const std::string& session, long since, long& refused) {
  // 127.0.1.0 and up, 20,000 connections each: ports enough for every page.
  const int fd = Connect(0x7f000100 + static_cast<unsigned>(i / 20000), 30);
  const std::string target = since == 0 ? "/ws?seq=1" : "/ws?seq=1&since=" + std::to_string(since);
  const std::string handshake =
      "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nCookie: session_id=" +
      session + "\r\n\r\n";
  if (fd < 0 || !SendAll(fd, handshake)) {
    ++refused;
    if (fd >= 0) ::close(fd);
    return -1;
  }
  const auto reply = tovarel::bench::ReadHttpHead(fd);
  if (!reply || !reply->starts_with("HTTP/1.1 101")) {
    if (refused++ == 0) std::fprintf(stderr, "refused: %s\n", reply ? reply->c_str() : "-");
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

int HoldWebSockets(const char* sessions_path, const char* status_path, const char* accounts_path) {
  std::vector<std::string> sessions;
  {
    std::ifstream file(sessions_path);
    for (std::string line; std::getline(file, line);) {
      if (!line.empty()) sessions.push_back(line);
    }
  }
  const auto accounts = accounts_path ? ReadAccounts(accounts_path)
                                      : std::vector<std::pair<std::string, std::string>>();
  long renewed = 0;
  auto write_status = [&](const std::vector<Page>& pages) {
    long open = 0, messages = 0, fewest = pages.empty() ? 0 : LONG_MAX;
    for (const Page& page : pages) {
      open += page.open;
      messages += page.messages;
      fewest = std::min(fewest, page.messages);
    }
    const std::string temp = std::string(status_path) + ".new";
    std::FILE* file = std::fopen(temp.c_str(), "w");
    std::fprintf(file, "open %ld dropped %ld messages %ld fewest %ld renewed %ld\n", open,
                 static_cast<long>(pages.size()) - open, messages, fewest, renewed);
    std::fclose(file);
    std::rename(temp.c_str(), status_path);
  };
  std::vector<Page> pages;
  std::vector<std::size_t> account_of;  // pages[k] belongs to accounts[account_of[k]]
  pages.reserve(sessions.size());
  const int epoll = ::epoll_create1(0);
  const auto watch = [&](std::size_t k) {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.u64 = k;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, pages[k].fd, &event);
  };
  long refused = 0;
  for (std::size_t i = 0; i < sessions.size() && !stopping; ++i) {
    const int fd = OpenPage(i, sessions[i], 0, refused);
    if (fd < 0) continue;
    pages.push_back(Page{fd, {}, 0, true});
    account_of.push_back(i);
    watch(pages.size() - 1);
  }
  std::printf("WebSockets: %zu open, %ld refused\n", pages.size(), refused);
  std::fflush(stdout);
  write_status(pages);
  // A page whose session ended signs in again and comes back from where it was.
  const auto renew = [&](std::size_t k) {
    Page& page = pages[k];
    if (page.close_code != 4001 || account_of[k] >= accounts.size()) return false;
    const auto& [username, password] = accounts[account_of[k]];
    const auto session = SessionOf(Exchange(SignInRequest(username, password, false)));
    if (!session) return false;
    long ignored = 0;
    const int fd = OpenPage(account_of[k], *session, page.last_seq, ignored);
    if (fd < 0) return false;
    ::close(page.fd);
    page.fd = fd;
    page.pending.clear();
    page.close_code = 0;
    watch(k);
    ++renewed;
    return true;
  };
  auto last = Clock::now();
  std::vector<epoll_event> events(1024);
  while (!stopping) {
    const int n = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 200);
    for (int e = 0; e < n; ++e) {
      const std::size_t k = events[e].data.u64;
      Page& page = pages[k];
      if (!page.open) continue;
      char buffer[8192];
      bool alive = true;
      for (;;) {
        const ssize_t got = ::read(page.fd, buffer, sizeof buffer);
        if (got > 0) {
          page.pending.append(buffer, static_cast<std::size_t>(got));
          continue;
        }
        if (got == 0 || errno != EAGAIN) alive = false;
        break;
      }
      if (!ReadFrames(page)) alive = false;
      if (!alive) {
        ::epoll_ctl(epoll, EPOLL_CTL_DEL, page.fd, nullptr);
        if (!renew(k)) page.open = false;
      }
    }
    if (Clock::now() - last >= 1s) {
      write_status(pages);
      last = Clock::now();
    }
  }
  write_status(pages);
  return 0;
}

int Silent(int rate, int seconds) {
  const int epoll = ::epoll_create1(0);
  long opened = 0, failed = 0, closed = 0;
  auto drain = [&](int wait_ms) {
    epoll_event events[256];
    const int n = ::epoll_wait(epoll, events, 256, wait_ms);
    for (int e = 0; e < n; ++e) {
      ::close(static_cast<int>(events[e].data.u64));  // the server closed it
      ++closed;
    }
  };
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  for (long i = 0; Clock::now() < end && !stopping; ++i) {
    std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000 / rate));
    // 127.0.2.0 and up, 20,000 connections each.
    const int fd = Connect(0x7f000200 + static_cast<unsigned>(i / 20000), 5);
    if (fd < 0) {
      ++failed;
    } else {
      ++opened;
      epoll_event event{};
      event.events = EPOLLRDHUP | EPOLLIN;
      event.data.u64 = static_cast<unsigned>(fd);
      ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
    }
    drain(0);
  }
  drain(100);
  std::printf(
      "silent connections: %ld opened, %ld closed by the server, %ld open at the end, %ld "
      "not opened\n",
      opened, closed, opened - closed, failed);
  return 0;
}

int Bodies(int clients, int megabytes, int seconds, const std::string& path,
           const std::string& session) {
  const std::size_t size = static_cast<std::size_t>(megabytes) << 20;
  const std::string chunk(65536, 'x');
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  Tally tally;
  std::atomic<long long> sent_total{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      for (int round = 0; Clock::now() < end && !stopping; ++round) {
        const bool chunked = (round + c) % 2 == 1;
        const auto start = Clock::now();
        const int fd = Connect(0, 30);
        if (fd < 0) {
          tally.Add(0, MsSince(start));
          continue;
        }
        std::string head = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nConnection: close\r\nContent-Type: application/json\r\n"
                           "Cookie: session_id=" +
                           session + "; csrf_token=" + kCsrf + "\r\nX-CSRF-Token: " + kCsrf +
                           "\r\nX-Requested-With: XMLHttpRequest\r\n";
        head += chunked ? "Transfer-Encoding: chunked\r\n\r\n"
                        : "Content-Length: " + std::to_string(size) + "\r\n\r\n";
        bool ok = SendAll(fd, head);
        char hex[16];
        std::snprintf(hex, sizeof hex, "%zx\r\n", chunk.size());
        for (std::size_t sent = 0; ok && sent < size; sent += chunk.size()) {
          ok = chunked ? SendAll(fd, hex) && SendAll(fd, chunk) && SendAll(fd, "\r\n")
                       : SendAll(fd, chunk);
          if (ok) sent_total += static_cast<long long>(chunk.size());
        }
        if (ok && chunked) SendAll(fd, "0\r\n\r\n");
        // The answer, which may have come before the whole body was sent.
        const auto head_read = tovarel::bench::ReadHttpHead(fd);
        tally.Add(head_read ? StatusOf(*head_read) : 0, MsSince(start));
        ::close(fd);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::printf("body bytes sent: %.1f MiB\n", static_cast<double>(sent_total) / (1 << 20));
  tally.Print("10 MB bodies (none: the connection ended without an answer)");
  return 0;
}

int Mix(int seconds, const std::string& session, const std::string& token,
        const std::string& account, const std::string& password) {
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  Tally pages, json, home, sign_ins, broadcasts;
  std::thread announcer([&] {
    auto next = Clock::now();
    for (long n = 0; Clock::now() < end && !stopping; ++n) {
      const std::string body = R"({"Mobile":"0712345678","Amount2dp":"1500.00","payload":"soak )" +
                               std::to_string(n) + R"(","Type":"payment"})";
      const std::string request =
          "POST /ws-notify HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
          "\r\nConnection: close\r\nAuthorization: Bearer " + token +
          "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\n\r\n" + body;
      const auto start = Clock::now();
      const Answer answer = Exchange(request);
      broadcasts.Add(answer.status, MsSince(start));
      next += 1s;
      std::this_thread::sleep_until(next);
    }
  });
  // The session, or the first line of the file that @path names, read again every 10 s.
  auto current_session = [&, read_at = Clock::time_point(), kept = std::string()]() mutable {
    if (!session.starts_with('@')) return session;
    if (Clock::now() - read_at < 10s) return kept;
    read_at = Clock::now();
    std::ifstream file(session.substr(1));
    std::string line;
    if (std::getline(file, line) && !line.empty()) kept = line;
    return kept;
  };
  auto timed = [](Tally& tally, const std::string& request, bool want_session = false) {
    const auto start = Clock::now();
    const Answer answer = Exchange(request);
    tally.Add(want_session && !SessionOf(answer) ? -answer.status : answer.status, MsSince(start));
  };
  auto next = Clock::now();
  for (long n = 0; Clock::now() < end && !stopping; ++n) {
    timed(pages, Get("/auth/login"));
    const std::string cookie = "session_id=" + current_session() + "; csrf_token=" + kCsrf;
    timed(home, Get("/customer/home", cookie));
    timed(json, Get("/admin/get-pay-histories", cookie));
    if (n % 10 == 0) timed(sign_ins, SignInRequest(account, password, true), true);
    next += 100ms;
    std::this_thread::sleep_until(next);
  }
  announcer.join();
  const long errors = pages.Print("sign-in page", 200) + home.Print("home page", 200) +
                      json.Print("pay history (JSON)", 200) +
                      sign_ins.Print("sign-ins (a negative status: no session given)", 303) +
                      broadcasts.Print("broadcasts", 200);
  std::printf("error answers: %ld\n", errors);
  return 0;
}

int Bcrypt(const char* password, int cost) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$2b$", static_cast<unsigned long>(cost), nullptr, 0, setting,
                       sizeof setting) == nullptr) {
    return 1;
  }
  crypt_data data{};
  const char* hashed = crypt_r(password, setting, &data);
  if (hashed == nullptr || hashed[0] == '*') return 1;
  std::printf("%s\n", hashed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto arg = [&](std::size_t i) { return i < args.size() ? args[i] : std::string(); };
  auto number = [&](std::size_t i) { return std::atoi(arg(i).c_str()); };
  const std::string mode = arg(0);
  if (mode == "bcrypt" && args.size() == 3) return Bcrypt(argv[2], number(2));
  std::signal(SIGTERM, [](int) { stopping = true; });
  std::signal(SIGINT, [](int) { stopping = true; });
  std::signal(SIGPIPE, SIG_IGN);
  RaiseFileLimit();
  port = static_cast<unsigned short>(number(1));
  if (mode == "probe" && args.size() == 4) return Probe(arg(2), argv[4]);
  if (mode == "signin" && args.size() == 5) return SignIn(number(2), argv[4], argv[5]);
  if (mode == "burst" && args.size() == 5) return Burst(number(2), number(3), argv[5]);
  if (mode == "hold-ws" && (args.size() == 4 || args.size() == 5)) {
    return HoldWebSockets(argv[3], argv[4], args.size() == 5 ? argv[5] : nullptr);
  }
  if (mode == "silent" && args.size() == 4) return Silent(number(2), number(3));
  if (mode == "bodies" && args.size() == 7) {
    return Bodies(number(2), number(3), number(4), arg(5), arg(6));
  }
  if (mode == "mix" && args.size() == 7) return Mix(number(2), arg(3), arg(4), arg(5), arg(6));
  std::cerr << "usage: see the head of bench/flood_client.cpp\n";
  return 2;
}
