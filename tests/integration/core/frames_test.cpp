// The server's framing against hostile or careless clients: body limits in
// both framings, header floods, malformed and duplicated admission headers,
// pipelining, keep-alive, trickled heads, the connection cap, running out of
// descriptors and streams whose client has gone.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "base/json.h"
#include "base/strings.h"
#include "support/launcher.h"
#include "support/raw_http.h"

namespace {

using namespace testsupport;

// GoogleTest builds a new fixture for each test, so each has a launcher of its own and counts of
// threads, connections and streams don't carry over.
class Frames : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(launcher.start()) << launcher.output(); }
  // Ends in CRLF, so it can be put straight between a request line and further fields.
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(launcher.port()) + "\r\n"; }
  std::string exchange(const std::string& raw, int timeoutMs = 3000) {
    return rawExchange(launcher.port(), raw, timeoutMs);
  }
  // Reads the launcher's thread count from Linux's /proc. The label is 8 characters long, and stoi
  // skips the blanks after it. Returns -1 if the line can't be found, for example once the process
  // is gone.
  int threads() {
    std::ifstream in("/proc/" + std::to_string(launcher.pid()) + "/status");
    std::string line;
    while (std::getline(in, line))
      if (startsWith(line, "Threads:")) return std::stoi(line.substr(8));
    return -1;
  }
  // n event streams opened and left open.
  std::vector<int> openStreams(int n) {
    std::vector<int> fds;
    for (int i = 0; i < n; i++) {
      int fd = connectLoopback(launcher.port());
      sendRaw(fd, "GET /api/events HTTP/1.1\r\n" + host() + "\r\n");
      fds.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return fds;
  }
  Launcher launcher;
};

// Builds a chunked body of blanks, the last chunk taking what is left. For 1 MiB + 1 in 64 KiB
// chunks that is sixteen chunks of 10000 (hex) and one of 1, then the closing zero chunk. A total
// of 0 gives the closing chunk alone.
std::string chunked(size_t total, size_t chunk) {
  std::string out;
  for (size_t sent = 0; sent < total; sent += chunk) {
    size_t n = std::min(chunk, total - sent);
    out += strf("%zx\r\n", n) + std::string(n, ' ') + "\r\n";
  }
  return out + "0\r\n\r\n";
}

