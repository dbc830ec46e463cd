// Delivery of payment notifications through the whole App: opens N WebSockets to "/ws" under
// planted sessions (one user each) from child processes on loopback source addresses 127.0.0.2 and
// up, posts to /ws-notify and measures, in this process, which serves the App:
//   memory     N idle connections: growth of resident memory per connection
//   latency    POST to the last of N pages receiving it, median and 99th percentile
//   rate       broadcasts per second sustained with N pages, at most 64 not yet delivered
//   stalled    latency with 1% of the pages not reading, and whether the queue bound closes them
//   floor      the same latency without the App: a bare loop of blocking sends on two threads to
//              the same pages, the least this machine's loopback and scheduler allow
//   shared     the latency with two Apps as two instances (STATE_BACKEND=redis) over one
//              redis-server started here, the pages split over both and the broadcasts posted to
//              the first; also what one announcement's round trip to Redis and one session
//              look-up in Redis cost, beside the same in memory
// Usage: websocket_delivery [memory N | latency N | rate N | stalled N | floor N | shared N] ...
//        (default: memory 10000 memory 18000 latency 1000 latency 10000 floor 10000 rate 1000
//        stalled 10000;
//        a memory figure is cleanest as the only run of its process)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/app.hpp"
#include "auth/session_store.hpp"
#include "base/uuid.hpp"
#include "http_head.hpp"
#include "notifications/ws_handler.hpp"
#include "redis/redis_url.hpp"
#include "resident_memory.hpp"

namespace {

using namespace tovarel;
using bench::ReadHttpHead;
using bench::ResidentKiB;
using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC: the same in every process

constexpr int kPerProcess = 6000;  // well under the hard limit of 20,000 open files per process
constexpr int kWindow = 64;        // broadcasts posted but not yet delivered, in the rate run

long long NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// What a child tells the parent: every reading page of it has broadcast seq, the last at ns.
struct Report {
  long long seq;
  long long ns;
};

bool ReadAll(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = ::read(fd, bytes, size);
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

int OpenWebSocket(unsigned short port, unsigned source, const std::string& session_id,
                  bool stalled) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (stalled) {
    const int small = 4096;  // a page that stops reading fills up quickly
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(source);
  ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(0x7f000001);
  const std::string handshake =
      "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nCookie: session_id=" +
      session_id + "\r\n\r\n";
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
      ::write(fd, handshake.data(), handshake.size()) < 0) {
    std::perror("connect");
    std::_Exit(1);
  }
  const std::optional<std::string> reply = ReadHttpHead(fd);
  if (!reply) std::_Exit(1);
  if (!reply->starts_with("HTTP/1.1 101")) {
    std::cerr << "refused: " << *reply << "\n";
    std::_Exit(1);
  }
  return fd;
}

// The broadcast number in a frame's payload: the digits after "payload":".
long long SeqOf(std::string_view text) {
  const auto at = text.find("\"payload\":\"");
  if (at == std::string_view::npos) return -1;
  return std::strtoll(text.data() + at + 11, nullptr, 10);
}

// A child: opens its pages, reports readiness, then reads until told to stop (its stdin pipe
// closes), reporting each broadcast once every reading page has it.
[[noreturn]] void RunPages(unsigned short port, unsigned source, std::vector<std::string> ids,
                           int stalled, int report_fd, int stop_fd) {
  std::vector<int> fds;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    fds.push_back(OpenWebSocket(port, source, ids[i], static_cast<int>(i) < stalled));
  }
  const int epoll = ::epoll_create1(0);
  for (std::size_t i = static_cast<std::size_t>(stalled); i < fds.size(); ++i) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = i;
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, fds[i], &event);
  }
  epoll_event stop{};
  stop.events = EPOLLIN;
  stop.data.u64 = ~0ull;
  ::epoll_ctl(epoll, EPOLL_CTL_ADD, stop_fd, &stop);
  const long long readers = static_cast<long long>(fds.size()) - stalled;
  Report ready{-1, 0};
  (void)!::write(report_fd, &ready, sizeof ready);

  std::vector<std::string> pending(fds.size());
  std::unordered_map<long long, long long> counts;
  std::vector<epoll_event> events(256);
  char buffer[65536];
  for (;;) {
    const int n = ::epoll_wait(epoll, events.data(), static_cast<int>(events.size()), -1);
    const long long now = NowNs();
    for (int e = 0; e < n; ++e) {
      if (events[e].data.u64 == ~0ull) std::_Exit(0);
      const std::size_t i = events[e].data.u64;
      const ssize_t got = ::read(fds[i], buffer, sizeof buffer);
      if (got <= 0) {
        ::epoll_ctl(epoll, EPOLL_CTL_DEL, fds[i], nullptr);
        continue;
      }
      std::string& bytes = pending[i];
      bytes.append(buffer, static_cast<std::size_t>(got));
      std::size_t at = 0;
      // Server frames are unmasked; a length over 125 takes 2 (or 8) more bytes.
      while (bytes.size() - at >= 2) {
        std::size_t length = static_cast<unsigned char>(bytes[at + 1]) & 0x7f;
        std::size_t header = 2;
        if (length == 126) {
          if (bytes.size() - at < 4) break;
          length = (static_cast<unsigned char>(bytes[at + 2]) << 8) |
                   static_cast<unsigned char>(bytes[at + 3]);
          header = 4;
        } else if (length == 127) {
          std::cerr << "unexpected frame size\n";
          std::_Exit(1);
        }
        if (bytes.size() - at < header + length) break;
        const long long seq = SeqOf(std::string_view(bytes).substr(at + header, length));
        if (seq >= 0 && ++counts[seq] == readers) {
          counts.erase(seq);
          const Report report{seq, now};
          (void)!::write(report_fd, &report, sizeof report);
        }
        at += header + length;
      }
      bytes.erase(0, at);
    }
  }
}

