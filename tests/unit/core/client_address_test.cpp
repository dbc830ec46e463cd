/*
 * Checks how the client's address is worked out from the connection and the X-Forwarded-For
 * header. A parsed TrustedProxies list decides twice: whether the peer's header is believed at
 * all, and which of its entries are passed over as proxies. The tests take the list, the port
 * removal and the combined result in turn.
 */
#include "http/client_address.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovarel {
namespace {

// For lists that should be valid. A failure is recorded but does not stop the test, and an empty
// list is returned because a failed result must not be dereferenced.
TrustedProxies MustParse(std::string_view list) {
  auto proxies = TrustedProxies::Parse(list);
  EXPECT_TRUE(proxies.ok()) << list << ": " << proxies.error().message();
  return proxies.ok() ? *proxies : TrustedProxies{};
}

struct MembershipCase {
  std::string list;
  std::string address;
  bool trusted;
};

TEST(TrustedProxiesTest, MatchesAddressesAgainstRanges) {
  const std::vector<MembershipCase> cases = {
      {"127.0.0.1/8,::1", "127.0.0.1", true},
      {"127.0.0.1/8,::1", "127.255.3.4", true},
      {"127.0.0.1/8,::1", "128.0.0.1", false},
      {"127.0.0.1/8,::1", "::1", true},
      {"127.0.0.1/8,::1", "::2", false},
      {"127.0.0.1/8,::1", "::ffff:127.0.0.1", true},  // IPv4-mapped is the IPv4 address
      {"::ffff:10.0.0.0/104", "10.9.9.9", true},      // and the other way round
      {"::ffff:10.0.0.0/104", "11.0.0.1", false},
      {"192.168.1.10", "192.168.1.10", true},
      {"192.168.1.10", "192.168.1.11", false},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"0.0.0.0/0", "2001:db8::1", false},
      {"2001:db8::/32", "2001:db8:ffff::1", true},
      {"2001:db8::/32", "2001:db9::1", false},
      {"fe80::/10", "febf::1", true},  // a prefix that does not end on a byte
      {"fe80::/10", "fec0::1", false},
      {"10.0.0.0/8", "", false},
      {"10.0.0.0/8", "10.0.0.1:80", false},  // only bare addresses are matched
      {"10.0.0.0/8", "not-an-ip", false},
      {"", "127.0.0.1", false},
      {" 10.0.0.0/8 , , ::1 ", "::1", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MustParse(c.list).Contains(c.address), c.trusted) << c.list << " / " << c.address;
  }
}

TEST(TrustedProxiesTest, RefusesMalformedEntriesAndNamesThem) {
  // The last string has a good entry before the bad one: a single bad entry fails the whole list.
  for (const std::string bad :
       {"10.0.0.0/33", "::1/129", "10.0.0.0/", "10.0.0.0/-1", "10.0.0.0/+8", "10.0.0.0/8/8",
        "10.0.0", "localhost", "1.2.3.4:80", "[::1]", "10.0.0.0/8, 300.1.1.1"}) {
    auto proxies = TrustedProxies::Parse(bad);
    ASSERT_FALSE(proxies.ok()) << bad;
    EXPECT_NE(proxies.error().message().find("TRUSTED_PROXIES"), std::string::npos) << bad;
  }
  // The message quotes the bad entry itself, without the space before it and without the good
  // entry.
  auto proxies = TrustedProxies::Parse("::1, 10.0.0.0/8x");
  ASSERT_FALSE(proxies.ok());
  EXPECT_NE(proxies.error().message().find("\"10.0.0.0/8x\""), std::string::npos);
}

// Works on the text alone and does not check for an IP address, so "host:80" gives "host". An
// opening bracket that is never closed leaves the input unchanged.
TEST(WithoutPortTest, RemovesOnlyAPortThatCanBeToldApart) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"192.0.2.1:5000", "192.0.2.1"},
      {"192.0.2.1", "192.0.2.1"},
      {"[2001:db8::1]:443", "2001:db8::1"},
      {"[2001:db8::1]", "2001:db8::1"},
      {"2001:db8::1", "2001:db8::1"},  // a bare IPv6 address stays whole
      {"[2001:db8::1", "[2001:db8::1"},
      {"host:80", "host"},
      {":80", ""},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(WithoutPort(input), expected) << input;
}

