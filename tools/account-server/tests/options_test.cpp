// Command-line values whose forms are easy to get wrong.
#include "options.h"
#include "store.h"

#include <gtest/gtest.h>

using namespace accountsrv;

namespace {

// Accepted rows set at most one option and expect the defaults elsewhere, so they also show that
// one option leaves the other fields alone.
TEST(AccountServerOptions, ListenAddressAndLifetimeForms) {
  struct Case {
    std::vector<std::string> args;
    std::string host;
    int port;
    int64_t lifetime;
  };
  const int64_t month = 30 * 86400;
  // Covers both spellings, --name value and --name=value. Brackets mark an IPv6 host and are
  // dropped from the stored one, port 0 is accepted, and a lifetime takes a unit or counts
  // seconds: 90m gives 5400, a bare 45 gives 45.
  std::vector<Case> good = {
      {{}, "127.0.0.1", 8600, month},
      {{"--listen", "0.0.0.0:0"}, "0.0.0.0", 0, month},
      {{"--listen=[::1]:9000"}, "::1", 9000, month},
      {{"--token-lifetime", "12h"}, "127.0.0.1", 8600, 12 * 3600},
      {{"--token-lifetime=90m"}, "127.0.0.1", 8600, 90 * 60},
      {{"--token-lifetime", "45"}, "127.0.0.1", 8600, 45},
  };
  for (const auto& c : good) {
    auto o = parseOptions(c.args);
    // Ends the test on a refusal, because the lines below read through o.
    ASSERT_TRUE(o) << o.msg();
    EXPECT_EQ(o->host, c.host);
    EXPECT_EQ(o->port, c.port);
    EXPECT_EQ(o->tokenLifetimeSec, c.lifetime);
  }
  // ::1:9000 has no brackets to show where the address ends and the port begins. The long lifetime
  // fits 64 bits as a number, but times 86400 it is about 8.6e21, over the limit of roughly
  // 9.2e18, so the overflow of the product has to be caught.
  for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{{"--listen", "::1:9000"},
                                                                            {"--listen", ":9000"},
                                                                            {"--listen", "[::1]"},
                                                                            {"--listen", "host:-1"},
                                                                            {"--token-lifetime", "3w"},
                                                                            {"--token-lifetime", "d"},
                                                                            {"--token-lifetime", "-5s"},
                                                                            {"--token-lifetime", "99999999999999999d"},
                                                                            {"--hash-workers", "0"}})
    EXPECT_FALSE(parseOptions(bad)) << bad[0] << " " << bad[1];
  EXPECT_EQ(listenURL("::1", 9000), "http://[::1]:9000");
}

TEST(AccountServerOptions, DatabaseAndMetricsAllowList) {
  auto o = parseOptions({});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->database, "tovra-accounts.db");
  EXPECT_FALSE(isPostgresLocation(o->database));
  // Loopback reads the metrics unless the operator names others; naming
  // replaces that, and repeating adds.
  for (const char* local : {"127.0.0.1", "127.8.9.10", "::1", "::ffff:127.0.0.1"})
    EXPECT_TRUE(anyBlockContains(o->metricsAllow, local)) << local;
  EXPECT_FALSE(anyBlockContains(o->metricsAllow, "10.0.0.1"));

  o = parseOptions({"--database", "postgresql://u:pw@db.example:5433/acct", "--metrics-allow", "10.1.0.0/16",
                    "--metrics-allow=fd00::/8, 192.0.2.7"});
  ASSERT_TRUE(o) << o.msg();
  EXPECT_TRUE(isPostgresLocation(o->database));
  // The description keeps user, host and port but must drop the password.
  EXPECT_EQ(describeLocation(o->database), "postgresql://u@db.example:5433/acct");
  struct Case {
    const char* address;
    bool allowed;
  };
  for (const Case& c : {Case{"10.1.255.3", true}, Case{"10.2.0.1", false}, Case{"127.0.0.1", false},
                        Case{"192.0.2.7", true}, Case{"192.0.2.8", false}, Case{"fdab::1", true},
                        Case{"fe80::1", false}, Case{"::ffff:10.1.0.9", true}, Case{"not an address", false}})
    EXPECT_EQ(anyBlockContains(o->metricsAllow, c.address), c.allowed) << c.address;

  for (const char* bad : {"10.0.0.0/33", "::1/129", "10.0.0.0/", "example.org", "1.2.3.4/x"})
    EXPECT_FALSE(parseOptions({"--metrics-allow", bad})) << bad;
  EXPECT_FALSE(parseOptions({"--database", ""}));
}

