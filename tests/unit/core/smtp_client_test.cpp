/*
 * Checks which host names count as loopback and which relay settings the sender turns down. Both
 * tests are tables, so a new case is one more entry, and the failure message names the host or the
 * error text.
 */
#include "mail/smtp_client.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tovarel {
namespace {

TEST(SmtpClientTest, LoopbackHostsAreThisMachineOnly) {
  for (const char* host : {"localhost", "LocalHost", "mail.localhost", "127.0.0.1", "127.8.9.10",
                           "::1", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(IsLoopbackHost(host)) << host;
  }
  for (const char* host : {"", "localhost.example.com", "notlocalhost", ".localhost", "128.0.0.1",
                           "10.0.0.1", "0.0.0.0", "::", "::ffff:10.0.0.1", "smtp.example.com"}) {
    EXPECT_FALSE(IsLoopbackHost(host)) << host;
  }
}

// Settings that cannot name a relay fail before any connection is tried.
TEST(SmtpClientTest, RefusesARelayThatIsNotAHostAndPort) {
  struct Case {
    SmtpRelay relay;
    const char* error;
  };
  const Case cases[] = {
      {{"", 587, "", ""}, "no SMTP host"},
      {{"localhost", 0, "", ""}, "SMTP port 0 is not a port number"},
      {{"localhost", 70000, "", ""}, "SMTP port 70000 is not a port number"},
      {{"evil.example.com/path?x=1", 587, "", ""}, "is not a host name or address"},
      {{"user@evil.example.com", 587, "", ""}, "is not a host name or address"},
  };
  for (const Case& c : cases) {
    const Status sent = SendSmtp(c.relay, "a@example.com", {"b@example.com"}, "Subject: x\r\n\r\n");
    // Stops the test here because the next line reads error(), which needs a failed status.
    ASSERT_FALSE(sent.ok()) << c.relay.host;
    EXPECT_NE(sent.error().message().find(c.error), std::string::npos) << sent.error().message();
  }
}

}  // namespace
}  // namespace tovarel
