/*
 * Wraps a hiredis context so that its failures come back as values. Open connects, sets the
 * time-out, then signs in and selects the database through the same Command that callers use
 * later. Command is Send followed by ReadReply; both refuse to go on once broken_ is set, which
 * Broke does when hiredis reports a failure. Convert copies each reply into a RedisReply, so no
 * hiredis memory is needed after ReadReply returns.
 */
#include "redis/redis_connection.hpp"

#include <hiredis/hiredis.h>
#include <sys/time.h>

#include <csignal>
#include <utility>

namespace tovarel::redis {

namespace {

// Splits the time into whole seconds and the rest in microseconds: 1500 ms gives tv_sec 1 and
// tv_usec 500000.
timeval ToTimeval(std::chrono::milliseconds ms) {
  timeval tv{};
  tv.tv_sec = static_cast<decltype(tv.tv_sec)>(ms.count() / 1000);
  tv.tv_usec = static_cast<decltype(tv.tv_usec)>((ms.count() % 1000) * 1000);
  return tv;
}

// Copies a reply and, by calling itself, the elements of arrays nested to whatever depth, in their
// order. A type without a case of its own stays kNil, the default of RedisReply.
RedisReply Convert(const redisReply& reply) {
  RedisReply out;
  switch (reply.type) {
    case REDIS_REPLY_INTEGER:
      out.type = RedisReply::Type::kInteger;
      out.integer = reply.integer;
      break;
    case REDIS_REPLY_STRING:
    case REDIS_REPLY_STATUS:
      out.type =
          reply.type == REDIS_REPLY_STRING ? RedisReply::Type::kString : RedisReply::Type::kStatus;
      // Copied by length, since a bulk string may contain NUL bytes.
      out.text.assign(reply.str, reply.len);
      break;
    case REDIS_REPLY_ARRAY:
      out.type = RedisReply::Type::kArray;
      out.elements.reserve(reply.elements);
      for (std::size_t i = 0; i < reply.elements; ++i)
        out.elements.push_back(Convert(*reply.element[i]));
      break;
    default:
      break;
  }
  return out;
}

struct ReplyFree {
  void operator()(void* reply) const { freeReplyObject(reply); }
};

}  // namespace

Result<std::unique_ptr<RedisConnection>> RedisConnection::Open(
    const RedisUrl& url, std::chrono::milliseconds connect_timeout,
    std::chrono::milliseconds io_timeout) {
  // hiredis writes with write(2): a peer that has gone away must give an error, not SIGPIPE,
  // which would end the whole process.
  static const bool kSigpipeIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)kSigpipeIgnored;
  const std::string where = url.Redacted();
  redisContext* context =
      redisConnectWithTimeout(url.host.c_str(), url.port, ToTimeval(connect_timeout));
  if (context == nullptr) return Error("cannot reach Redis at " + where, Error::Kind::kUnavailable);
  // hiredis reports a failed connect in a context that still has to be freed. The message is built
  // first because errstr lives inside that context.
  if (context->err != 0) {
    Error error("cannot reach Redis at " + where + ": " + context->errstr,
                Error::Kind::kUnavailable);
    redisFree(context);
    return error;
  }
  if (io_timeout.count() > 0 && redisSetTimeout(context, ToTimeval(io_timeout)) != REDIS_OK) {
    redisFree(context);
    return Error("cannot set the time-out of the Redis connection to " + where,
                 Error::Kind::kUnavailable);
  }
  // From here the connection owns the context, so the early returns below close it without a
  // redisFree. The constructor is private, which rules out std::make_unique.
  std::unique_ptr<RedisConnection> connection(new RedisConnection(context, where));
  // AUTH comes before SELECT, since a server that asks for a password refuses other commands until
  // the sign-in. It takes the password alone, or the user and then the password.
  if (!url.password.empty()) {
    std::vector<std::string> auth{"AUTH"};
    if (!url.user.empty()) auth.push_back(url.user);
    auth.push_back(url.password);
    // The reply's text never holds the password; a refusal is an outage of this store to us.
    if (auto signed_in = connection->Command(auth); !signed_in) {
      return Error("Redis at " + where + " refused the sign-in: " + signed_in.error().message(),
                   Error::Kind::kUnavailable);
    }
  }
  // A new connection starts on database 0, so that one needs no SELECT.
  if (url.db != 0) {
    if (auto selected = connection->Command({"SELECT", std::to_string(url.db)}); !selected) {
      return Error("Redis at " + where + " refused the database: " + selected.error().message(),
                   Error::Kind::kUnavailable);
    }
  }
  return connection;
}

RedisConnection::RedisConnection(redisContext* context, std::string where)
    : context_(context), where_(std::move(where)) {}

RedisConnection::~RedisConnection() { redisFree(context_); }

// Marks the connection broken for good: nothing resets broken_, and the pool drops such a
// connection when it is released.
Error RedisConnection::Broke(std::string_view doing) {
  broken_ = true;
  std::string why = context_->err != 0 ? context_->errstr : "no reply";
  // hiredis reports an expired socket time-out with the system's text for EAGAIN, which would tell
  // a reader of the log little.
  if (why.find("Resource temporarily unavailable") != std::string::npos) why = "timed out";
  return Error("Redis at " + where_ + " failed while " + std::string(doing) + ": " + why,
               Error::Kind::kUnavailable);
}

Status RedisConnection::Send(const std::vector<std::string>& args) {
  if (broken_)
    return Error("the Redis connection to " + where_ + " is broken", Error::Kind::kUnavailable);
  // These pointers borrow from args and are needed only during the call below, which copies the
  // bytes.
  std::vector<const char*> argv;
  std::vector<std::size_t> lengths;
  argv.reserve(args.size());
  lengths.reserve(args.size());
  for (const auto& arg : args) {
    argv.push_back(arg.data());
    lengths.push_back(arg.size());
  }
  // hiredis only adds the command to its output buffer here; the bytes go out when ReadReply has
  // to wait for a reply.
  if (redisAppendCommandArgv(context_, static_cast<int>(args.size()), argv.data(),
                             lengths.data()) != REDIS_OK) {
    return Broke("sending a command");
  }
  return {};
}

Result<RedisReply> RedisConnection::ReadReply() {
  if (broken_)
    return Error("the Redis connection to " + where_ + " is broken", Error::Kind::kUnavailable);
  void* raw = nullptr;
  if (redisGetReply(context_, &raw) != REDIS_OK || raw == nullptr)
    return Broke("waiting for a reply");
  // Frees the reply on both returns below, after its text has been copied.
  const std::unique_ptr<void, ReplyFree> owned(raw);
  const auto& reply = *static_cast<const redisReply*>(raw);
  // broken_ stays false here: the reply was read whole, so the connection is still in step and can
  // take the next command.
  if (reply.type == REDIS_REPLY_ERROR) return Error(std::string(reply.str, reply.len));
  return Convert(reply);
}

Result<RedisReply> RedisConnection::Command(const std::vector<std::string>& args) {
  if (auto sent = Send(args); !sent) return sent.error();
  return ReadReply();
}

}  // namespace tovarel::redis
