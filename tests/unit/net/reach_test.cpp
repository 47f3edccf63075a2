// Which addresses outside content may make the launcher connect to.
#include "net/reach.h"

#include <gtest/gtest.h>

namespace {

TEST(Reach, AddressesOfThisMachineAndItsNetworksAreNotPublic) {
  struct Case {
    const char* ip;
    bool isPublic;
  } cases[] = {
      {"93.184.216.34", true},
      {"8.8.8.8", true},
      {"127.0.0.1", false},
      {"127.255.0.9", false},
      {"0.0.0.0", false},
      {"10.1.2.3", false},
      {"172.16.0.1", false},
      {"172.31.255.255", false},
      {"172.32.0.1", true},
      {"192.168.1.1", false},
      {"169.254.169.254", false},  // cloud metadata
      {"100.64.0.1", false},
      {"224.0.0.1", false},
      {"255.255.255.255", false},
      {"192.0.2.1", false},
      {"2606:4700::1111", true},
      {"::1", false},
      {"[::1]", false},
      {"::", false},
      {"fe80::1%eth0", false},
      {"fd00::5", false},
      {"ff02::1", false},
      {"::ffff:127.0.0.1", false},
      {"::ffff:8.8.8.8", true},
      {"64:ff9b::10.0.0.1", false},
      {"2002:c0a8:0101::1", false},  // 6to4 of 192.168.1.1
      {"2001:db8::1", false},
      // What does not parse is never public.
      {"", false},
      {"localhost", false},
      {"127.1", false},
      {"0177.0.0.1", false},
      {"1.2.3.4.5", false},
      {"1::2::3", false},
      {"12345::", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isPublicAddress(c.ip), c.isPublic) << c.ip;
}

TEST(Reach, OnlyTrustedOriginsMayLeadToPrivateAddresses) {
  AddressPolicy policy({{"127.0.0.1", 40123}, {"mirror.lan", 8080}});
  struct Case {
    const char* ip;
    int port;
    const char* url;
    bool admitted;
  } cases[] = {
      {"93.184.216.34", 443, "https://cdn.example.org/a.jar", true},
      {"127.0.0.1", 40123, "http://127.0.0.1:40123/data/a.jar", true},
      {"127.0.0.1", 40123, "http://localhost:40123/data/a.jar", true},
      {"192.168.1.5", 8080, "http://mirror.lan:8080/a.jar", true},
      // The launcher's own port, or any other local service.
      {"127.0.0.1", 47211, "http://127.0.0.1:47211/api/account/logout", false},
      {"::1", 47211, "http://[::1]:47211/api/stop", false},
      {"127.0.0.1", 47211, "http://localhost:47211/api/stop", false},
      {"10.0.0.1", 80, "http://10.0.0.1/a.jar", false},
      // A name that resolves to this machine.
      {"127.0.0.1", 80, "http://evil.example.org/a.jar", false},
      // A trusted origin's name, but the connection goes to another port.
      {"127.0.0.1", 47211, "http://127.0.0.1:40123@127.0.0.1:47211/x", false},
      {"192.168.1.5", 22, "http://mirror.lan:8080/a.jar", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(policy.admitsConnection(c.ip, c.port, c.url).ok(), c.admitted) << c.ip << " " << c.port << " " << c.url;

  // Refused before connecting, with a text that names the address.
  Status st = policy.admitsURL("http://192.168.0.1:8080/router");
  EXPECT_FALSE(st.ok());
  EXPECT_EQ(st.msg(), "拒绝下载本机或局域网地址：192.168.0.1");
  EXPECT_TRUE(policy.admitsURL("http://127.0.0.1:40123/x").ok());
  EXPECT_TRUE(policy.admitsURL("https://example.org/x").ok());
}

}  // namespace