class Pages {
 public:
  Pages(unsigned short port, const std::vector<std::string>& ids, double stalled_share) {
    for (std::size_t first = 0, k = 0; first < ids.size(); first += kPerProcess, ++k) {
      const std::size_t last = std::min(ids.size(), first + kPerProcess);
      std::vector<std::string> mine(ids.begin() + static_cast<long>(first),
                                    ids.begin() + static_cast<long>(last));
      const int stalled = static_cast<int>(static_cast<double>(mine.size()) * stalled_share);
      stalled_ += stalled;
      int report[2], stop[2];
      if (::pipe(report) != 0 || ::pipe(stop) != 0) std::_Exit(1);
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(report[0]);
        ::close(stop[1]);
        RunPages(port, 0x7f000002 + static_cast<unsigned>(k), std::move(mine), stalled, report[1],
                 stop[0]);
      }
      ::close(report[1]);
      ::close(stop[0]);
      children_.push_back({pid, report[0], stop[1]});
    }
    for (const auto& child : children_) {
      Report ready{};
      if (!ReadAll(child.report_fd, &ready, sizeof ready)) {
        std::cerr << "a page process failed\n";
        std::exit(1);
      }
    }
  }

  ~Pages() {
    // Every stop pipe first: a later child holds copies of the earlier ones' pipes.
    for (const auto& child : children_) ::close(child.stop_fd);
    for (const auto& child : children_) {
      ::waitpid(child.pid, nullptr, 0);
      ::close(child.report_fd);
    }
  }

  // Waits until every reading page has broadcast seq; the time the last one got it.
  long long WaitFor(long long seq) {
    long long last = 0;
    for (const auto& child : children_) {
      Report report{};
      do {
        if (!ReadAll(child.report_fd, &report, sizeof report)) {
          std::cerr << "a page process ended\n";
          std::exit(1);
        }
      } while (report.seq < seq);
      last = std::max(last, report.ns);
    }
    return last;
  }

  int stalled() const { return stalled_; }

 private:
  struct Child {
    pid_t pid;
    int report_fd;
    int stop_fd;
  };
  std::vector<Child> children_;
  int stalled_ = 0;
};