TEST(AccountServerOptions, TrustedProxiesNameTheClientAndSourcesTakeIPv6By64) {
  auto o = parseOptions({"--trusted-proxy", "127.0.0.1, 10.0.0.0/8", "--trusted-proxy=::1"});
  ASSERT_TRUE(o) << o.msg();
  struct Case {
    const char* peer;
    const char* forwardedFor;
    const char* client;
  };
  for (const Case& c : {
           Case{"203.0.113.9", "198.51.100.1", "203.0.113.9"},  // not a proxy: its header is anyone's
           Case{"127.0.0.1", "198.51.100.1", "198.51.100.1"},
           Case{"127.0.0.1", "", "127.0.0.1"},
           // a client's own header before the proxies' entries
           Case{"127.0.0.1", "192.0.2.66, 198.51.100.1, 10.1.2.3", "198.51.100.1"},
           Case{"::1", "2001:db8::5 , 10.9.9.9", "2001:db8::5"},
           Case{"127.0.0.1", "10.0.0.1, 10.0.0.2", "10.0.0.1"},
           // an entry that is no address stops at the proxy that passed it on
           Case{"127.0.0.1", "198.51.100.1, unknown, 10.0.0.2", "10.0.0.2"},
           Case{"127.0.0.1", "unknown", "127.0.0.1"},
       })
    EXPECT_EQ(clientAddress(c.peer, c.forwardedFor, o->trustedProxies), c.client) << c.peer << " " << c.forwardedFor;
  EXPECT_EQ(clientAddress("127.0.0.1", "198.51.100.1", {}), "127.0.0.1");

  struct Source {
    const char* address;
    const char* source;
  };
  // Addresses that share their first 64 bits give one source, in lower case whatever the input's
  // case. An IPv4 address in IPv6 form gives the plain IPv4 one, and text that is no address comes
  // back unchanged.
  for (const Source& c :
       {Source{"198.51.100.7", "198.51.100.7"}, Source{"::ffff:198.51.100.7", "198.51.100.7"},
        Source{"2001:db8:1:2:3:4:5:6", "2001:db8:1:2::/64"}, Source{"2001:DB8:1:2::ffff", "2001:db8:1:2::/64"},
        Source{"::1", "::/64"}, Source{"not an address", "not an address"}})
    EXPECT_EQ(sourceOf(c.address), c.source) << c.address;

  // 0 is a valid count and 1000000 the highest; the rows below refuse -1 and 1000001.
  o = parseOptions({"--sign-ins-per-source", "3", "--sign-ins-per-hour=0", "--registrations-per-source", "7",
                    "--registrations-per-hour", "1000000"});
  ASSERT_TRUE(o) << o.msg();
  EXPECT_EQ(o->signIns.sourceSignIns.perHour, 3);
  EXPECT_EQ(o->signIns.allSignIns.perHour, 0);
  EXPECT_EQ(o->registrations.perSource.perHour, 7);
  EXPECT_EQ(o->registrations.overall.perHour, 1000000);
  EXPECT_TRUE(parseOptions({})->trustedProxies.empty());
  for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{{"--trusted-proxy", "proxy.internal"},
                                                                            {"--sign-ins-per-source", "-1"},
                                                                            {"--registrations-per-hour", "1000001"},
                                                                            {"--sign-ins-per-hour", "ten"}})
    EXPECT_FALSE(parseOptions(bad)) << bad[0] << " " << bad[1];
}

}  // namespace
