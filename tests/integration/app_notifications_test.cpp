/*
 * Plays both ends of live notifications: messages go in through the hub or the two POST endpoints,
 * and real WebSocket clients read what comes out. A typical test plants a session in the app's
 * session table, opens "/ws" with its cookie, and sends probes until one arrives, because a
 * message sent before the hub has registered the page would be missed. Late probes may still be on
 * their way, so those pages are then read through NextMessage(). The replay tests instead connect
 * with "seq" or "since" and check the number on each frame they read. Sessions expire by the app's
 * test clock, which tests move forward instead of waiting.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "auth/session_store.hpp"
#include "base/uuid.hpp"
#include "http/handler.hpp"
#include "http/response_writer.hpp"
#include "notifications/message.hpp"
#include "notifications/ws_handler.hpp"
#include "support/app_fixture.hpp"
#include "support/http_client.hpp"
#include "support/websocket_client.hpp"

// Live payment notifications through the assembled App: the "/ws" handshake, the hub's table of
// one connection per user, the two sending endpoints and the bounds that protect the hub.
namespace tovarel {
namespace {

using test::HttpClient;
using test::Response;
using test::TestApp;
using test::WebSocketClient;
using namespace std::chrono_literals;

// NextMessage() spells this word out in the text it searches for, so the two must change together.
constexpr const char* kProbeType = "probe";

// The app is built anew for each test, so the hub and the session table start empty. The exact hub
// sizes checked below depend on that.
class AppNotificationsTest : public ::testing::Test {
 protected:
  // A live session of a new user, straight into the table; its session id.
  std::string PlantSession(const Uuid& user_id, const std::string& role = "User") {
    const std::string id = randomID();
    Session session;
    session.UserId = user_id.ToString();
    session.Username = "user-" + user_id.ToString().substr(0, 8);
    session.Role = role;
    // The expiry is counted from the app's clock, not the system's, so that advancing that clock
    // can end the session.
    session.Expires = app_.clock().Now() + SessionDuration;
    EXPECT_TRUE(app_.app().sessions().Set(id, session));
    return id;
  }

  static http::Headers WithCookie(const std::string& session_id) {
    http::Headers headers;
    headers.Add("Cookie", "session_id=" + session_id);
    return headers;
  }

  // A pointer lets a test drop the connection with reset() and keep several in a vector. The
  // handshake being over does not mean that the hub has the page yet; see WaitUntilRegistered().
  std::unique_ptr<WebSocketClient> Connect(const std::string& session_id) {
    return std::make_unique<WebSocketClient>(app_.port(), "/ws", WithCookie(session_id));
  }

  // Sends probes to user until one reaches client, so that client is known to be registered.
  void WaitUntilRegistered(const Uuid& user, WebSocketClient& client) {
    // SendToUser() gives true even for a user with no connection, so arrival is the one usable
    // sign. 200 tries of up to 50 ms each make about 10 seconds. A probe slower than 50 ms is
    // followed by another, so several may arrive after this returns. Whatever message comes first
    // ends the wait, so this belongs before the test's own sends.
    for (int i = 0; i < 200; ++i) {
      EXPECT_TRUE(app_.app().hub().SendToUser(user, Message{"", "", "", kProbeType}));
      if (client.Read(50ms)) return;
    }
    FAIL() << "the connection was never registered";
  }

  // The next message that is not a probe.
  static std::optional<std::string> NextMessage(WebSocketClient& client,
                                                std::chrono::milliseconds timeout = 10s) {
    // The timeout starts again after each probe skipped, so the whole wait can be longer than
    // timeout. An empty result means that a read gave nothing; where it matters whether the
    // connection has ended, tests ask WaitForEnd().
    while (auto message = client.Read(timeout)) {
      if (message->find("\"Type\":\"probe\"") == std::string::npos) return message;
    }
    return std::nullopt;
  }

  Response Post(const std::string& suffix, const std::string& body, http::Headers headers = {}) {
    return HttpClient(app_.port()).Send("POST", app_.Path(suffix), headers, body);
  }

  // The line is appended, so a second call leaves two NOTIFY_TOKEN lines in the file, and the
  // later one has to win. The stream is closed by the end of the statement, before the next
  // request.
  void SetNotifyToken(const std::string& token) {
    std::ofstream(app_.dir() / ".env", std::ios::app) << "NOTIFY_TOKEN=" << token << "\n";
  }

  TestApp app_;
};

// The expected text comes from the same EncodeMessage() that the app's messages use, so a change
// of the wire form would go unnoticed here. MessageTest pins that form down with literal strings.
std::string Frame(const std::string& mobile, const std::string& amount,
                  const std::string& payload = "", const std::string& type = "payment") {
  return EncodeMessage(Message{mobile, amount, payload, type});
}

// Reading is lenient about names and writing is strict: keys match in any letter case, an unknown
// key and the text after the object are ignored, and the output has four keys in a fixed order and
// spelling, then a newline. A missing field is written as an empty string.
TEST(MessageTest, DecodesAndWritesTheWireForm) {
  const auto decoded = DecodeMessage(
      R"({"mobile":"0712","AMOUNT2DP":"12.50","Payload":"x \"y\"","type":"payment","extra":[1]} rest)");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(EncodeMessage(decoded.value()),
            "{\"Mobile\":\"0712\",\"Amount2dp\":\"12.50\",\"payload\":\"x \\\"y\\\"\","
            "\"Type\":\"payment\"}\n");
  EXPECT_EQ(EncodeMessage(Message{}),
            "{\"Mobile\":\"\",\"Amount2dp\":\"\",\"payload\":\"\",\"Type\":\"\"}\n");

  // A value must be a string: a number, null or a nested object is refused, as are cut-off JSON,
  // blank input and a top level that is not an object.
  for (const char* bad : {"", "  ", "{\"Mobile\":", "{\"Amount2dp\":12.5}", "{\"Mobile\":null}",
                          "[]", "\"text\"", "{\"payload\":{\"a\":\"b\"}}"}) {
    EXPECT_FALSE(DecodeMessage(bad)) << bad;
  }
}

TEST_F(AppNotificationsTest, HandshakesAreRefusedBeforeAnyUpgrade) {
  const std::string session = PlantSession(Uuid::NewRandom());
  struct Case {
    const char* name;
    http::Headers headers;
    int status;
    const char* body;
  };
  http::Headers unknown = WithCookie(randomID());
  // The two foreign origins come with a valid session, so their 403 can only be due to the Origin
  // header. The second has the right host and differs by port alone.
  http::Headers foreign = WithCookie(session);
  foreign.Add("Origin", "https://evil.example");
  http::Headers foreign_port = WithCookie(session);
  foreign_port.Add("Origin", "http://127.0.0.1:1");
  const Case cases[] = {
      {"no cookie", {}, 401, "Unauthorized\n"},
      {"unknown session", unknown, 401, "Unauthorized\n"},
      {"another host", foreign, 403, "Forbidden\n"},
      {"another port", foreign_port, 403, "Forbidden\n"},
  };
  for (const Case& c : cases) {
    WebSocketClient client(app_.port(), "/ws", c.headers);
    EXPECT_FALSE(client.open()) << c.name;
    EXPECT_EQ(client.refused_status(), c.status) << c.name;
    EXPECT_EQ(client.refused_body(), c.body) << c.name;
  }

  // Not a WebSocket handshake at all: a plain GET, and a POST.
  HttpClient http(app_.port());
  // The cookie is valid here too, so the 400 is about the missing upgrade and not about the
  // session.
  const Response plain = http.Get("/ws", WithCookie(session));
  EXPECT_EQ(plain.status, 400);
  EXPECT_EQ(plain.body, "Bad Request\n");
  const Response posted = http.Send("POST", "/ws", WithCookie(session), "{}");
  EXPECT_EQ(posted.status, 405);
  EXPECT_EQ(posted.body, "Method Not Allowed\n");
  // No refusal may leave an entry in the hub. This is checked before the accepted handshakes
  // below, which would add entries.
  EXPECT_EQ(app_.app().hub().size(), 0u);

  // Our own origin, in any letter case, and no Origin at all, are accepted.
  http::Headers own = WithCookie(session);
  own.Add("Origin", "HTTP://127.0.0.1:" + std::to_string(app_.port()));
  EXPECT_TRUE(WebSocketClient(app_.port(), "/ws", own).open());
  EXPECT_TRUE(WebSocketClient(app_.port(), "/ws", WithCookie(session)).open());
}

TEST_F(AppNotificationsTest, NotifyReachesEveryUserAndSendToUserOnlyOne) {
  Hub& hub = app_.app().hub();
  EXPECT_TRUE(
      hub.Notify(Message{"0712", "1.00", "", "payment"}));  // an empty table: nothing happens
  // A user with no connection is not an error: the call still gives true.
  EXPECT_TRUE(hub.SendToUser(Uuid::NewRandom(), Message{}));

  std::vector<Uuid> users;
  std::vector<std::unique_ptr<WebSocketClient>> clients;
  for (int i = 0; i < 3; ++i) {
    users.push_back(Uuid::NewRandom());
    // One user has another role than the rest, to show that a broadcast reaches pages whatever
    // their role.
    clients.push_back(Connect(PlantSession(users.back(), i == 0 ? "SA" : "User")));
    WaitUntilRegistered(users.back(), *clients.back());
  }

  EXPECT_TRUE(hub.Notify(Message{"0712", "10.00", "", "payment"}));
  for (auto& client : clients) EXPECT_EQ(NextMessage(*client), Frame("0712", "10.00"));

  // The broadcast that follows makes a timed wait for silence unnecessary. Page 1 must read 5.00
  // and then 20.00, while the next message on pages 0 and 2 must already be 20.00; a stray 5.00
  // would show up in its place.
  EXPECT_TRUE(hub.SendToUser(users[1], Message{"0799", "5.00", "", "payment"}));
  EXPECT_TRUE(
      hub.SendToUser(Uuid::NewRandom(), Message{"0700", "1.00", "", "payment"}));  // no connection
  EXPECT_TRUE(hub.Notify(Message{"0712", "20.00", "", "payment"}));
  EXPECT_EQ(NextMessage(*clients[1]), Frame("0799", "5.00"));
  for (auto& client : clients) EXPECT_EQ(NextMessage(*client), Frame("0712", "20.00"));
}

TEST_F(AppNotificationsTest, ANewConnectionReplacesTheUsersOldOne) {
  const Uuid user = Uuid::NewRandom();
  const std::string session = PlantSession(user);
  auto first = Connect(session);
  // The first connection has to be in the table before the second one opens, or the order in which
  // they register would be left to chance.
  WaitUntilRegistered(user, *first);
  auto second = Connect(session);
  // Probes go to the user's current connection, so one arriving here shows that the second has
  // taken the first one's place.
  WaitUntilRegistered(user, *second);

  // The old one is closed with the code that tells its page another page took over, and its end
  // leaves the new one in place.
  int code = 0;
  EXPECT_TRUE(first->WaitForEnd(5s, &code));
  EXPECT_EQ(code, kReplacedByNewerPage);
  EXPECT_TRUE(app_.app().hub().SendToUser(user, Message{"0712", "1.00", "", "payment"}));
  EXPECT_EQ(NextMessage(*second), Frame("0712", "1.00"));
  EXPECT_TRUE(app_.app().hub().Notify(Message{"0712", "2.00", "", "payment"}));
  EXPECT_EQ(NextMessage(*second), Frame("0712", "2.00"));
  // Both connections belong to the same user, so clearing up after the old one must not remove the
  // entry, which is now the new one's. The message 3.00 would be lost if it did.
  first.reset();
  EXPECT_TRUE(app_.app().hub().SendToUser(user, Message{"0712", "3.00", "", "payment"}));
  EXPECT_EQ(NextMessage(*second), Frame("0712", "3.00"));
  EXPECT_EQ(app_.app().hub().size(), 1u);

  second->Close();
  // The server learns of the close a little later, so the size is polled for up to 500 × 10 ms, or
  // 5 seconds.
  for (int i = 0; i < 500 && app_.app().hub().size() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(app_.app().hub().size(), 0u);
}

TEST_F(AppNotificationsTest, WhatAPageSendsIsDroppedAndOversizedMessagesClose) {
  const Uuid user = Uuid::NewRandom();
  const std::string session = PlantSession(user);
  auto client = Connect(session);
  WaitUntilRegistered(user, *client);
  client->SendText("hello");
  client->SendBinary(std::string(1000, '\x01'));
  // 64 × 1024 = 65536 bytes must still be accepted, and the delivery below shows that the
  // connection survived it. One byte more, 65537, ends it with 1009, WebSocket's close code for a
  // message that is too big.
  client->SendText(std::string(64 * 1024, 'a'));  // at the limit
  EXPECT_TRUE(app_.app().hub().SendToUser(user, Message{"0712", "1.00", "", "payment"}));
  EXPECT_EQ(NextMessage(*client), Frame("0712", "1.00"));

  client->SendText(std::string(64 * 1024 + 1, 'a'));
  int code = 0;
  EXPECT_TRUE(client->WaitForEnd(10s, &code));
  EXPECT_EQ(code, 1009);
}

TEST_F(AppNotificationsTest, TwoConcurrentSendsToOneUserArriveAsTwoWholeFrames) {
  const Uuid user = Uuid::NewRandom();
  auto client = Connect(PlantSession(user));
  WaitUntilRegistered(user, *client);
  // Frames of 100 KiB give the two sends time to overlap. If their bytes were mixed, neither would
  // equal its expected text.
  const std::string big(100 * 1024, 'p');
  std::thread a([&] {
    EXPECT_TRUE(app_.app().hub().SendToUser(user, Message{"a", "1", big, "payment"}));
  });
  std::thread b([&] {
    EXPECT_TRUE(app_.app().hub().SendToUser(user, Message{"b", "2", big, "payment"}));
  });
  a.join();
  b.join();
  std::vector<std::string> got;
  for (int i = 0; i < 2; ++i) got.push_back(NextMessage(*client).value_or(""));
  // Either frame may come first, so they are sorted. Mobile is the first key, so "a" sorts before
  // "b". A missing frame was stored as an empty string, which sorts first and fails the
  // comparison.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got[0], Frame("a", "1", big));
  EXPECT_EQ(got[1], Frame("b", "2", big));
}

TEST_F(AppNotificationsTest, BroadcastEndpointChecksTheTokenAndTheBody) {
  const Uuid user = Uuid::NewRandom();
  auto client = Connect(PlantSession(user));
  WaitUntilRegistered(user, *client);
  const std::string body = R"({"mobile":"0712","amount2dp":"9.99","payload":"p","type":"payment"})";

  // Without a token: loopback callers only, whatever the method.
  Response sent = HttpClient(app_.port()).Send("GET", app_.Path("/ws-notify"), {}, body);
  EXPECT_EQ(sent.status, 200);
  EXPECT_EQ(sent.body, "sent");
  EXPECT_EQ(NextMessage(*client), Frame("0712", "9.99", "p"));
  // A real socket would come from loopback, so these two outside callers, one IPv4 and one IPv6,
  // are served in-process.
  for (const char* remote : {"203.0.113.7:4000", "[2001:db8::1]:4000"}) {
    http::Request r = http::MakeRequest("POST", app_.Path("/ws-notify"));
    r.remote_addr = remote;
    r.body = body;
    http::ResponseWriter w;
    http::ServeInPlace(app_.app().handler(), w, r);
    EXPECT_EQ(w.status(), 401) << remote;
    EXPECT_EQ(w.body(), "Unauthorized\n") << remote;
  }

  SetNotifyToken("s3cret-token");
  struct Case {
    const char* authorization;
    int status;
  };
  // One row of the five is accepted, so one message must arrive. The caller is on loopback
  // throughout, and that no longer helps once a token is set.
  for (const Case& c :
       {Case{nullptr, 401}, Case{"Bearer wrong", 401}, Case{"Bearer s3cret-toke", 401},
        Case{"Basic s3cret-token", 401}, Case{"Bearer s3cret-token", 200}}) {
    http::Headers headers;
    if (c.authorization) headers.Add("Authorization", c.authorization);
    const Response answer = Post("/ws-notify", body, headers);
    EXPECT_EQ(answer.status, c.status) << (c.authorization ? c.authorization : "none");
  }
  EXPECT_EQ(NextMessage(*client), Frame("0712", "9.99", "p"));  // the one accepted, only

  http::Headers authorized;
  authorized.Add("Authorization", "Bearer s3cret-token");
  // The right token is sent with each bad body, so the 400 is about the body.
  for (const char* bad : {"", "{\"amount2dp\":9.99}", "{\"mobile\":", "{\"type\":true}"}) {
    const Response refused = Post("/ws-notify", bad, authorized);
    EXPECT_EQ(refused.status, 400) << bad;
    EXPECT_EQ(refused.body, "Invalid JSON\n") << bad;
  }
  // The silence covers the four callers refused for their token as well as the bad bodies: none of
  // them reached the page.
  EXPECT_EQ(NextMessage(*client, 300ms), std::nullopt);
}

// An announcement larger than a page's outbound queue would close every page, and a page that
// asks for what it missed would be fed it again at each reconnect: it is refused at the door.
TEST_F(AppNotificationsTest, AnAnnouncementTooLargeForAPageIsRefusedAndThePagesStayOpen) {
  const Uuid user = Uuid::NewRandom();
  const std::string session = PlantSession(user);
  auto page = Connect(session);
  WaitUntilRegistered(user, *page);
  const std::string huge =
      R"({"mobile":"0712","amount2dp":"1.00","payload":")" + std::string(100 * 1024, 'x') + R"("})";
  // The cookie is what "/notify-cust" needs to know its caller; "/ws-notify" accepts this request
  // because it comes from loopback. Both must apply the bound.
  for (const char* path : {"/ws-notify", "/notify-cust"}) {
    const Response refused = Post(path, huge, WithCookie(session));
    EXPECT_EQ(refused.status, 413) << path;
  }
  EXPECT_EQ(Post("/ws-notify", R"({"mobile":"0712","amount2dp":"2.00"})").status, 200);
  // This being the next message shows that neither huge one was delivered. The body gave no
  // payload and no type, so both are empty strings in the frame.
  EXPECT_EQ(NextMessage(*page), Frame("0712", "2.00", "", ""));
  EXPECT_EQ(app_.app().hub().size(), 1u);
}

TEST_F(AppNotificationsTest, CallerEndpointSendsToTheCallersOwnConnection) {
  const Uuid ada = Uuid::NewRandom();
  const Uuid bob = Uuid::NewRandom();
  const std::string ada_session = PlantSession(ada);
  auto ada_page = Connect(ada_session);
  auto bob_page = Connect(PlantSession(bob));
  WaitUntilRegistered(ada, *ada_page);
  WaitUntilRegistered(bob, *bob_page);

  http::Headers headers = WithCookie(ada_session);
  // No user is named in the body: the receiver is the user of the session in the cookie.
  const Response sent = Post("/notify-cust", R"({"Mobile":"0712","Amount2dp":"3.00"})", headers);
  EXPECT_EQ(sent.status, 200);
  EXPECT_EQ(sent.body, "sent");
  EXPECT_EQ(NextMessage(*ada_page), Frame("0712", "3.00", "", ""));
  EXPECT_EQ(NextMessage(*bob_page, 300ms), std::nullopt);

  const Response got = HttpClient(app_.port()).Get(app_.Path("/notify-cust"), headers);
  // Unlike "/ws-notify", which answers a GET with a body, this endpoint wants a POST.
  EXPECT_EQ(got.status, 405);
  EXPECT_EQ(got.body, "Method not allowed\n");
  EXPECT_EQ(Post("/notify-cust", "{\"Mobile\":1}", headers).status, 400);
  // A signed-in user without a connection still gets "sent".
  EXPECT_EQ(Post("/notify-cust", "{}", WithCookie(PlantSession(Uuid::NewRandom()))).body, "sent");

  // There is no session cookie in these headers, and a request marked as coming from a script is
  // expected to get a plain 401.
  http::Headers ajax;
  ajax.Add("X-Requested-With", "XMLHttpRequest");
  EXPECT_EQ(Post("/notify-cust", "{}", ajax).status, 401);
}

TEST_F(AppNotificationsTest, AStalledPageIsClosedWhileTheOthersKeepReceiving) {
  const Uuid reader_user = Uuid::NewRandom();
  const Uuid stalled_user = Uuid::NewRandom();
  auto reader = Connect(PlantSession(reader_user));
  auto stalled = Connect(PlantSession(stalled_user));
  WaitUntilRegistered(reader_user, *reader);
  WaitUntilRegistered(stalled_user, *stalled);

  // The stalled page reads nothing: once the socket buffers are full its queue passes its bound.
  const std::string payload(64 * 1024, 's');
  // 200 payloads of 64 KiB make 12.5 MiB, meant to be more than the sockets will hold for a page
  // that does not read. The reader takes each message before the next is sent, so its own queue
  // stays short, and it must get each one even while the other page is stuck.
  for (int i = 0; i < 200; ++i) {
    EXPECT_TRUE(app_.app().hub().Notify(Message{"0712", std::to_string(i), payload, "payment"}));
    ASSERT_EQ(NextMessage(*reader), Frame("0712", std::to_string(i), payload)) << i;
  }
  EXPECT_TRUE(stalled->WaitForEnd(30s));
  // The client can see its connection end before the hub has dropped the entry, so the size is
  // polled.
  for (int i = 0; i < 500 && app_.app().hub().size() != 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(app_.app().hub().size(), 1u);
  EXPECT_TRUE(app_.app().hub().Notify(Message{"0712", "last", "", "payment"}));
  EXPECT_EQ(NextMessage(*reader), Frame("0712", "last"));
}

}  // namespace
}  // namespace tovarel

namespace tovarel {
namespace {

// The amount of a broadcast frame, which the order tests use as the announcement's number.
std::string AmountOf(const std::string& frame) {
  // The value is copied out because the parsed document is a temporary that is gone at the end of
  // this statement.
  const auto value = boost::json::parse(frame).as_object().at("Amount2dp").as_string();
  return std::string(value);
}

TEST_F(AppNotificationsTest, AnnouncementsReachEveryPageInTheOrderOfTheirCalls) {
  std::vector<std::unique_ptr<WebSocketClient>> pages;
  for (int i = 0; i < 3; ++i) {
    const Uuid user = Uuid::NewRandom();
    pages.push_back(Connect(PlantSession(user)));
    WaitUntilRegistered(user, *pages.back());
  }
  // One caller, its calls one after another over two kept-alive connections (and so, often, two
  // I/O threads); beside it a second caller whose calls overlap the first one's.
  constexpr int kRounds = 1000;
  // Sends one announcement and waits for its reply. The amount carries the caller's tag and the
  // round, so "a17" is round 17 of the first caller.
  const auto announce = [this](HttpClient& connection, const std::string& tag, int round) {
    const std::string body = R"({"mobile":"0712","amount2dp":")" + tag + std::to_string(round) +
                             R"(","payload":"","type":"payment"})";
    return connection.Send("POST", app_.Path("/ws-notify"), {}, body).status;
  };
  // Each thread has its own connection, and the second caller's rounds run freely against the
  // first one's.
  std::thread second_caller([&] {
    HttpClient connection(app_.port());
    for (int round = 0; round < kRounds; ++round) EXPECT_EQ(announce(connection, "b", round), 200);
  });
  HttpClient even(app_.port()), odd(app_.port());
  // A call starts when the reply to the one before has come, so this caller's order is well
  // defined even though its rounds alternate between two connections.
  for (int round = 0; round < kRounds; ++round) {
    EXPECT_EQ(announce(round % 2 == 0 ? even : odd, "a", round), 200);
  }
  second_caller.join();

  std::vector<std::vector<std::string>> seen(pages.size());
  // Reading begins after both callers are done, so the 2000 short frames have to wait for each
  // page until then.
  for (std::size_t page = 0; page < pages.size(); ++page) {
    std::vector<int> next{0, 0};  // the next round expected of each caller
    for (int i = 0; i < 2 * kRounds; ++i) {
      const auto frame = NextMessage(*pages[page]);
      ASSERT_TRUE(frame) << "page " << page << " after " << i << " messages";
      const std::string amount = AmountOf(*frame);
      const int caller = amount[0] == 'a' ? 0 : 1;
      // For "b7" the caller is 1 and the round text is "7", which must equal next[1] before it is
      // raised to 8. A lost, repeated or reordered announcement breaks the match.
      EXPECT_EQ(amount.substr(1), std::to_string(next[caller]++)) << "page " << page;
      seen[page].push_back(amount);
    }
  }
  // Calls that overlapped may come in either order, but in the same one on every page.
  EXPECT_EQ(seen[1], seen[0]);
  EXPECT_EQ(seen[2], seen[0]);
}

TEST_F(AppNotificationsTest, EveryWayASessionEndsClosesItsPageBeforeTheNextAnnouncement) {
  struct Case {
    const char* way;
    std::function<void(const std::string& session, const Uuid& user)> end;
    // False for expiry, because advancing the clock ends the bystander's session along with the
    // first one.
    bool others_live = true;  // the other page's session outlives it
  };
  SessionStore& sessions = app_.app().sessions();
  // Each function takes what its own way needs, the session id or the user, and ignores the rest.
  // Sessions planted after the clock has moved count from the new time, so the order of the rows
  // does not matter.
  const Case cases[] = {
      {"sign-out", [&](const std::string& id, const Uuid&) { (void)sessions.Delete(id); }},
      {"account deleted or role changed",
       [&](const std::string&, const Uuid& user) {
         (void)sessions.DeleteUserSessions(user.ToString());
       }},
      {"expiry, at the next announcement",
       [&](const std::string&, const Uuid&) { app_.clock().Advance(SessionDuration + 1s); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.way);
    const Uuid user = Uuid::NewRandom(), other = Uuid::NewRandom();
    const std::string session = PlantSession(user);
    auto page = Connect(session);
    WaitUntilRegistered(user, *page);
    auto bystander = Connect(PlantSession(other));
    WaitUntilRegistered(other, *bystander);

    c.end(session, user);
    EXPECT_TRUE(app_.app().hub().Notify(Message{"0712", "1.00", "", "payment"}));
    // An empty read could also be mere slowness, so the checks that follow ask for the actual end
    // and its code. Together they show that the page was closed without seeing the announcement.
    EXPECT_EQ(NextMessage(*page, 2s), std::nullopt);
    int code = 0;
    EXPECT_TRUE(page->WaitForEnd(5s, &code));
    EXPECT_EQ(code, kSessionEnded);
    if (c.others_live) {
      EXPECT_EQ(NextMessage(*bystander), Frame("0712", "1.00"));
    }
  }
}

TEST_F(AppNotificationsTest, APageOpenedForASessionThatEndedIsRefusedOrClosed) {
  const Uuid user = Uuid::NewRandom();
  const std::string session = PlantSession(user);
  // The session is gone before the page connects, so the handshake itself must refuse it, just as
  // it refuses an unknown session.
  ASSERT_TRUE(app_.app().sessions().Delete(session));
  WebSocketClient refused(app_.port(), "/ws", WithCookie(session));
  EXPECT_EQ(refused.refused_status(), 401);
}

TEST_F(AppNotificationsTest, WithoutATokenOnlyADirectLoopbackCallerIsServed) {
  const Uuid user = Uuid::NewRandom();
  auto page = Connect(PlantSession(user));
  WaitUntilRegistered(user, *page);
  const std::string body = R"({"mobile":"0712","amount2dp":"1.00","payload":"","type":"payment"})";
  struct Case {
    const char* header;
    const char* value;
    int status;
  };
  // The presence of a forwarding header decides, not its value: even one that names loopback is
  // refused.
  for (const Case& c :
       {Case{nullptr, nullptr, 200}, Case{"X-Forwarded-For", "203.0.113.5", 401},
        Case{"X-Forwarded-For", "127.0.0.1", 401}, Case{"Forwarded", "for=203.0.113.5", 401},
        Case{"X-Real-IP", "203.0.113.5", 401}}) {
    http::Headers headers;
    if (c.header) headers.Add(c.header, c.value);
    EXPECT_EQ(Post("/ws-notify", body, headers).status, c.status) << (c.header ? c.header : "none");
  }
  EXPECT_EQ(NextMessage(*page), Frame("0712", "1.00"));
  // One of the five requests was accepted, so a second message would mean that a refused one was
  // sent after all.
  EXPECT_EQ(NextMessage(*page, 300ms), std::nullopt);

  // An empty token read earlier does not stay in force once the file gives one.
  SetNotifyToken("");
  // An empty token counts as none, so a direct loopback caller is still served.
  EXPECT_EQ(Post("/ws-notify", body).status, 200);
  SetNotifyToken("now-set");
  EXPECT_EQ(Post("/ws-notify", body).status, 401);
  http::Headers authorized;
  authorized.Add("Authorization", "Bearer now-set");
  EXPECT_EQ(Post("/ws-notify", body, authorized).status, 200);
}

}  // namespace
}  // namespace tovarel

// --- Replay on reconnect, through real connections ----------------------------------------------

namespace tovarel {
namespace {

// A page's frame read as JSON.
boost::json::object Parsed(const std::string& frame) {
  // The object is returned by value, so it outlives the document it was parsed from.
  return boost::json::parse(frame).as_object();
}

// Meant for pages opened with "seq" or "since": at() throws on a frame that has no "seq" key.
std::uint64_t SeqOf(const std::string& frame) {
  return Parsed(frame).at("seq").to_number<std::uint64_t>();
}

// Opens a page of session asking for numbers, closes it, and gives the position it learnt: the
// number last given out when it joined; 0 when it learnt none.
std::uint64_t PositionOfAPageThatLeft(unsigned short port, const std::string& session) {
  // A page opened with "seq=1" gets a frame at once that carries the current number, before any
  // payment. The connection closes when page goes out of scope on return, which leaves the user
  // away with a known position.
  http::Headers cookie;
  cookie.Add("Cookie", "session_id=" + session);
  WebSocketClient page(port, "/ws?seq=1", cookie);
  const auto start = page.Read();
  EXPECT_TRUE(start);
  return start ? SeqOf(*start) : 0;
}

// The amount goes into the JSON as it is, so it must not hold quotes or backslashes. Tests use it
// as a label to tell payments apart.
std::string AnnounceBody(const std::string& amount) {
  return R"({"mobile":"0712","amount2dp":")" + amount + R"(","payload":"","type":"payment"})";
}

TEST_F(AppNotificationsTest, APageThatReconnectsReceivesThePaymentsItMissedOnceInOrder) {
  const Uuid ada = Uuid::NewRandom(), bob = Uuid::NewRandom();
  const std::string session = PlantSession(ada);
  auto plain = Connect(PlantSession(bob));
  WaitUntilRegistered(bob, *plain);
  // This page asks for numbers and the other does not, so one announcement must reach them in two
  // forms.
  auto page = std::make_unique<WebSocketClient>(app_.port(), "/ws?seq=1", WithCookie(session));
  const auto start = page->Read();
  ASSERT_TRUE(start);
  EXPECT_EQ(Parsed(*start).at("Type").as_string(), "replay-start");
  std::uint64_t position = SeqOf(*start);
  ASSERT_EQ(Post("/ws-notify", AnnounceBody("first")).status, 200);
  const auto first = page->Read();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, WithSeq(Frame("0712", "first"), position + 1));
  position = SeqOf(*first);
  page.reset();  // the connection drops
  // Wait until the other page alone is left in the hub. Otherwise "a" could still be sent to the
  // dying connection, and the test would not show that it was missed.
  for (int i = 0; i < 200 && app_.app().hub().size() != 1; ++i) std::this_thread::sleep_for(10ms);

  for (const char* amount : {"a", "b", "c"}) {
    ASSERT_EQ(Post("/ws-notify", AnnounceBody(amount)).status, 200);
  }
  // "since" is the last number seen, and replay begins with the one after it. If "first" had
  // number 8, then "a", "b" and "c" come as 9, 10 and 11, and "live" as 12. No replay-start frame
  // comes before them.
  WebSocketClient back(app_.port(), "/ws?since=" + std::to_string(position), WithCookie(session));
  ASSERT_TRUE(back.open());
  for (const char* amount : {"a", "b", "c"}) {
    const auto frame = back.Read();
    ASSERT_TRUE(frame) << amount;
    EXPECT_EQ(*frame, WithSeq(Frame("0712", amount), ++position));
  }
  ASSERT_EQ(Post("/ws-notify", AnnounceBody("live")).status, 200);
  EXPECT_EQ(back.Read(), WithSeq(Frame("0712", "live"), ++position));
  // Nothing more may follow: a payment both replayed and sent live would show up here.
  EXPECT_EQ(back.Read(300ms), std::nullopt);

  // The page that did not ask saw each with the four keys, and nothing more.
  for (const char* amount : {"first", "a", "b", "c", "live"}) {
    EXPECT_EQ(NextMessage(*plain), Frame("0712", amount));
  }
}

TEST_F(AppNotificationsTest, APageAwayLongerThanWhatIsKeptIsToldOfTheGap) {
  const Uuid ada = Uuid::NewRandom();
  const std::string session = PlantSession(ada);
  // If this position is 5, "old" gets 6 and "new" gets 7. Once "old" is too old to keep, the gap
  // frame must say that 7 is the oldest still held and carry 6 itself, the last number lost. "new"
  // then follows as 7, so the numbers the page sees run on without a hole.
  std::uint64_t position = PositionOfAPageThatLeft(app_.port(), session);
  ASSERT_EQ(Post("/ws-notify", AnnounceBody("old")).status, 200);
  app_.clock().Advance(301s);  // past the default age bound of 300 s
  ASSERT_EQ(Post("/ws-notify", AnnounceBody("new")).status, 200);

  WebSocketClient back(app_.port(), "/ws?since=" + std::to_string(position), WithCookie(session));
  const auto gap = back.Read();
  ASSERT_TRUE(gap);
  const auto fields = Parsed(*gap);
  EXPECT_EQ(fields.at("Type").as_string(), "replay-gap");
  EXPECT_EQ(fields.at("oldest").to_number<std::uint64_t>(), position + 2);
  EXPECT_EQ(SeqOf(*gap), position + 1);
  EXPECT_EQ(back.Read(), WithSeq(Frame("0712", "new"), position + 2));

  // The session is still valid, so the 400 is for the number: digits followed by other text are
  // not read as 12.
  WebSocketClient refused(app_.port(), "/ws?since=12x", WithCookie(session));
  EXPECT_EQ(refused.refused_status(), 400);
}

// Announcers on three threads while one page drops and reconnects again and again, each time from
// the last number it saw: over all its connections it receives every number once, in order, and
// each announcer's messages in the order of its calls.
TEST_F(AppNotificationsTest, ReconnectingWhileAnnouncementsGoOnLosesAndRepeatsNothing) {
  const Uuid ada = Uuid::NewRandom();
  const std::string session = PlantSession(ada);
  std::uint64_t position = PositionOfAPageThatLeft(app_.port(), session);
  constexpr int kAnnouncers = 3;
  constexpr int kEach = 600;
  // The threads spin on this flag so that they start together. It is set before the first
  // assertion that can leave the test; otherwise the join below would wait for threads that never
  // start.
  std::atomic<bool> go = false;
  std::vector<std::thread> announcers;
  // Destroying a std::thread that has not been joined ends the whole process. This guard is
  // declared after the vector and the flag, so its destructor runs while both still exist.
  struct JoinAll {  // also when an assertion ends the test early
    std::vector<std::thread>& threads;
    ~JoinAll() {
      for (auto& thread : threads) thread.join();
    }
  } join_all{announcers};
  for (int a = 0; a < kAnnouncers; ++a) {
    // The loop variable is captured by value, because it changes while the thread runs; the rest
    // outlives the threads and is taken by reference.
    announcers.emplace_back([&, a] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kEach; ++i) {
        const std::string amount = std::to_string(a) + ":" + std::to_string(i);
        // Both ways of sending must share one run of numbers. Each message here goes to this user,
        // by name or by broadcast, so her page can expect numbers without holes.
        if (i % 5 == 0) {
          EXPECT_TRUE(app_.app().hub().SendToUser(ada, Message{"0712", amount, "", "payment"}));
        } else {
          EXPECT_TRUE(app_.app().hub().Notify(Message{"0712", amount, "", "payment"}));
        }
        if (i % 4 == 0) std::this_thread::sleep_for(1ms);  // spread over the reconnects
      }
    });
  }
  go = true;
  std::vector<int> next(kAnnouncers, 0);
  int received = 0;
  // Connections read 1, 2, and so on up to 40 messages, then start at 1 again. 40 of them take
  // 820, so the 1800 messages are through after 98 connections: 1640 in the first 80, 153 in the
  // next 17 and 7 in the last.
  for (int connection = 0; received < kAnnouncers * kEach; ++connection) {
    // Far above the number needed, this bound keeps a fault from looping for ever.
    ASSERT_LT(connection, 10'000);
    WebSocketClient page(app_.port(), "/ws?since=" + std::to_string(position), WithCookie(session));
    ASSERT_TRUE(page.open());
    // A few messages on each connection, then it drops.
    for (int i = 0; i < 1 + connection % 40 && received < kAnnouncers * kEach; ++i) {
      const auto frame = page.Read(10s);
      ASSERT_TRUE(frame) << "after " << received;
      const auto fields = Parsed(*frame);
      // A gap would mean that the app no longer held a message sent while the page was away, and
      // the count could not come out.
      ASSERT_NE(fields.at("Type").as_string(), "replay-gap");
      ASSERT_EQ(SeqOf(*frame), position + 1) << "after " << received;
      // The position moves when a message has been read, not when it was sent. What was on its way
      // as the page dropped is thus asked for again on the next connection.
      position = SeqOf(*frame);
      const std::string amount(fields.at("Amount2dp").as_string());
      // One digit names the announcer, so this works for up to ten. "2:17" gives announcer 2, and
      // the text from index 2 on, "17", must be the next one due from it.
      const int announcer = amount[0] - '0';
      EXPECT_EQ(amount.substr(2), std::to_string(next[static_cast<std::size_t>(announcer)]++));
      ++received;
    }
  }
}

}  // namespace
}  // namespace tovarel