// The payment system: one kept-alive connection posting to /ws-notify.
class Poster {
 public:
  explicit Poster(unsigned short port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)), port_(port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(0x7f000001);
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) std::exit(1);
  }
  ~Poster() { ::close(fd_); }

  // Posts broadcast seq and returns once the answer "sent" has come.
  void Post(long long seq) {
    const std::string body = "{\"Mobile\":\"0712345678\",\"Amount2dp\":\"1500.00\",\"payload\":\"" +
                             std::to_string(seq) + "\",\"Type\":\"payment\"}";
    const std::string request =
        "POST /ws-notify HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    if (::write(fd_, request.data(), request.size()) < 0) std::exit(1);
    std::string reply;
    char chunk[1024];
    while (reply.size() < 4 || reply.compare(reply.size() - 4, 4, "sent") != 0) {
      const ssize_t got = ::read(fd_, chunk, sizeof chunk);
      if (got <= 0) std::exit(1);
      reply.append(chunk, static_cast<std::size_t>(got));
      if (reply.rfind("HTTP/1.1 200", 0) != 0 && reply.find("\r\n\r\n") != std::string::npos) {
        std::cerr << "the broadcast was refused: " << reply << "\n";
        std::exit(1);
      }
    }
  }

 private:
  int fd_;
  unsigned short port_;
};

// The reference for the latency figures: N pages fed by plain blocking writes of one prepared
// frame, half of them from each of two threads, with no server, hub or queue in between.
class BareFanOut {
 public:
  explicit BareFanOut(int n) : listener_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(0x7f000001);
    socklen_t size = sizeof at;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&at), size) != 0 ||
        ::listen(listener_, 4096) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
      std::perror("listen");
      std::exit(1);
    }
    port_ = ntohs(at.sin_port);
    acceptor_ = std::thread([this, n] { Accept(n); });
  }
  ~BareFanOut() {
    for (const int fd : fds_) ::close(fd);
    ::close(listener_);
  }

  unsigned short port() const { return port_; }
  void WaitForPages() { acceptor_.join(); }

  // Writes broadcast seq to every page; returns when the last write is done.
  void Post(long long seq) {
    const std::string payload =
        "{\"Mobile\":\"0712345678\",\"Amount2dp\":\"1500.00\",\"payload\":\"" +
        std::to_string(seq) + "\",\"Type\":\"payment\"}\n";
    std::string frame = {'\x81', static_cast<char>(payload.size())};  // under 126 bytes
    frame += payload;
    const std::size_t half = fds_.size() / 2;
    auto write_range = [&](std::size_t first, std::size_t last) {
      for (std::size_t i = first; i < last; ++i)
        (void)!::write(fds_[i], frame.data(), frame.size());
    };
    std::thread other(write_range, half, fds_.size());
    write_range(0, half);
    other.join();
  }

 private:
  void Accept(int n) {
    for (int i = 0; i < n; ++i) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (!ReadHttpHead(fd)) std::exit(1);
      const std::string_view reply = "HTTP/1.1 101 Switching Protocols\r\n\r\n";
      (void)!::write(fd, reply.data(), reply.size());
      fds_.push_back(fd);
    }
  }

  int listener_;
  unsigned short port_ = 0;
  std::vector<int> fds_;
  std::thread acceptor_;
};

// A free loopback port now.
unsigned short FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(0x7f000001);
  socklen_t size = sizeof at;
  ::bind(fd, reinterpret_cast<sockaddr*>(&at), size);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size);
  ::close(fd);
  return ntohs(at.sin_port);
}

