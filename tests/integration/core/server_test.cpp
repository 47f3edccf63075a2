#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "base/strings.h"
#include "support/launcher.h"
#include "support/raw_http.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Launcher;
using testsupport::LauncherOptions;

using testsupport::rawExchange;

// Host is not added here, so callers pass it in headers and can send a wrong one on purpose. A
// POST gets a Content-Length even with an empty body (0), and the length counts bytes:
// {"memoryMB": 2048} gives 18.
std::string request(int port, const std::string& method, const std::string& path,
                    const std::vector<std::string>& headers, const std::string& body = "") {
  std::string r = method + " " + path + " HTTP/1.1\r\nConnection: close\r\n";
  for (const auto& h : headers) r += h + "\r\n";
  if (!body.empty() || method == "POST") r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  r += "\r\n" + body;
  return rawExchange(port, r);
}

// gtest builds a new fixture object for each TEST_F, so a setting changed in one test is not held
// by the Launcher of another.
class CoreServer : public testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so the tests can rely on a server
  // that answers.
  void SetUp() override { ASSERT_TRUE(launcher.start()) << launcher.output(); }
  // The Host value that the launcher's own page would send. Raw requests need it to get past the
  // Host check and reach the route under test.
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(launcher.port()); }
  Launcher launcher;
};

TEST_F(CoreServer, AdmitsOnlyItsOwnPageAndAnswersOthers403WithoutABody) {
  int port = launcher.port();
  std::string own = request(port, "POST", "/api/settings", {host(), "Origin: http://127.0.0.1:" + std::to_string(port)},
                            R"({"memoryMB": 2048})");
  EXPECT_TRUE(startsWith(own, "HTTP/1.1 200")) << own;

  // Host is right here, so Origin alone causes the refusal. The value 1024 differs from the
  // accepted 2048, which would make a write that slipped through visible in the last check.
  std::string foreign =
      request(port, "POST", "/api/settings", {host(), "Origin: http://evil.example"}, R"({"memoryMB": 1024})");
  EXPECT_TRUE(startsWith(foreign, "HTTP/1.1 403")) << foreign;
  EXPECT_NE(foreign.find("Content-Length: 0"), std::string::npos);
  EXPECT_NE(foreign.find("Cross-Origin-Resource-Policy: same-origin"), std::string::npos);

  std::string rebinding = request(port, "GET", "/api/state", {"Host: attacker.example:" + std::to_string(port)});
  EXPECT_TRUE(startsWith(rebinding, "HTTP/1.1 403")) << rebinding;

  // Browsers send no Origin with a plain image load, so with a correct Host the Sec-Fetch headers
  // are what marks this GET as foreign.
  std::string image =
      request(port, "GET", "/api/settings", {host(), "Sec-Fetch-Site: cross-site", "Sec-Fetch-Mode: no-cors"});
  EXPECT_TRUE(startsWith(image, "HTTP/1.1 403")) << image;

  // Still 2048: the first POST was stored and the refused 1024 was not.
  auto [status, body] = launcher.get("/api/settings");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body["settings"]["memoryMB"], 2048);
}

TEST_F(CoreServer, SettingsChangeReachesTheFileAndBadBodiesGet400) {
  auto [status, body] = launcher.post("/api/settings", Json{{"threads", 20}, {"mirror", "bmclapi"}, {"theme", "x"}});
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body["settings"]["threads"], 20);
  std::ifstream in(launcher.dataDir() / "settings.json");
  Json onDisk = Json::parse(in);
  EXPECT_EQ(onDisk["threads"], 20);
  EXPECT_EQ(onDisk["mirror"], "bmclapi");
  EXPECT_EQ(onDisk["theme"], "");

  // A POST without any length is an empty body, answered by the route.
  std::string noLength =
      rawExchange(launcher.port(), "POST /api/settings HTTP/1.1\r\n" + host() + "\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(startsWith(noLength, "HTTP/1.1 400")) << noLength;
  EXPECT_NE(noLength.find("参数错误"), std::string::npos) << noLength;

  for (const char* bad : {"{not json", "[1]", R"({"threads": "x"})"}) {
    auto [s, b] = launcher.call("POST", "/api/settings", bad);
    EXPECT_EQ(s, 400) << bad;
    EXPECT_EQ(b, Json::parse(R"({"ok":false,"msg":"参数错误"})")) << bad;
  }

  // A text longer than its field holds is refused by name, and nothing of
  // that body is kept.
  auto [ls, lb] = launcher.post("/api/settings", Json{{"threads", 5}, {"gameDir", "/" + std::string(4096, 'g')}});
  EXPECT_EQ(ls, 400);
  EXPECT_EQ(lb, Json::parse(R"({"ok":false,"msg":"游戏目录不能超过 4096 字节"})"));
  auto [rs, read] = launcher.get("/api/settings");
  EXPECT_EQ(read["settings"]["threads"], 20);
  EXPECT_EQ(read["settings"]["gameDir"], (launcher.dataDir() / "minecraft").string());
}

