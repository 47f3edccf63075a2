/*
 * Checks that HTTP requests look names up through a configured DNS server, using a small UDP
 * server on a thread of its own. A test starts TinyDns, passes its address to installDnsOverride
 * and then fetches by name; the question count shows whether a lookup was sent or answered from
 * the cache. The override outlasts the call that sets it, so the fixture clears it after each
 * test.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "net/dns.h"
#include "net_fixture.h"

namespace {

// A one-zone DNS server on 127.0.0.1: names ending in ".fake.test" are
// 127.0.0.1, everything else NXDOMAIN. Counts the questions it gets.
class TinyDns {
 public:
  // Binding to port 0 lets the system pick a free port, which getsockname reads back. The thread
  // starts last, once the socket is ready.
  TinyDns() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { loop(); });
  }
  // The thread is joined before the socket closes, as loop() still polls it. The 50 ms poll
  // timeout bounds the wait for an idle loop.
  ~TinyDns() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string addr() const { return "127.0.0.1:" + std::to_string(port_); }
  int questions() const { return questions_; }

 private:
  void loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      unsigned char q[512];
      sockaddr_in from{};
      socklen_t fl = sizeof from;
      ssize_t n = ::recvfrom(fd_, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &fl);
      // Shortest question: 12 header bytes, an empty name's zero byte, and two bytes each for type
      // and class.
      if (n < 17) continue;
      questions_++;
      std::string name;
      size_t i = 12;
      // Each label is a length byte and its text: 8 "launcher", 4 "fake", 4 "test", 0 gives
      // "launcher.fake.test." with i ending at 31.
      while (i < static_cast<size_t>(n) && q[i]) {
        name += std::string(reinterpret_cast<char*>(q + i + 1), q[i]) + ".";
        i += q[i] + 1;
      }
      size_t qend = i + 5;  // zero byte, type, class
      int qtype = (q[i + 1] << 8) | q[i + 2];
      bool known = name.size() > 11 && name.compare(name.size() - 11, 11, ".fake.test.") == 0;
      std::string r(reinterpret_cast<char*>(q), qend);
      r[2] = static_cast<char>(0x81);
      r[3] = static_cast<char>(known ? 0x80 : 0x83);
      // A known name asked for another type gets success with no records, not NXDOMAIN.
      bool answer = known && qtype == 1;
      r[6] = 0;
      r[7] = answer ? 1 : 0;
      r[8] = r[9] = r[10] = r[11] = 0;
      // The length is given because the record contains zero bytes.
      if (answer) r += std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04\x7f\x00\x00\x01", 16);
      ::sendto(fd_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
    }
  }
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> questions_{0};
  std::thread thread_;
};

class DnsTest : public NetTest {
 protected:
  void TearDown() override {
    installDnsOverride("");
    NetTest::TearDown();
  }
};

TEST(DnsServerFromEnv, AddsThePortWhenMissing) {
  EXPECT_EQ(dnsServerFromEnv(""), "");
  EXPECT_EQ(dnsServerFromEnv(" 10.0.0.1 "), "10.0.0.1:53");
  EXPECT_EQ(dnsServerFromEnv("10.0.0.1:5353"), "10.0.0.1:5353");
}

TEST_F(DnsTest, RequestsResolveThroughTheOverrideServer) {
  TinyDns dns;
  installDnsOverride(dns.addr());
  world.addFile("/doc", "through our resolver");
  std::string viaName = "http://launcher.fake.test:" + std::to_string(world.port()) + "/doc";
  auto r = httpGet(viaName);
  ASSERT_TRUE(r.ok()) << r.msg();
  EXPECT_EQ(*r, "through our resolver");
  ASSERT_TRUE(httpGet(viaName).ok());
  // Counted after two fetches; the third must add no question.
  int asked = dns.questions();
  EXPECT_GE(asked, 1);
  ASSERT_TRUE(httpGet(viaName).ok());
  EXPECT_EQ(dns.questions(), asked) << "answers are cached";
}

TEST_F(DnsTest, UnknownNameFailsWithTheLookupError) {
  TinyDns dns;
  installDnsOverride(dns.addr());
  auto r = httpDownloadResume("http://nowhere.invalid:1/x", file("x.part"));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.msg().find("nowhere.invalid"), std::string::npos) << r.msg();
}

TEST_F(DnsTest, NoOverrideLeavesTheSystemResolver) {
  std::string err;
  EXPECT_FALSE(resolveWithOverride("localhost", &err).has_value());
}

}  // namespace
