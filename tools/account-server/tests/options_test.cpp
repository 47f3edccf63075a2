// Command-line values whose forms are easy to get wrong.
#include "options.h"
#include "store.h"

#include <gtest/gtest.h>

using namespace accountsrv;

namespace {

TEST(AccountServerOptions, ListenAddressAndLifetimeForms) {
  struct Case {
    std::vector<std::string> args;
    std::string host;
    int port;
    int64_t lifetime;
  };
  const int64_t month = 30 * 86400;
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
    ASSERT_TRUE(o) << o.msg();
    EXPECT_EQ(o->host, c.host);
    EXPECT_EQ(o->port, c.port);
    EXPECT_EQ(o->tokenLifetimeSec, c.lifetime);
  }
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

}  // namespace
