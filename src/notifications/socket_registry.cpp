#include "notifications/socket_registry.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "notifications/message.hpp"

namespace tovarel {
namespace {

std::size_t SessionKey(std::string_view session_id) {
  return std::hash<std::string_view>{}(session_id);
}

// A catching-up page is sent this much at a time, and the next part once it has been written:
// well within the bounds of a connection's outbound queue.
constexpr std::size_t kReplayMessages = 64;
constexpr std::size_t kReplayBytes = 64 * 1024;

std::shared_ptr<const std::string> Shared(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

bool SameSocket(const std::weak_ptr<http::WebSocket>& a, const std::weak_ptr<http::WebSocket>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

struct SocketRegistry::Command {
  enum class Kind { kSendToAll, kSend, kClose };
  Kind kind = Kind::kSendToAll;
  std::weak_ptr<http::WebSocket> target;    // kSend, kClose
  std::shared_ptr<const std::string> text;  // kSendToAll, kSend
  std::uint16_t code = 0;                   // kClose
  std::uint64_t seq = 0;                    // kSendToAll, kSend
  // kSendToAll: when it was sent, for its delivery time.
  std::chrono::steady_clock::time_point sent_at{};
};

struct SocketRegistry::Shard {
  struct Member {
    std::weak_ptr<http::WebSocket> socket;
    Uuid user;  // so that the connection's end need not carry it
    Clock::TimePoint expires;
    // Messages numbered up to this one are not delivered live: they came before the page joined,
    // or reach it from the log.
    std::uint64_t live_after = 0;
    bool closed = false;       // sent nothing more; it leaves when its end is reported
    bool with_seq = false;     // its messages carry "seq"
    bool catching_up = false;  // fed from the log from live_after on, not live
  };

  explicit Shard(const void* own_thread) : thread(own_thread) {}

  const void* const thread;
  // Under the registry's lock.
  std::vector<Command> inbox;
  bool drain_posted = false;
  std::size_t joined = 0;               // members.size(), where other threads can read it
  std::weak_ptr<http::WebSocket> door;  // a member, through which the drain is posted
  // On the shard's own thread only. A list rather than a map: an idle page costs a few bytes less,
  // and a broadcast walks it in order.
  std::vector<Member> members;

  std::vector<Member>::iterator Find(const std::weak_ptr<http::WebSocket>& socket) {
    return std::find_if(members.begin(), members.end(),
                        [&](const Member& member) { return SameSocket(member.socket, socket); });
  }
};

SocketRegistry::SocketRegistry(std::shared_ptr<const Clock> clock, std::unique_ptr<ReplayLog> log)
    : clock_(std::move(clock)), log_(std::move(log)) {}

SocketRegistry::~SocketRegistry() = default;

void SocketRegistry::Join(const Uuid& user, std::string_view session_id, Clock::TimePoint expires,
                          const std::shared_ptr<http::WebSocket>& socket,
                          const std::function<bool()>& still_live, const ReplayRequest& replay) {
  Shard* joined = nullptr;
  std::uint64_t position = 0;
  {
    std::lock_guard lock(mu_);
    if (going_away_) {
      socket->CloseWithCode(kGoingAway);
      return;
    }
    if (!still_live()) {
      socket->CloseWithCode(kSessionEnded);
      return;
    }
    Shard& shard = ShardOf(*socket);
    if (const auto replaced = users_.find(user); replaced != users_.end()) {
      Close(replaced->second, kReplacedByNewerPage);
    }
    Entry entry{socket, &shard, SessionKey(session_id), expires};
    entry.join = ++joins_;
    users_[user] = entry;
    if (on_join_) on_join_(user, entry.join);
    Shard::Member member{socket, user, expires};
    member.with_seq = replay.with_seq || replay.since.has_value();
    member.catching_up = replay.since.has_value();
    member.live_after = replay.since.value_or(log_->Last());
    position = member.live_after;
    shard.members.push_back(std::move(member));
    ++shard.joined;
    if (shard.door.expired()) shard.door = socket;
    joined = &shard;
  }
  // On the page's own thread, before any drain can deliver to it.
  if (replay.since) {
    Replay(*joined, socket, user);
  } else if (replay.with_seq) {
    socket->SendOnOwnThread(Shared(ReplayStartFrame(position)));
  }
}

void SocketRegistry::Leave(const http::WebSocket& socket) {
  std::lock_guard lock(mu_);
  Shard& shard = ShardOf(socket);
  const auto leaving =
      std::find_if(shard.members.begin(), shard.members.end(),
                   [&](const auto& member) { return member.socket.lock().get() == &socket; });
  std::optional<Uuid> user;
  if (leaving != shard.members.end()) {
    user = leaving->user;
    *leaving = std::move(shard.members.back());
    shard.members.pop_back();
    shard.joined = shard.members.size();
  }
  if (shard.door.expired() || shard.door.lock().get() == &socket) {
    shard.door =
        shard.members.empty() ? std::weak_ptr<http::WebSocket>() : shard.members.front().socket;
  }
  if (!user) return;
  const auto entry = users_.find(*user);
  if (entry != users_.end() && entry->second.socket.lock().get() == &socket) users_.erase(entry);
}

void SocketRegistry::SendToUser(const Uuid& user, std::shared_ptr<const std::string> text) {
  std::lock_guard lock(mu_);
  DeliverLocked(log_->Last() + 1, user, std::move(text));
}

void SocketRegistry::SendToAll(std::shared_ptr<const std::string> text) {
  std::lock_guard lock(mu_);
  DeliverLocked(log_->Last() + 1, std::nullopt, std::move(text));
}

bool SocketRegistry::Deliver(std::uint64_t seq, const std::optional<Uuid>& user,
                             std::shared_ptr<const std::string> text) {
  std::lock_guard lock(mu_);
  if (seq <= log_->Last()) return false;
  DeliverLocked(seq, user, std::move(text));
  return true;
}

void SocketRegistry::DeliverLocked(std::uint64_t seq, const std::optional<Uuid>& user,
                                   std::shared_ptr<const std::string> text) {
  log_->Keep(seq, user, text);
  if (user) {
    const auto entry = users_.find(*user);
    if (entry == users_.end()) return;
    metrics_.user_messages.Add();
    Push(*entry->second.shard,
         Command{Command::Kind::kSend, entry->second.socket, std::move(text), 0, seq});
    return;
  }
  metrics_.broadcasts.Add();
  const auto now = std::chrono::steady_clock::now();
  for (const auto& shard : shards_) {
    if (shard->joined != 0) {
      Push(*shard, Command{Command::Kind::kSendToAll, {}, text, 0, seq, now});
    }
  }
}

void SocketRegistry::Lost(std::uint64_t upto) {
  std::lock_guard lock(mu_);
  log_->Lost(upto);
}

void SocketRegistry::JoinedInOrder(const Uuid& user, std::optional<std::uint64_t> ours) {
  std::lock_guard lock(mu_);
  const auto entry = users_.find(user);
  if (entry == users_.end()) return;
  if (ours) {
    if (*ours == entry->second.join) entry->second.ordered = true;
    // An older join of ours: the page it registered was replaced here already.
    return;
  }
  // Another instance's page joined. Ours came before it when its own join has been read already;
  // otherwise ours comes after, and the other instance closes its page when it reads ours.
  if (!entry->second.ordered) return;
  Close(entry->second, kReplacedByNewerPage);
  users_.erase(entry);
}

void SocketRegistry::EndSession(const Uuid& user, std::string_view session_id) {
  std::lock_guard lock(mu_);
  const auto entry = users_.find(user);
  if (entry == users_.end() || entry->second.session != SessionKey(session_id)) return;
  Close(entry->second, kSessionEnded);
  users_.erase(entry);
}

void SocketRegistry::CloseExpired() {
  const auto now = clock_->Now();
  std::lock_guard lock(mu_);
  std::erase_if(users_, [&](const auto& user_entry) {
    if (now <= user_entry.second.expires) return false;
    Close(user_entry.second, kSessionEnded);
    return true;
  });
}

void SocketRegistry::CloseAll() {
  std::lock_guard lock(mu_);
  going_away_ = true;
  for (const auto& [user, entry] : users_) Close(entry, kGoingAway);
  users_.clear();
}

std::size_t SocketRegistry::size() const {
  std::lock_guard lock(mu_);
  return users_.size();
}

SocketRegistry::Shard& SocketRegistry::ShardOf(const http::WebSocket& socket) {
  for (const auto& shard : shards_) {
    if (shard->thread == socket.own_thread()) return *shard;
  }
  return *shards_.emplace_back(std::make_unique<Shard>(socket.own_thread()));
}

void SocketRegistry::Close(const Entry& entry, std::uint16_t code) {
  Push(*entry.shard, Command{Command::Kind::kClose, entry.socket, nullptr, code});
}

void SocketRegistry::Push(Shard& shard, Command command) {
  shard.inbox.push_back(std::move(command));
  if (shard.drain_posted) return;
  const auto door = shard.door.lock();
  if (!door) {  // no open member is left on that thread: nobody to deliver to or close
    shard.inbox.clear();
    return;
  }
  shard.drain_posted = true;
  door->RunOnOwnThread([this, &shard] { Drain(shard); });
}

void SocketRegistry::Drain(Shard& shard) {
  std::vector<Command> batch;
  {
    std::lock_guard lock(mu_);
    batch.swap(shard.inbox);
    shard.drain_posted = false;
  }
  const auto now = clock_->Now();
  const auto close = [](Shard::Member& member, http::WebSocket& socket, std::uint16_t code) {
    member.closed = true;
    socket.CloseWithCode(code);
  };
  // A page whose session has expired is closed rather than sent anything. The form with "seq" is
  // made once per command, when a page of the shard asks for it.
  std::shared_ptr<const std::string> with_seq;
  const auto deliver = [&](Shard::Member& member, const Command& command) {
    if (member.closed || member.catching_up || command.seq <= member.live_after) return;
    const auto socket = member.socket.lock();
    if (!socket) return;
    if (now > member.expires) {
      close(member, *socket, kSessionEnded);
      return;
    }
    if (!member.with_seq) {
      socket->SendOnOwnThread(command.text);
      return;
    }
    if (!with_seq) with_seq = Shared(WithSeq(*command.text, command.seq));
    socket->SendOnOwnThread(with_seq);
  };
  for (const Command& command : batch) {
    with_seq.reset();
    if (command.kind == Command::Kind::kSendToAll) {
      for (auto& member : shard.members) deliver(member, command);
      metrics_.broadcast_delivery.Observe(std::chrono::steady_clock::now() - command.sent_at);
      continue;
    }
    const auto target = command.target.lock();
    const auto found = target ? shard.Find(command.target) : shard.members.end();
    if (found == shard.members.end()) continue;
    if (command.kind == Command::Kind::kSend) {
      deliver(*found, command);
    } else if (!found->closed) {
      close(*found, *target, command.code);
    }
  }
}

void SocketRegistry::Replay(Shard& shard, const std::weak_ptr<http::WebSocket>& page,
                            const Uuid& user) {
  const auto socket = page.lock();
  if (!socket) return;
  std::vector<std::shared_ptr<const std::string>> frames;
  bool more = false;
  {
    std::lock_guard lock(mu_);
    const auto member = shard.Find(page);
    if (member == shard.members.end() || member->closed || !member->catching_up) return;
    const auto batch = log_->After(member->live_after, user, kReplayMessages, kReplayBytes);
    if (batch.gap) frames.push_back(Shared(ReplayGapFrame(batch.oldest)));
    for (const auto& kept : batch.messages)
      frames.push_back(Shared(WithSeq(*kept.frame, kept.seq)));
    if (batch.complete) {
      // Live from here: what is numbered later reaches the page through its inbox. A position
      // ahead of the log without a gap (another instance has read further in the stream that
      // both follow) stays: what the page has seen is not sent again.
      member->catching_up = false;
      member->live_after = batch.gap ? log_->Last() : std::max(member->live_after, log_->Last());
    } else {
      member->live_after = batch.messages.back().seq;
      more = true;
    }
  }
  for (const auto& frame : frames) {
    if (!socket->SendOnOwnThread(frame)) return;
  }
  if (more) {
    socket->WhenWritten([this, &shard, page, user] { Replay(shard, page, user); });
  }
}

}  // namespace tovarel