TEST_F(Frames, BodiesOverTheirRoutesLimitAre413InBothFramings) {
  const size_t mib = 1 << 20;
  // The cases with an oversized Content-Length send no body at all, so the 413 has to come from
  // the announced length. Likewise the huge chunk sends only its size line, eleven f's or 2^44 - 1
  // bytes, and must be refused without waiting for the data.
  struct Case {
    const char* name;
    std::string raw;
    const char* status;
  } cases[] = {
      {"announced over 1 MiB",
       "POST /api/settings HTTP/1.1\r\n" + host() + strf("Content-Length: %zu\r\n\r\n", mib + 1), "413"},
      {"chunked over 1 MiB",
       "POST /api/settings HTTP/1.1\r\n" + host() + "Transfer-Encoding: chunked\r\n\r\n" + chunked(mib + 1, 64 * 1024),
       "413"},
      {"one huge chunk",
       "POST /api/settings HTTP/1.1\r\n" + host() + "Transfer-Encoding: chunked\r\n\r\nfffffffffff\r\n", "413"},
      {"chunked within the limit",
       "POST /api/settings HTTP/1.1\r\n" + host() + "Connection: close\r\nTransfer-Encoding: chunked\r\n\r\n" +
           "2\r\n{}\r\n0\r\n\r\n",
       "200"},
      {"skin over its limit",
       "POST /api/skins/upload HTTP/1.1\r\n" + host() + strf("Content-Length: %zu\r\n\r\n", 17 * mib), "413"},
      {"upload over 1 GiB",
       "POST /api/modpack/import HTTP/1.1\r\n" + host() + strf("Content-Length: %zu\r\n\r\n", 1025 * mib), "413"},
      {"both framings",
       "POST /api/settings HTTP/1.1\r\n" + host() + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n{}", "400"},
      {"another coding", "POST /api/settings HTTP/1.1\r\n" + host() + "Transfer-Encoding: gzip\r\n\r\n", "400"},
      {"signed length", "POST /api/settings HTTP/1.1\r\n" + host() + "Content-Length: -1\r\n\r\n", "400"},
  };
  for (const auto& c : cases) {
    std::string out = exchange(c.raw);
    EXPECT_TRUE(startsWith(out, std::string("HTTP/1.1 ") + c.status)) << c.name << ": " << out.substr(0, 200);
  }
  // An upload route takes more only as a form, whose files go to disk: any
  // other body would be held whole.
  std::string big(2 * mib, 'x');
  for (const char* type : {"application/octet-stream", "multipart/form-data; boundary=b"}) {
    std::string out =
        exchange("POST /api/resource-files/upload HTTP/1.1\r\n" + host() +
                 strf("Connection: close\r\nContent-Type: %s\r\nContent-Length: %zu\r\n\r\n", type, big.size()) + big);
    // The form is refused for its shape (400), after the whole body was read.
    EXPECT_TRUE(startsWith(out, startsWith(type, "multipart") ? "HTTP/1.1 400" : "HTTP/1.1 413"))
        << type << ": " << out.substr(0, 200);
  }
}

// Uploads go to disk as they arrive: in either framing, a file far larger
// than the launcher's memory growth lands whole, and no temporary file stays.
TEST_F(Frames, UploadsAreWrittenToDiskAsTheyArriveNotHeldInMemory) {
  const size_t mib = 1 << 20, fileSize = 192 * mib;
  // VmHWM is the peak of resident memory, in KiB. Unlike the current size it doesn't drop when
  // memory is freed, so a body held only briefly still shows.
  auto peakRssKiB = [&] {
    std::ifstream in("/proc/" + std::to_string(launcher.pid()) + "/status");
    for (std::string line; std::getline(in, line);)
      if (startsWith(line, "VmHWM:")) return std::stol(line.substr(6));
    return -1L;
  };
  const std::string head = "--B0und\r\nContent-Disposition: form-data; name=\"file\"; filename=\"%s\"\r\n\r\n";
  const std::string tail = "\r\n--B0und--\r\n";
  const std::string piece(mib, 'p');
  long before = peakRssKiB();
  for (bool chunkedBody : {false, true}) {
    std::string name = chunkedBody ? "chunked.zip" : "sized.zip";
    std::string start = strf(head.c_str(), name.c_str());
    // The announced length must equal the bytes sent below: the part's head, the file and the
    // closing boundary. One too many would leave the server waiting.
    std::string framing = chunkedBody ? "Transfer-Encoding: chunked\r\n"
                                      : strf("Content-Length: %zu\r\n", start.size() + fileSize + tail.size());
    int fd = connectLoopback(launcher.port(), 60000);
    ASSERT_GE(fd, 0);
    // Wraps the data as one chunk, or passes it on unchanged when the length was announced.
    auto frame = [&](const std::string& data) {
      return chunkedBody ? strf("%zx\r\n", data.size()) + data + "\r\n" : data;
    };
    bool sent = sendRaw(fd, "POST /api/resource-files/upload?which=resourcepacks HTTP/1.1\r\n" + host() +
                                "Connection: close\r\nContent-Type: multipart/form-data; boundary=B0und\r\n" + framing +
                                "\r\n" + frame(start));
    // Sends the same 1 MiB piece 192 times, so the test doesn't hold the whole file either. A
    // failed send ends the loop.
    for (size_t at = 0; sent && at < fileSize; at += mib) sent = sendRaw(fd, frame(piece));
    // The zero chunk ends the body in the chunked case; the sized body ends by its count.
    sent = sent && sendRaw(fd, frame(tail) + (chunkedBody ? "0\r\n\r\n" : ""));
    ASSERT_TRUE(sent) << name;
    std::string reply = readAll(fd);
    ::close(fd);
    ASSERT_TRUE(startsWith(reply, "HTTP/1.1 200")) << reply.substr(0, 300);
    // The JSON starts 4 characters after the start of the blank line that ends the head.
    Json list = Json::parse(reply.substr(reply.find("\r\n\r\n") + 4))["list"];
    bool found = false;
    for (const auto& f : list)
      if (f.value("name", "") == name) found = f.value("size", 0L) == static_cast<long>(fileSize);
    EXPECT_TRUE(found) << name << " " << list.dump();
  }
  // 384 MiB pass through in total. Holding even one file in memory would overshoot the 64 MiB
  // allowed.
  long growthMiB = (peakRssKiB() - before) / 1024;
  EXPECT_LT(growthMiB, 64) << "peak RSS grew by " << growthMiB << " MiB for two uploads of 192 MiB";
  for (const auto& e : fs::recursive_directory_iterator(launcher.dataDir()))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

TEST_F(Frames, HeadsAreBoundedAndAdmissionHeadersMustBeSingleAndWellFormed) {
  std::string flood;
  for (int i = 0; i < 101; i++) flood += strf("X-%d: y\r\n", i);
  std::string huge = "X-Big: " + std::string(70 * 1024, 'a') + "\r\n";
  // The launcher's own origin, so in the "second Origin" case the first field is a fitting one and
  // the refusal is due to the repetition.
  std::string origin = "Origin: http://127.0.0.1:" + std::to_string(launcher.port()) + "\r\n";
  // The literal with the control byte is split because a hex escape takes in all hex digits that
  // follow: written together, \x01b would be one other character.
  struct Case {
    const char* name;
    std::string extra;
    const char* status;
  } cases[] = {
      {"101 fields", flood, "431"},
      {"70 KiB field", huge, "431"},
      {"space before the colon", "Origin : http://evil.example\r\n", "400"},
      {"name with a slash", "Ori/gin: x\r\n", "400"},
      {"folded line", "X-A: 1\r\n  continued\r\n", "400"},
      {"second Host", "Host: evil.example\r\n", "400"},
      {"second Origin", origin + "Origin: http://evil.example\r\n", "400"},
      {"second Sec-Fetch-Site", "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Site: cross-site\r\n", "400"},
      {"control byte in a value",
       std::string("X-A: a\x01"
                   "b\r\n"),
       "400"},
      {"plain", "", "200"},
      {"other fields repeated", "Accept: a\r\nAccept: b\r\n", "200"},
  };
  for (const auto& c : cases) {
    std::string out = exchange("GET /api/ping HTTP/1.1\r\n" + host() + c.extra + "Connection: close\r\n\r\n");
    EXPECT_TRUE(startsWith(out, std::string("HTTP/1.1 ") + c.status)) << c.name << ": " << out.substr(0, 200);
  }
  // Outside the table because it changes the request line, which the cases above all share.
  EXPECT_TRUE(startsWith(exchange("GET /api/ping HTTP/2\r\n" + host() + "\r\n"), "HTTP/1.1 400"));
}

TEST_F(Frames, PipelinedRequestsAreAllAnsweredAndKeepAliveLastsAHundred) {
  std::string one = "GET /api/ping HTTP/1.1\r\n" + host() + "\r\n";
  std::string post = "POST /api/settings HTTP/1.1\r\n" + host() + "Content-Length: 2\r\n\r\n{}";
  // The POST in the middle checks that exactly its 2 body bytes are consumed; one more or less and
  // the next request would be misread. Only the last request asks for the close, which ends the
  // read.
  std::string out = exchange(one + post + one + "GET /api/ping HTTP/1.1\r\n" + host() + "Connection: close\r\n\r\n");
  size_t answers = 0;
  for (size_t at = out.find("HTTP/1.1 200"); at != std::string::npos; at = out.find("HTTP/1.1 200", at + 1)) answers++;
  EXPECT_EQ(answers, 4u) << out;

  // One connection serves a hundred requests, then closes.
  int fd = connectLoopback(launcher.port());
  ASSERT_GE(fd, 0);
  std::string all;
  // None of these asks for a close, so the "Connection: close" found below is the server's own
  // decision.
  for (int i = 0; i < 100; i++) all += one;
  sendRaw(fd, all);
  std::string got = readAll(fd);
  ::close(fd);
  answers = 0;
  for (size_t at = got.find("HTTP/1.1 200"); at != std::string::npos; at = got.find("HTTP/1.1 200", at + 1)) answers++;
  EXPECT_EQ(answers, 100u);
  EXPECT_NE(got.rfind("Connection: close"), std::string::npos);
}

// Whether the server ended fd without a byte of answer.
bool closedWithoutAnswer(int fd) {
  setRecvTimeout(fd, 3000);
  char c;
  ssize_t n = ::recv(fd, &c, 1, 0);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

TEST_F(Frames, SlowHeadsGiveWayToFreshClientsAndTimeOutWhileServedOnesFillTheCap) {
  // More connections than the cap, each with half a head: each one past the
  // cap takes the slot of the one that has waited longest.
  std::vector<int> heads;
  for (int i = 0; i < 530; i++) {
    int fd = connectLoopback(launcher.port(), 15000);
    if (fd < 0) break;
    sendRaw(fd, "GET /api/ping HTTP/1.1\r\n");
    heads.push_back(fd);
  }
  ASSERT_EQ(heads.size(), 530u);
  auto [status, ping] = launcher.get("/api/ping");
  EXPECT_EQ(status, 200) << "a fresh client is served while the slow heads hold on";
  EXPECT_TRUE(closedWithoutAnswer(heads[0])) << "the longest waiting gave way";
  // The newest never finishes its head: it is answered 408 and closed.
  std::string slow = readAll(heads.back());
  EXPECT_TRUE(startsWith(slow, "HTTP/1.1 408")) << slow;
  for (int fd : heads) ::close(fd);

  // Connections whose requests are being served (their bodies trickle) do
  // not give way: past the cap, a new one is answered 503 at once.
  std::vector<int> bodies;
  for (int i = 0; i < 530; i++) {
    int fd = connectLoopback(launcher.port(), 15000);
    if (fd < 0) break;
    sendRaw(fd, "POST /api/settings HTTP/1.1\r\n" + host() + "Content-Length: 100\r\n\r\n{");
    bodies.push_back(fd);
  }
  ASSERT_EQ(bodies.size(), 530u);
  int refused = 0;
  for (size_t i = 500; i < bodies.size(); i++) {
    setRecvTimeout(bodies[i], 200);
    if (startsWith(readAll(bodies[i]), "HTTP/1.1 503")) refused++;
  }
  EXPECT_GE(refused, 10);
  for (int fd : bodies) ::close(fd);
  auto [after, again] = launcher.get("/api/ping");
  EXPECT_EQ(after, 200);
}

// Utilisation of one core by pid over the next second, in percent.
double cpuOverASecond(pid_t pid) {
  auto ticks = [pid] {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text(std::istreambuf_iterator<char>(in), {});
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; i++) {
      if (i == 14) utime = std::stoll(field);
      if (i == 15) stime = std::stoll(field);
    }
    return utime + stime;
  };
  long long before = ticks();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return 100.0 * static_cast<double>(ticks() - before) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

TEST_F(Frames, OutOfDescriptorsTheAcceptLoopPausesLogsAndServesAgain) {
  // A few descriptors beyond those it holds now, then a flood that takes
  // them all and waits in the listen queue.
  int held = 0;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(launcher.pid()) + "/fd")) held += e.exists();
  rlimit low{static_cast<rlim_t>(held + 16), static_cast<rlim_t>(held + 16)};
  ASSERT_EQ(::prlimit(launcher.pid(), RLIMIT_NOFILE, &low, nullptr), 0);
  std::vector<int> flood;
  for (int i = 0; i < 200; i++) flood.push_back(connectLoopbackAsync(launcher.port()));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::printf("launcher CPU while out of descriptors: %.0f%% of a core\n", cpuOverASecond(launcher.pid()));

  std::string log;
  for (int i = 0; i < 50 && log.find("文件描述符已用尽") == std::string::npos; i++) {
    std::ifstream in(launcher.dataDir() / "tovra.log");
    log.assign(std::istreambuf_iterator<char>(in), {});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(log.find("文件描述符已用尽，暂缓接受新连接"), std::string::npos) << log;
  for (int fd : flood)
    if (fd >= 0) ::close(fd);
  auto [status, ping] = launcher.get("/api/ping");
  EXPECT_EQ(status, 200);
}

TEST_F(Frames, ABurstOfConnectionsIsAnsweredWithoutAListenQueueRetry) {
  constexpr int kBurst = 300;
  long dropsBefore = listenQueueDrops();
  std::vector<int> fds;
  // The connects are only started here, not waited for, so that the handshakes arrive together and
  // put pressure on the listen queue.
  for (int i = 0; i < kBurst; i++) fds.push_back(connectLoopbackAsync(launcher.port()));
  std::string ping = "GET /api/ping HTTP/1.1\r\n" + host() + "Connection: close\r\n\r\n";
  // A SYN dropped by a full queue is retried after a second, so a generous
  // wait tells a retried connection apart from a lost one.
  int connected = 0;
  for (int fd : fds)
    if (fd >= 0 && finishConnect(fd, 10000) && sendRaw(fd, ping)) connected++;
  // The replies are read one after another; one deadline bounds them all.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int answered = 0;
  unsigned retried = 0;
  for (int fd : fds) {
    if (fd < 0) continue;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    setRecvTimeout(fd, static_cast<int>(left.count()));
    if (startsWith(readAll(fd), "HTTP/1.1 200")) answered++;
    // Has to be asked before the close, as the count belongs to the open socket.
    retried += retransmits(fd) > 0 ? 1 : 0;
    ::close(fd);
  }
  long dropsAfter = listenQueueDrops();
  EXPECT_EQ(connected, kBurst);
  EXPECT_EQ(answered, kBurst);
  // Counted on our own sockets, so neither the machine's speed nor other
  // processes' queues matter; the namespace-wide drop count is for the reader.
  EXPECT_EQ(retried, 0u) << "connections that had to be retried (the listen queue overflowed); "
                         << "listen drops on this machine during the burst: " << dropsAfter - dropsBefore;
}

TEST_F(Frames, AStreamWhoseClientLeftEndsItsThreadAtOnce) {
  // Lets the threads of the start-up settle, since the count taken next is the baseline for both
  // checks.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int before = threads();
  auto fds = openStreams(10);
  // Up to 3 s for the ten streams to have a thread each. Without this check the later one could
  // pass with no stream thread ever started.
  for (int i = 0; i < 30 && threads() < before + 10; i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_GE(threads(), before + 10);
  for (int fd : fds) ::close(fd);
  int after = threads();
  // Gives the threads at most 5 s to end, polling every 100 ms.
  for (int i = 0; i < 50 && after > before; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    after = threads();
  }
  // Far sooner than the 25 s between pings.
  EXPECT_LE(after, before);
}

TEST_F(Frames, EventStreamsBeyondTheirCapAre503) {
  // Fills the cap exactly, so the next stream is the 33rd.
  auto fds = openStreams(32);
  std::string extra = exchange("GET /api/events HTTP/1.1\r\n" + host() + "\r\n", 1000);
  EXPECT_TRUE(startsWith(extra, "HTTP/1.1 503")) << extra.substr(0, 200);
  for (int fd : fds) ::close(fd);
  auto [status, ping] = launcher.get("/api/ping");
  EXPECT_EQ(status, 200);
}

TEST_F(Frames, ASettingsSaveThatFailsIs500WithItsReason) {
  auto file = launcher.dataDir() / "settings.json";
  fs::remove(file);
  fs::create_directories(file / "in-the-way");
  auto [status, body] = launcher.post("/api/settings", Json{{"threads", 20}});
  EXPECT_EQ(status, 500);
  EXPECT_EQ(body["ok"], false);
  EXPECT_NE(body["msg"].get<std::string>().find("settings.json"), std::string::npos) << body;
  auto [readStatus, read] = launcher.get("/api/settings");
  EXPECT_EQ(read["settings"]["threads"], 12) << "a change that did not reach the disk is not kept";
  std::ifstream in(launcher.dataDir() / "tovra.log");
  std::string log(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(log.find("保存设置失败"), std::string::npos);
}

TEST_F(Frames, DeeplyNestedBodiesAreRefusedByTheRoutes) {
  // The brackets balance, so this is valid JSON of about 140 KB, well under the body limit: only
  // its depth can be the reason for a refusal.
  std::string deep = "{\"a\":" + std::string(70000, '[') + std::string(70000, ']') + "}";
  auto [s1, settings] = launcher.call("POST", "/api/settings", deep);
  EXPECT_EQ(s1, 400);
  EXPECT_EQ(settings, Json::parse(R"({"ok":false,"msg":"参数错误"})"));
  auto [s2, launch] = launcher.call("POST", "/api/launch", deep);
  EXPECT_NE(s2, 0);  // answered, not a crash
  EXPECT_EQ(launch["ok"], false);
  auto [s3, ping] = launcher.get("/api/ping");
  EXPECT_EQ(s3, 200);
}

}  // namespace