// Debian's redis-server on a loopback port, keeping nothing on disk; killed when it goes.
class RedisProcess {
 public:
  explicit RedisProcess(const std::filesystem::path& dir) : port_(FreePort()) {
    const std::string port = std::to_string(port_), where = dir.string();
    std::vector<std::string> args = {
        "redis-server", "--port", port, "--bind",       "127.0.0.1", "--dir",
        where,          "--save", "",   "--appendonly", "no"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "redis-server", nullptr, nullptr, argv.data(), environ) != 0) {
      std::cerr << "redis-server did not start\n";
      std::exit(1);
    }
    for (int i = 0; i < 500; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(port_);
      to.sin_addr.s_addr = htonl(0x7f000001);
      const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
      ::close(fd);
      if (open) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::cerr << "redis-server does not answer\n";
    std::exit(1);
  }
  ~RedisProcess() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string url() const { return "redis://127.0.0.1:" + std::to_string(port_) + "/0"; }

 private:
  unsigned short port_;
  pid_t pid_ = 0;
};

// The App as one of several instances over the Redis at url.
void UseRedis(AppOptions& options, const std::string& url) {
  options.state_backend = AppOptions::StateBackend::kRedis;
  options.redis.url = redis::ParseRedisUrl(url).value();
}

std::unique_ptr<App> StartApp(const std::filesystem::path& dir, int pages,
                              const std::string& redis_url) {
  AppOptions options;
  options.listen_addr = "127.0.0.1:0";
  options.database.driver = DatabaseDriver::kSqlite;
  options.database.path = (dir / "tovarel.db").string();
  options.database.schema_path = std::string(TOVAREL_SOURCE_DIR) + "/database/sqlite/schema.sql";
  options.env_file = dir / ".env";
  options.views_dir = std::string(TOVAREL_SOURCE_DIR) + "/app/views";
  options.static_dir = std::string(TOVAREL_SOURCE_DIR) + "/public";
  options.server.max_websockets = static_cast<std::size_t>(pages) + 100;
  if (!redis_url.empty()) UseRedis(options, redis_url);
  auto app = App::New(std::move(options));
  if (!app || app.value()->Start()) {
    std::cerr << "the App did not start\n";
    std::exit(1);
  }
  return std::move(app.value());
}

// n sessions of a user each, stored through app (in Redis when it uses Redis): their ids.
std::vector<std::string> PlantSessions(App& app, int n) {
  std::vector<std::string> ids;
  for (int i = 0; i < n; ++i) {
    Session session;
    session.UserId = Uuid::NewRandom().ToString();
    session.Username = "bench" + std::to_string(i);
    session.Role = "User";
    session.Expires = app.sessions().clock().Now() + std::chrono::hours(24);
    ids.push_back(randomID());
    if (!app.sessions().Set(ids.back(), session)) {
      std::cerr << "a session could not be stored\n";
      std::exit(1);
    }
  }
  return ids;
}

