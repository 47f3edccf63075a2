/*
 * Checks the launcher's local web layer and what feeds it: JSON replies, page files, request
 * admission, tasks, the log with its event stream, and the command line. Handlers are called
 * directly with hand-built requests and responses, so no server is started. Log lines, queued
 * errors and subscribers are process-wide state, which is why the log and stream tests reset it
 * both before and after their work. Tests that need files make a temporary folder and remove it at
 * the end.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/cmdline.h"
#include "app/core_routes.h"
#include "app/http.h"
#include "app/log.h"
#include "app/server.h"
#include "app/task.h"
#include "app/web.h"
#include "base/files.h"
#include "support/launcher.h"

namespace {

TEST(WriteJSON, EscapesMarkupCharactersAndEndsWithALineBreak) {
  HttpResponse res;
  writeJSON(res, 201, Json{{"msg", "<b>&</b>"}});
  EXPECT_EQ(res.status, 201);
  EXPECT_EQ(res.body, "{\"msg\":\"\\u003cb\\u003e\\u0026\\u003c/b\\u003e\"}\n");
  EXPECT_EQ(res.contentType, "application/json; charset=utf-8");
  ASSERT_EQ(res.headers.size(), 1u);
  EXPECT_EQ(res.headers[0], (std::pair<std::string, std::string>{"Cache-Control", "no-store"}));
  EXPECT_EQ(Json::parse(res.body)["msg"], "<b>&</b>");
}

TEST(WebServing, ContentTypeByEnding) {
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"style.css", "text/css; charset=utf-8"},
      {"app.js", "application/javascript; charset=utf-8"},
      {"a.png", "image/png"},
      {"a.svg", "image/svg+xml"},
      {"favicon.ico", "image/x-icon"},
      {"PAGE.HTML", "application/octet-stream"},
      {"data.bin", "application/octet-stream"},
  };
  // Endings are matched case-sensitively, so PAGE.HTML gets the generic binary type, as an unknown
  // ending does.
  for (const auto& [name, want] : cases) EXPECT_EQ(contentTypeFor(name), want) << name;
}

TEST(WebServing, OverrideFolderWinsAndNeverLeavesItsFolder) {
  auto root = testsupport::makeTempDir("web");
  auto web = root / "web";
  fs::create_directories(web / "sub");
  std::ofstream(web / "app.js") << "override";
  std::ofstream(web / "new.png") << "png";
  std::ofstream(web / "sub" / "x.css") << "nested";
  // Sits beside the web folder, so a single step up from it would reach this file.
  std::ofstream(root / "secret.txt") << "secret";

  EXPECT_EQ(readWebFile(web.string(), "app.js"), "override");
  EXPECT_EQ(readWebFile(web.string(), "new.png"), "png");
  EXPECT_EQ(readWebFile(web.string(), "sub/x.css"), "nested");
  // When the override folder has no such file, the page built into the program is used.
  ASSERT_TRUE(readWebFile("/nonexistent", "index.html").has_value());
  EXPECT_NE(readWebFile("/nonexistent", "index.html")->find("<html"), std::string::npos);
  // Names are matched exactly: APP.JS and ./app.js are refused even where the file system would
  // open app.js for them, and backslashes must not act as separators.
  for (const char* bad : {"../secret.txt", "sub/../../secret.txt", "/etc/passwd", "APP.JS", "..",
                          "sub\\..\\..\\secret.txt", "./app.js"})
    EXPECT_FALSE(readWebFile(web.string(), bad).has_value()) << bad;
  // The length 8 keeps the NUL and the x after it. Without it the string would end at app.js,
  // which is a valid name.
  EXPECT_FALSE(readWebFile(web.string(), std::string("app.js\0x", 8)).has_value());

  HttpRequest req;
  req.path = "/";
  HttpResponse res;
  serveWeb("/nonexistent", req, res);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.contentType, "text/html; charset=utf-8");
  // The response is reused from the page request, so the handler must replace the status and body.
  // An unknown API path gets a 404, not the page.
  req.path = "/api/nothing";
  serveWeb("/nonexistent", req, res);
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.body, "404 page not found\n");
  fs::remove_all(root);
}

TEST(WebServing, EmbeddedFilesOfSubfoldersAreKeyedByTheirPathBelowWeb) {
  // The page's modules import each other by these paths.
  auto start = readWebFile("/nonexistent", "shell/start.js");
  ASSERT_TRUE(start.has_value());
  EXPECT_NE(start->find("export"), std::string::npos);
  EXPECT_FALSE(readWebFile("/nonexistent", "start.js").has_value());
}

// Builds a request for the admission table; by default it is a GET of an API path with just the
// given headers.
HttpRequest requestWith(std::vector<std::pair<std::string, std::string>> headers, std::string method = "GET",
                        std::string path = "/api/state") {
  HttpRequest r;
  r.method = std::move(method);
  r.path = std::move(path);
  for (auto& [k, v] : headers) r.headers[k] = v;
  return r;
}

TEST(Admission, OnlyRequestsMeantForTheLauncher) {
  struct Case {
    const char* name;
    HttpRequest req;
    bool admit;
  };
  const Case cases[] = {
      {"own page", requestWith({{"Host", "127.0.0.1:47211"}}), true},
      {"localhost", requestWith({{"Host", "localhost:47211"}}), true},
      {"own origin", requestWith({{"Host", "127.0.0.1:47211"}, {"Origin", "http://localhost:47211"}}), true},
      {"foreign host", requestWith({{"Host", "evil.example:47211"}}), false},
      {"other port", requestWith({{"Host", "127.0.0.1:80"}}), false},
      {"other spelling", requestWith({{"Host", "127.1:47211"}}), false},
      {"no host", requestWith({}), false},
      {"foreign origin", requestWith({{"Host", "127.0.0.1:47211"}, {"Origin", "http://evil.example"}}), false},
      {"null origin", requestWith({{"Host", "127.0.0.1:47211"}, {"Origin", "null"}}), false},
      {"https origin", requestWith({{"Host", "127.0.0.1:47211"}, {"Origin", "https://127.0.0.1:47211"}}), false},
      {"same-origin fetch", requestWith({{"Host", "127.0.0.1:47211"}, {"Sec-Fetch-Site", "same-origin"}}), true},
      {"typed address", requestWith({{"Host", "127.0.0.1:47211"}, {"Sec-Fetch-Site", "none"}}), true},
      {"cross-site image",
       requestWith({{"Host", "127.0.0.1:47211"}, {"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "no-cors"}},
                   "GET", "/api/cleanup"),
       false},
      {"cross-site navigation to the page",
       requestWith({{"Host", "127.0.0.1:47211"}, {"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "navigate"}},
                   "GET", "/"),
       true},
      {"cross-site navigation to the api",
       requestWith({{"Host", "127.0.0.1:47211"}, {"Sec-Fetch-Site", "cross-site"}, {"Sec-Fetch-Mode", "navigate"}},
                   "GET", "/api/launch"),
       false},
      {"cross-site form post",
       requestWith({{"Host", "127.0.0.1:47211"}, {"Sec-Fetch-Site", "same-site"}, {"Sec-Fetch-Mode", "navigate"}},
                   "POST", "/"),
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(admitRequest(c.req, 47211), c.admit) << c.name;
}

TEST(Progress, SnapshotArithmetic) {
  auto snap = [](int64_t total, int64_t done, double elapsed) {
    return Progress::snapshotOf(total, done, 3, 1, elapsed, "x");
  };
  // A total of 0 gives 0 percent instead of a division by zero, and 500 of 100 is capped at 100.
  EXPECT_EQ(snap(0, 500, 5)["percent"], 0.0);
  EXPECT_EQ(snap(1000, 500, 5)["percent"], 50.0);
  EXPECT_EQ(snap(100, 500, 5)["percent"], 100.0);
  // After only 0.1 seconds the speed is reported as 0 rather than as a wild estimate; after 2
  // seconds it is 500 / 2 = 250.
  EXPECT_EQ(snap(1000, 500, 0.1)["speed"], 0.0);
  EXPECT_EQ(snap(1000, 500, 2)["speed"], 250.0);
  // Milliseconds are truncated, so 1.2345 s gives 1234.
  EXPECT_EQ(snap(1000, 500, 1.2345)["elapsedMs"], 1234);

  Task t("install", "安装 1.20");
  Json s = t.snapshot();
  EXPECT_EQ(s["status"], "running");
  EXPECT_EQ(s["stage"], "准备中");
  EXPECT_EQ(s["error"], "");
  EXPECT_EQ(s["progress"]["percent"], 0.0);
  EXPECT_EQ(s["progress"]["speed"], 0.0);
  EXPECT_EQ(s["id"].get<std::string>()[0], 't');
}

TEST(Tasks, StatusChangesOnceAndCancelNeedsAJobThatHonoursIt) {
  Task failed("install", "a");
  failed.finish(err("boom"), true);
  // The first finish decides: a later success must not turn a failed task into a done one.
  failed.finish(Status(), true);
  EXPECT_EQ(failed.snapshot()["status"], "failed");
  EXPECT_EQ(failed.snapshot()["error"], "boom");

  Task canceled("install", "b");
  canceled.Cancel();
  // The second argument says whether the job honours cancelling. With true, a cancelled task ends
  // as "canceled" even if the job returned success; with false, the same result ends as "done".
  canceled.finish(Status(), true);
  EXPECT_EQ(canceled.snapshot()["status"], "canceled");

  Task ignores("java", "c");
  ignores.Cancel();
  ignores.finish(Status(), false);
  EXPECT_EQ(ignores.snapshot()["status"], "done");
  EXPECT_EQ(ignores.snapshot()["stage"], "完成");
}

TEST(Tasks, OneRunningTaskEvenUnderConcurrentClaims) {
  TaskSlot slot;
  // Atomic because all 16 threads may add to it at once. Exactly one claim can win, since no task
  // is finished while they run.
  std::atomic<int> won{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; i++)
    threads.emplace_back([&] {
      if (slot.claim("install", "x").ok()) won++;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(won, 1);
  TaskPtr running;
  // A refused claim still hands out the task that holds the slot, so the caller can tell what is
  // running.
  EXPECT_FALSE(slot.claim("java", "y", &running).ok());
  ASSERT_TRUE(running);
  EXPECT_EQ(running->Title, "x");
  // Finishing the task is enough to free the slot; there is no separate release.
  running->finish(Status(), false);
  EXPECT_TRUE(slot.claim("java", "y").ok());
}

TEST(Log, RingsKeepTheNewestLinesAndTheFileKeepsAll) {
  resetLogForTests();
  auto dir = testsupport::makeTempDir("log");
  publishLogTarget(dir.string());
  for (int i = 0; i < 401; i++) logf("line %d", i);
  auto mod = moduleLogs();
  ASSERT_EQ(mod.size(), 400u);
  EXPECT_NE(mod.front().find("line 1"), std::string::npos);
  // Two spaces follow the first eight characters of a line.
  EXPECT_EQ(mod.front().substr(8, 2), "  ");
  std::ifstream in(dir / "tovra.log");
  int lines = 0;
  for (std::string l; std::getline(in, l);) lines++;
  EXPECT_EQ(lines, 401);
  for (int i = 0; i < 801; i++) addLog("launcher " + std::to_string(i));
  // The joined view holds both rings: 801 launcher lines cut to 800, plus the 400 module lines.
  EXPECT_EQ(logs().size(), 800u + 400u);
  resetLogForTests();
  fs::remove_all(dir);
}

TEST(Log, ErrorQueueHandsEachErrorOutOnce) {
  resetLogForTests();
  publishLogTarget("");
  pushErr("下载失败");
  auto first = popErrors();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, std::vector<std::string>{"下载失败"});
  // A drained queue gives no value at all, not an empty list.
  EXPECT_FALSE(popErrors().has_value());
  EXPECT_NE(moduleLogs().back().find("错误：下载失败"), std::string::npos);
  for (int i = 0; i < 250; i++) pushErr("e" + std::to_string(i));
  // The queue is bounded too: of 250 errors pushed without a read, 200 remain.
  EXPECT_EQ(popErrors()->size(), 200u);
  resetLogForTests();
}

TEST(Log, RegisteredSecretsNeverReachALine) {
  resetLogForTests();
  // Must come before the line is logged, as the text is masked on its way into the log. The
  // matching forgetSecret keeps this value from affecting later tests.
  registerSecret("tok-1234567890");
  logf("token is %s", "tok-1234567890");
  EXPECT_EQ(moduleLogs().back().find("tok-1234567890"), std::string::npos);
  forgetSecret("tok-1234567890");
  resetLogForTests();
}

TEST(Log, SlowSubscriberLosesMessagesAndTheSenderNeverWaits) {
  resetLogForTests();
  publishLogTarget("");
  auto sub = subscribe();
  for (int i = 0; i < 600; i++) broadcast("task", Json{{"i", i}});
  // Nothing is read during the loop, so 512 messages fill the queue and 600 - 512 = 88 are lost.
  // The newest are dropped, which is why the first pop still gives number 0.
  EXPECT_EQ(sub->dropped(), 88u);
  StreamMessage m;
  ASSERT_TRUE(sub->pop(m, 0));
  EXPECT_EQ(m.name, "task");
  EXPECT_EQ(m.data, "{\"i\":0}");
  unsubscribe(sub);
  EXPECT_TRUE(sub->closed());
  resetLogForTests();
}

// Stands in for a client connection: it collects what is sent and reports the client as gone after
// a set number of writes.
class RecordingWriter : public StreamWriter {
 public:
  explicit RecordingWriter(size_t stopAfter) : stopAfter_(stopAfter) {}
  bool write(std::string_view d) override {
    out += d;
    // Counts this write first, so with a limit of 5 the first four return true and the fifth,
    // though recorded, returns false.
    return ++writes_ < stopAfter_;
  }
  std::string out;

 private:
  size_t stopAfter_, writes_ = 0;
};

TEST(EventStream, ReadyThenBurstThenLiveMessagesThenPing) {
  resetLogForTests();
  publishLogTarget("");
  for (int i = 0; i < 3; i++) logf("early %d", i);
  RecordingWriter w(5);  // ready, burst, one live event, one ping, then the client is gone
  // Sends its event at 100 ms, after the stream has begun but well before the first ping at 400
  // ms, which fixes the order checked below.
  std::thread producer([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    broadcast("game", Json{{"running", false}, {"exitCode", 1}});
  });
  // Blocks until a write returns false, so the writer's limit is what ends the test.
  streamEvents(w, 400);
  producer.join();
  EXPECT_TRUE(w.out.rfind("event: ready\ndata: {\"ok\":true}\n\n", 0) == 0) << w.out;
  auto early0 = w.out.find("event: log\ndata: \"");
  ASSERT_NE(early0, std::string::npos);
  EXPECT_NE(w.out.find("early 2\"\n\n"), std::string::npos);
  auto game = w.out.find("event: game\ndata: {\"running\":false,\"exitCode\":1}\n\n");
  auto ping = w.out.find("event: ping\ndata: {\"t\":");
  ASSERT_NE(game, std::string::npos);
  ASSERT_NE(ping, std::string::npos);
  EXPECT_LT(early0, game);
  EXPECT_LT(game, ping);
  resetLogForTests();
}

TEST(CommandLine, OptionsAndUsage) {
  // Mixes the accepted forms: one dash or two, and a value after an equals sign or as the next
  // argument.
  auto p = parseCmdLine({"--port=5000", "-headless", "--open", "/tmp/x", "-test-natives", "1.20"});
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.cmd.port, 5000);
  EXPECT_TRUE(p.cmd.headless);
  EXPECT_EQ(p.cmd.open, "/tmp/x");
  EXPECT_EQ(p.cmd.testNatives, "1.20");
  EXPECT_FALSE(p.cmd.selftest);
  EXPECT_EQ(parseCmdLine({}).cmd.port, 47211);
  EXPECT_EQ(parseCmdLine({"-port", "7"}).cmd.port, 7);
  EXPECT_TRUE(parseCmdLine({"-selftest=true"}).cmd.selftest);
  // A non-number, a missing value, an unknown option, three dashes and a switch value that is not
  // a boolean are all errors, and none counts as a request for help.
  for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{
           {"--port", "abc"}, {"--port"}, {"--nosuch"}, {"---port=1"}, {"-headless=maybe"}}) {
    EXPECT_FALSE(parseCmdLine(bad).ok) << bad[0];
    EXPECT_FALSE(parseCmdLine(bad).help);
  }
  EXPECT_TRUE(parseCmdLine({"-h"}).help);
  std::string usage = usageText("tovra");
  for (const char* help : {"本地端口", "不打开窗口（调试用）", "自检：验证下载链路", "专项测试：下载并解压指定版本的本地库",
                           "启动后打开指定路径"})
    EXPECT_NE(usage.find(help), std::string::npos) << help;
}

}  // namespace