TEST_F(CoreServer, RefusalsRepeatedInALoopAreLoggedOnceInAWhile) {
  for (int i = 0; i < 200; i++) {
    EXPECT_TRUE(startsWith(rawExchange(launcher.port(), "BOGUS\r\n\r\n"), "HTTP/1.1 400"));
    launcher.post("/api/update/apply", Json{{"url", "http://x/" + std::string(3000, 'u')}});
  }
  std::ifstream in(launcher.dataDir() / "tovra.log");
  std::string log(std::istreambuf_iterator<char>(in), {});
  for (const char* line : {"已拒绝请求：400 Bad Request", "增量升级开始：", "增量升级失败："}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_EQ(log.find(line), log.rfind(line)) << line;
  }
  EXPECT_LT(log.size(), 32u * 1024u);
}

TEST_F(CoreServer, StateCarriesEveryKeyAndUnknownApiPathsAre404) {
  auto [status, state] = launcher.get("/api/state");
  ASSERT_EQ(status, 200);
  for (const char* key :
       {"app", "account", "settings", "java", "notice", "running", "installed", "usage", "task", "errors"})
    EXPECT_TRUE(state.contains(key)) << key;
  // The state is sent bare, without the "ok" field that /api/tasks below carries. With no task
  // yet, the keys "task" and "errors" are present but null, which contains() accepts.
  EXPECT_FALSE(state.contains("ok"));
  EXPECT_TRUE(state["task"].is_null());
  EXPECT_TRUE(state["errors"].is_null());
  EXPECT_EQ(state["app"]["version"], "3.6.0");
  EXPECT_EQ(state["app"]["dataDir"], launcher.dataDir().string());

  // The correct Host matters in these raw requests: without it the answer would be 403 and say
  // nothing about routing.
  std::string missing = request(launcher.port(), "GET", "/api/no-such-route", {host()});
  EXPECT_TRUE(startsWith(missing, "HTTP/1.1 404")) << missing;
  EXPECT_NE(missing.find("404 page not found"), std::string::npos);
  // %2e is an escaped dot, so the decoded path is /../../etc/passwd.
  std::string traversal = request(launcher.port(), "GET", "/%2e%2e/%2e%2e/etc/passwd", {host()});
  EXPECT_TRUE(startsWith(traversal, "HTTP/1.1 404")) << traversal;
  std::string nul = request(launcher.port(), "GET", "/index.html%00.png", {host()});
  EXPECT_TRUE(startsWith(nul, "HTTP/1.1 404")) << nul;
  auto [ts, tasks] = launcher.get("/api/tasks");
  EXPECT_EQ(tasks, Json::parse(R"({"ok":true,"task":null})"));
  // Cancelling with no task running counts as success.
  auto [cs, cancel] = launcher.post("/api/task/cancel");
  EXPECT_EQ(cancel, Json::parse(R"({"ok":true})"));
}

TEST_F(CoreServer, OversizedBodiesAreRefusedAndVanishingStreamsDoNotHurt) {
  // The request announces 5000000000 bytes but sends none, so the refusal has to come from the
  // header alone. The number exceeds 32 bits; truncated, it would read as 705032704.
  std::string big = rawExchange(launcher.port(),
                                "POST /api/settings HTTP/1.1\r\n" + host() + "\r\nContent-Length: 5000000000\r\n\r\n");
  EXPECT_TRUE(startsWith(big, "HTTP/1.1 413")) << big.substr(0, 200);

  // A client opens many event streams and disappears without reading.
  std::vector<int> fds;
  for (int i = 0; i < 100; i++) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(launcher.port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect is tolerated, and its descriptor is still stored for closing. MSG_NOSIGNAL
    // keeps a send on a broken connection from killing the test program with SIGPIPE.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      std::string r = "GET /api/events HTTP/1.1\r\n" + host() + "\r\n\r\n";
      ::send(fd, r.data(), r.size(), MSG_NOSIGNAL);
    }
    fds.push_back(fd);
  }
  for (int fd : fds) ::close(fd);
  // Logging now writes to every stream; the dead ones end their threads.
  for (int i = 0; i < 3; i++) launcher.post("/api/settings", Json::object());
  // An answer here shows that the server outlived the closed streams.
  auto [status, ping] = launcher.get("/api/ping");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(ping["app"], "tovra");
}