// The CPU time of this process (the server's threads, and the poster's), in seconds.
double ProcessCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The median of samples, in microseconds.
double MedianUs(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

struct Bench {
  App& app;
  std::filesystem::path dir;
  std::vector<std::string> session_ids;
  long long seq = 0;

  std::vector<std::string> Ids(int n) {
    return std::vector<std::string>(session_ids.begin(), session_ids.begin() + n);
  }

  void WaitForHub(std::size_t count) {
    for (int i = 0; i < 1000 && app.hub().size() != count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Latency samples of broadcasts one at a time, in milliseconds, sorted.
  std::vector<double> Latencies(Pages& pages, Poster& poster, int samples) {
    std::vector<double> ms;
    for (int i = 0; i < samples; ++i) {
      const long long start = NowNs();
      poster.Post(++seq);
      ms.push_back(static_cast<double>(pages.WaitFor(seq) - start) / 1e6);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::sort(ms.begin(), ms.end());
    return ms;
  }

  // The server's CPU time per message delivered to a page, beside the latency: it does not depend
  // on where the pages run or what else shares the cores.
  static void PrintCpu(const char* what, int n, double seconds, std::size_t broadcasts) {
    std::printf("%s N=%d: CPU per delivered message %.2f us (%.2f s for %zu broadcasts)\n", what, n,
                seconds * 1e6 / (static_cast<double>(broadcasts) * n), seconds, broadcasts);
  }

  static void PrintLatency(const char* what, int n, const std::vector<double>& ms) {
    const auto at = [&](double q) {
      return ms[std::min(ms.size() - 1,
                         static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
    };
    std::printf(
        "%s N=%d: POST to last page over %zu broadcasts: median %.2f ms, p99 %.2f ms, "
        "max %.2f ms\n",
        what, n, ms.size(), at(0.5), at(0.99), ms.back());
  }

  void Memory(int n) {
    const long before = ResidentKiB();
    {
      Pages pages(app.port(), Ids(n), 0);
      WaitForHub(static_cast<std::size_t>(n));
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const long after = ResidentKiB();
      std::printf(
          "memory N=%d: %zu registered, resident %ld KiB -> %ld KiB, %.2f KiB per idle "
          "connection\n",
          n, app.hub().size(), before, after, static_cast<double>(after - before) / n);
    }
    WaitForHub(0);
  }

  void Latency(int n) {
    {
      Pages pages(app.port(), Ids(n), 0);
      WaitForHub(static_cast<std::size_t>(n));
      Poster poster(app.port());
      Latencies(pages, poster, 5);  // warm-up
      const double cpu_before = ProcessCpuSeconds();
      const auto ms = Latencies(pages, poster, 100);
      const double cpu = ProcessCpuSeconds() - cpu_before;
      PrintLatency("latency", n, ms);
      PrintCpu("latency", n, cpu, ms.size());
    }
    WaitForHub(0);
  }

  void Floor(int n) {
    BareFanOut server(n);
    Pages pages(server.port(), Ids(n), 0);
    server.WaitForPages();
    std::vector<double> ms;
    double cpu_start = 0;
    for (int i = 0; i < 105; ++i) {
      if (i == 5) cpu_start = ProcessCpuSeconds();  // the first few warm up
      const long long start = NowNs();
      server.Post(++seq);
      const double took = static_cast<double>(pages.WaitFor(seq) - start) / 1e6;
      if (i >= 5) ms.push_back(took);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double cpu = ProcessCpuSeconds() - cpu_start;
    std::sort(ms.begin(), ms.end());
    PrintLatency("floor", n, ms);
    PrintCpu("floor", n, cpu, ms.size());
  }

  void Rate(int n) {
    {
      Pages pages(app.port(), Ids(n), 0);
      WaitForHub(static_cast<std::size_t>(n));
      Poster poster(app.port());
      const long long first = seq + 1;
      const int total = 5000;
      const auto start = Clock::now();
      for (int i = 0; i < total; ++i) {
        poster.Post(++seq);
        if (seq - first >= kWindow) pages.WaitFor(seq - kWindow);
      }
      pages.WaitFor(seq);
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      std::printf(
          "rate N=%d: %d broadcasts delivered to every page in %.2f s: %.0f broadcasts/s "
          "(%.0f messages/s)\n",
          n, total, seconds, total / seconds, total * n / seconds);
    }
    WaitForHub(0);
  }

  void Stalled(int n) {
    {
      Pages pages(app.port(), Ids(n), 0.01);
      WaitForHub(static_cast<std::size_t>(n));
      Poster poster(app.port());
      Latencies(pages, poster, 5);
      PrintLatency("stalled 1%", n, Latencies(pages, poster, 100));
      // Keep broadcasting until the stalled pages' queues pass their bound.
      const std::size_t readers = static_cast<std::size_t>(n - pages.stalled());
      int sent = 0;
      while (app.hub().size() > readers && sent < 20000) {
        poster.Post(++seq);
        pages.WaitFor(seq);
        ++sent;
      }
      std::printf(
          "stalled 1%% N=%d: %d stalled pages; after %d more broadcasts %zu of them are "
          "still registered\n",
          n, pages.stalled(), sent, app.hub().size() - readers);
      PrintLatency("stalled closed", n, Latencies(pages, poster, 100));
    }
    WaitForHub(0);
  }

  // What one announcement's round trip and one session look-up cost in this App.
  static void RequestCosts(const char* what, App& on, const std::string& session_id) {
    Poster poster(on.port());
    std::vector<double> posts, lookups;
    for (int i = 0; i < 1000; ++i) {
      const auto start = Clock::now();
      poster.Post(-1);
      posts.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    for (int i = 0; i < 10000; ++i) {
      const auto start = Clock::now();
      const auto found = on.sessions().Get(session_id);
      if (!found || !*found) std::exit(1);
      lookups.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::printf(
        "%s: POST /ws-notify round trip with no page open, median of 1000: %.1f us; session "
        "look-up, median of 10000: %.2f us\n",
        what, MedianUs(posts), MedianUs(lookups));
  }

  void Shared(int n) {
    const auto shared_dir = dir / ("shared-" + std::to_string(n));
    std::filesystem::create_directories(shared_dir);
    std::ofstream(shared_dir / ".env") << "APP_NAME=Tovarel\n";
    RedisProcess redis(shared_dir);
    auto first = StartApp(shared_dir, n, redis.url());
    auto second = StartApp(shared_dir, n, redis.url());
    const std::vector<std::string> ids = PlantSessions(*first, n);
    const auto half = ids.begin() + n / 2;
    {
      Pages on_first(first->port(), std::vector<std::string>(ids.begin(), half), 0);
      Pages on_second(second->port(), std::vector<std::string>(half, ids.end()), 0);
      for (int i = 0;
           i < 1000 && first->hub().size() + second->hub().size() != static_cast<std::size_t>(n);
           ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      Poster poster(first->port());
      const auto run = [&](int samples) {
        std::vector<double> ms;
        for (int i = 0; i < samples; ++i) {
          const long long start = NowNs();
          poster.Post(++seq);
          const long long last = std::max(on_first.WaitFor(seq), on_second.WaitFor(seq));
          ms.push_back(static_cast<double>(last - start) / 1e6);
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::sort(ms.begin(), ms.end());
        return ms;
      };
      run(5);  // warm-up
      PrintLatency("shared (two instances over Redis, posted to the first)", n, run(100));
    }
    RequestCosts("one process, in memory", app, session_ids.front());
    RequestCosts("two instances, Redis", *first, ids.front());
    second->Stop();
    first->Stop();
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is measured
  std::vector<std::pair<std::string, int>> runs;
  for (int i = 1; i + 1 < argc; i += 2) runs.emplace_back(argv[i], std::atoi(argv[i + 1]));
  if (runs.empty()) {
    runs = {{"memory", 10000}, {"memory", 18000}, {"latency", 1000}, {"latency", 10000},
            {"floor", 10000},  {"rate", 1000},    {"stalled", 10000}};
  }
  int most = 0;
  for (const auto& run : runs) most = std::max(most, run.second);

  std::printf("open-file limit %zu\n", http::RaiseOpenFileLimit());
  const auto dir =
      std::filesystem::temp_directory_path() / ("tovarel-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / ".env") << "APP_NAME=Tovarel\n";  // no NOTIFY_TOKEN: loopback callers only

  auto app = StartApp(dir, most, "");
  Bench bench{*app, dir, PlantSessions(*app, most)};
  // A few connections first, so that the threads' first allocations are not counted.
  bench.Memory(16);
  for (const auto& [what, n] : runs) {
    if (what == "memory") bench.Memory(n);
    if (what == "latency") bench.Latency(n);
    if (what == "rate") bench.Rate(n);
    if (what == "stalled") bench.Stalled(n);
    if (what == "floor") bench.Floor(n);
    if (what == "shared") bench.Shared(n);
    std::fflush(stdout);
  }
  app->Stop();
  std::filesystem::remove_all(dir);
  return 0;
}