// An empty forwarded_for sends no header at all, which is a different case from a header holding
// only blanks and commas.
struct ClientCase {
  std::string name;
  std::string remote_addr;
  std::vector<std::string> forwarded_for;  // one "X-Forwarded-For" field per element
  std::string expected;
};

TEST(ClientAddressTest, BelievesForwardedForOnlyFromTrustedProxies) {
  const TrustedProxies proxies = MustParse(std::string(kDefaultTrustedProxies) + ",10.0.0.0/8");
  const std::vector<ClientCase> cases = {
      {"direct IPv4 peer", "192.0.2.1:5000", {}, "192.0.2.1"},
      {"direct IPv6 peer", "[2001:db8::5]:5000", {}, "2001:db8::5"},
      {"untrusted peer's header is ignored", "203.0.113.5:4000", {"198.51.100.7"}, "203.0.113.5"},
      {"trusted peer without header", "127.0.0.1:5000", {}, "127.0.0.1"},
      {"trusted peer with blank header", "127.0.0.1:5000", {" , "}, "127.0.0.1"},
      {"one hop", "127.0.0.1:5000", {"198.51.100.7"}, "198.51.100.7"},
      {"client-chosen first entry is passed over",
       "127.0.0.1:5000",
       {"6.6.6.6, 198.51.100.7"},
       "198.51.100.7"},
      {"trusted hops are skipped from the right",
       "10.0.0.2:5000",
       {"198.51.100.7, 10.0.0.9,127.0.0.3"},
       "198.51.100.7"},
      {"all hops trusted gives the leftmost", "127.0.0.1:5000", {"10.1.1.1, ::1"}, "10.1.1.1"},
      {"repeated header fields are joined in order",
       "127.0.0.1:5000",
       {"6.6.6.6", "198.51.100.7"},
       "198.51.100.7"},
      {"entry with IPv4 port", "127.0.0.1:5000", {"198.51.100.7:8080"}, "198.51.100.7"},
      {"entry in brackets with port", "[::1]:5000", {"[2001:db8::1]:443"}, "2001:db8::1"},
      {"bare IPv6 entry stays whole", "[::1]:5000", {"2001:db8::1"}, "2001:db8::1"},
      {"IPv4-mapped peer counts as IPv4",
       "[::ffff:127.0.0.1]:5000",
       {"198.51.100.7"},
       "198.51.100.7"},
      {"trusted proxy with port in the header is skipped",
       "127.0.0.1:5000",
       {"198.51.100.7, 10.0.0.9:3128"},
       "198.51.100.7"},
      // An entry that is no IP address (after its port is removed) names no client.
      {"host name", "127.0.0.1:5000", {"attacker.example"}, "127.0.0.1"},
      {"unknown", "127.0.0.1:5000", {"unknown"}, "127.0.0.1"},
      {"text with a port", "127.0.0.1:5000", {"evil:80"}, "127.0.0.1"},
      {"line break", "127.0.0.1:5000", {"1.2.3.4\nforged"}, "127.0.0.1"},
      {"address with a zone", "[::1]:5000", {"fe80::1%eth0"}, "::1"},
      {"IPv4 with two ports", "127.0.0.1:5000", {"198.51.100.7:80:81"}, "127.0.0.1"},
      {"garbage right of a real client", "127.0.0.1:5000", {"198.51.100.7, x"}, "127.0.0.1"},
      {"garbage left of a real client", "127.0.0.1:5000", {"x, 198.51.100.7"}, "198.51.100.7"},
      {"garbage behind trusted hops", "10.0.0.2:5000", {"x, 10.0.0.9"}, "10.0.0.2"},
  };
  for (const auto& c : cases) {
    auto request = http::MakeRequest("POST", "/auth/login");
    request.remote_addr = c.remote_addr;
    // Adds a separate field for each element, so the fields have to be read as one list in this
    // order.
    for (const auto& value : c.forwarded_for) request.headers.Add("X-Forwarded-For", value);
    EXPECT_EQ(ClientAddress(request, proxies), c.expected) << c.name;
  }
}

// Loopback is not trusted by itself: with an empty list the header is ignored, even from
// 127.0.0.1.
TEST(ClientAddressTest, WithNoTrustedProxiesTheConnectionDecides) {
  auto request = http::MakeRequest("POST", "/auth/login");
  request.remote_addr = "127.0.0.1:5000";
  request.headers.Add("x-forwarded-for", "198.51.100.7");
  EXPECT_EQ(ClientAddress(request, MustParse("")), "127.0.0.1");
}

}  // namespace
}  // namespace tovarel