TEST_F(CoreServer, EventStreamSendsReadyThenTheLogBurst) {
  std::string out =
      rawExchange(launcher.port(), "GET /api/events HTTP/1.1\r\n" + host() + "\r\nConnection: close\r\n\r\n", 1500);
  EXPECT_NE(out.find("Content-Type: text/event-stream"), std::string::npos) << out;
  EXPECT_NE(out.find("X-Accel-Buffering: no"), std::string::npos);
  // In an event stream a blank line ends an event, hence the two newlines.
  auto ready = out.find("event: ready\ndata: {\"ok\":true}\n\n");
  auto started = out.find("启动，服务地址 http://127.0.0.1:" + std::to_string(launcher.port()) + "/");
  // Both positions must be real before they are compared: npos is the largest size_t, so a missing
  // start line would otherwise pass the "less than" check.
  ASSERT_NE(ready, std::string::npos) << out;
  ASSERT_NE(started, std::string::npos) << out;
  EXPECT_LT(ready, started);
}

// A listener on port that accepts and never answers: something that is not a launcher.
int holdPort(int port) {
  // Returns the listening descriptor, which the caller must close, or -1 if the port can't be
  // bound or listened on.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // No accept call follows. The kernel completes connections within the backlog, so a client gets
  // connected and then waits for a reply that doesn't come.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Standard output once it holds text (or after a few seconds).
std::string waitForOutput(Launcher& l, const std::string& text) {
  // Polls up to 100 times at 50 ms, about 5 seconds. On a timeout the last output is returned
  // without the text, so callers must search the result themselves.
  std::string out;
  for (int i = 0; i < 100 && (out = l.standardOutput()).find(text) == std::string::npos; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return out;
}

TEST(StartUp, PrintsItsAddressAndASecondCopySaysWhereTheRunningOneIs) {
  Launcher first;
  ASSERT_TRUE(first.start());
  std::string url = strf("http://127.0.0.1:%d/", first.port());
  EXPECT_NE(waitForOutput(first, url).find("刷 TOVRA v3.6.0 启动，服务地址 " + url + "\n"), std::string::npos)
      << first.output();

  // With the same port the second copy meets the first; with the same base both would write to one
  // log file, which the last check depends on.
  LauncherOptions o;
  o.port = first.port();
  o.base = first.base();
  Launcher second(o);
  // The result of start is ignored because it says nothing about the second copy; its exit code
  // and exact output do.
  second.start(3000);  // the ping is answered by the first copy
  EXPECT_EQ(second.waitExit(), 0);
  EXPECT_EQ(second.standardOutput(), "刷 TOVRA 已在运行：" + url + "\n");
  std::ifstream in(first.dataDir() / "tovra.log");
  std::string log(std::istreambuf_iterator<char>(in), {});
  // Equal first and last positions mean that the start-up word occurs no more than once.
  EXPECT_EQ(log.find("启动"), log.rfind("启动")) << "the second copy must not start a server: " << log;
}

TEST(StartUp, TakenPortFallsBackToTheNextFreeOneAndAdmitsThatPortsHost) {
  int port = testsupport::freePort();
  int fd = holdPort(port);
  ASSERT_GE(fd, 0);
  LauncherOptions o;
  o.port = port;
  Launcher l(o);
  EXPECT_FALSE(l.start(2500));  // not on the port it was given
  // The next free port: usually port + 1, unless a test running beside this
  // one took it in the meantime.
  const std::string prefix = "服务地址 http://127.0.0.1:";
  std::string out = waitForOutput(l, prefix);
  size_t at = out.find(prefix);
  ASSERT_NE(at, std::string::npos) << l.output();
  // atoi stops at the slash after the port, so "40001/" gives 40001.
  int bound = std::atoi(out.c_str() + at + prefix.size());
  EXPECT_GT(bound, port);
  // The fallback range ends 39 above the requested port: for 40000, the accepted results are 40001
  // to 40039.
  EXPECT_LE(bound, port + 39);
  std::string url = strf("http://127.0.0.1:%d/", bound);
  EXPECT_NE(out.find("服务地址 " + url + "\n"), std::string::npos) << out;
  std::ifstream in(l.dataDir() / "tovra.log");
  std::string log(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(log.find("服务地址 " + url), std::string::npos) << log;

  // The page is served from the port bound, so that is the Host it sends.
  std::string own = request(bound, "GET", "/api/ping", {strf("Host: 127.0.0.1:%d", bound)});
  EXPECT_TRUE(startsWith(own, "HTTP/1.1 200")) << own;
  // This Host names the port that was asked for, not the one bound, so it is refused.
  std::string asked = request(bound, "GET", "/api/ping", {strf("Host: localhost:%d", port)});
  EXPECT_TRUE(startsWith(asked, "HTTP/1.1 403")) << asked;
  ::close(fd);
}

TEST(StartUp, NoFallbackPastTheLastPort) {
  // 65536 would be cut to 0, an ephemeral port the Host rule never matches.
  int fd = holdPort(65535);
  // If the test can't take the port itself, nothing can be concluded about the launcher, so it
  // skips.
  if (fd < 0) GTEST_SKIP() << "port 65535 is in use here";
  LauncherOptions o;
  o.port = 65535;
  Launcher l(o);
  EXPECT_FALSE(l.start(2000));
  // Finding no port ends the program with code 0, so the message is what tells this case apart.
  EXPECT_EQ(l.waitExit(), 0);
  EXPECT_EQ(l.standardOutput(), "无法监听本地端口\n");
  ::close(fd);
}

TEST(StartUp, FilesThatAreFoldersPipesOrEndlessGiveDefaultsAndAFailedSaveIsReported) {
  auto base = testsupport::makeTempDir("odd-files");
  auto data = base / "刷TOVRA";
  // The inner folder keeps settings.json from being empty, so it can neither be replaced by a file
  // nor removed as an empty folder.
  fs::create_directories(data / "settings.json" / "x");
  fs::create_directories(data / "account.json");
  fs::create_directories(data / "cache");
  // Opening a pipe for reading blocks until a writer appears, so a plain open would hang the
  // launcher.
  ASSERT_EQ(::mkfifo((data / "cache" / "version_manifest_v2.json").c_str(), 0600), 0);
  // Reading /dev/zero to its end would not finish.
  fs::create_symlink("/dev/zero", data / "history.json");
  std::ofstream(data / "settings.json.tmp-4-1234") << "{";
  LauncherOptions o;
  o.base = base;
  Launcher l(o);
  ASSERT_TRUE(l.start()) << l.output();
  auto [st, settings] = l.get("/api/settings");
  EXPECT_EQ(st, 200);
  EXPECT_EQ(settings["settings"]["memoryMB"], 4096);
  auto [ast, account] = l.get("/api/account");
  EXPECT_EQ(ast, 200);
  auto [sst, saved] = l.post("/api/settings", Json{{"memoryMB", 2048}});
  // The save can't replace the folder, and the error must name the file.
  EXPECT_EQ(sst, 500);
  EXPECT_NE(saved["msg"].get<std::string>().find("settings.json"), std::string::npos) << saved;
  EXPECT_FALSE(fs::exists(data / "settings.json.tmp-4-1234")) << "a temporary left by a kill is swept at start";
  l.stop();
  fs::remove_all(base);
}

TEST(StartUp, BadCommandLinePrintsUsageAndExits2) {
  // The cases cover an unknown option, values just outside and far outside the range, and the
  // spellings "--port N", "--port=N" and "-port N".
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--no-such-option"}, "flag provided but not defined"},
      {{"--port", "99999"}, "out of range (1-65535)"},
      {{"--port=65536"}, "out of range"},
      {{"--port", "-5"}, "out of range"},
      {{"-port", "0"}, "out of range"},
  };
  for (const auto& [args, why] : cases) {
    LauncherOptions o;
    o.extraArgs = args;
    Launcher l(o);
    EXPECT_FALSE(l.start(2000));
    EXPECT_EQ(l.waitExit(), 2) << args[0];
    EXPECT_NE(l.output().find(why), std::string::npos) << l.output();
    EXPECT_NE(l.output().find("本地端口"), std::string::npos) << l.output();
    // The reason and usage appear in output() while standard output stays empty, so they are
    // written elsewhere.
    EXPECT_EQ(l.standardOutput(), "") << "no server starts";
  }
}

}  // namespace
