// Command-line values whose forms are easy to get wrong.
#include "options.h"

#include <gtest/gtest.h>

using namespace accountsrv;

namespace {

// A case that leaves an option out expects its default, so every row checks host, port and
// lifetime together.
TEST(AccountServerOptions, ListenAddressAndLifetimeForms) {
  struct Case {
    std::vector<std::string> args;
    std::string host;
    int port;
    int64_t lifetime;
  };
  const int64_t month = 30 * 86400;
  // Both "--option value" and "--option=value" count. Brackets are stripped from an IPv6 host,
  // port 0 is allowed, and a lifetime without a unit is in seconds: "90m" gives 5400, "45" gives
  // 45.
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
    // Must stop here on failure, since the lines below read through o.
    ASSERT_TRUE(o) << o.msg();
    EXPECT_EQ(o->host, c.host);
    EXPECT_EQ(o->port, c.port);
    EXPECT_EQ(o->tokenLifetimeSec, c.lifetime);
  }
  // "::1:9000" has no brackets to part host from port. The long day count overflows: about 1e17
  // times 86400 is 8.6e21, while int64_t ends near 9.2e18.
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
  // The brackets parsing took off must come back in a URL.
  EXPECT_EQ(listenURL("::1", 9000), "http://[::1]:9000");
}

}  // namespace
