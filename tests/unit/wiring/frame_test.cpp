/*
 * Drives the HTTP side of the launcher without opening a socket: the tests fill request objects by
 * hand, pass them to the function or router under test, and read status, headers and body back
 * from the response object. Tables of cases carry most of the rules, and each row names itself in
 * the failure text. The tests stand apart from one another except for the log, which is shared by
 * the whole process, so the event stream test resets it on entry and at its end. That test is also
 * the one that needs a second thread.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/log.h"
#include "base/files.h"
#include "support/launcher.h"
#include "wiring/cmdline.h"
#include "wiring/core_routes.h"
#include "wiring/http.h"
#include "wiring/router.h"
#include "wiring/server.h"
#include "wiring/web.h"

namespace {

TEST(WriteJSON, EscapesMarkupCharactersAndEndsWithALineBreak) {
  HttpResponse res;
  writeJSON(res, 201, Json{{"msg", "<b>&</b>"}});
  EXPECT_EQ(res.status, 201);
  EXPECT_EQ(res.body, "{\"msg\":\"\\u003cb\\u003e\\u0026\\u003c/b\\u003e\"}\n");
  EXPECT_EQ(res.contentType, "application/json; charset=utf-8");
  // The content type has a field of its own, so the cache rule must be the sole entry in the
  // header list.
  ASSERT_EQ(res.headers.size(), 1u);
  EXPECT_EQ(res.headers[0], (std::pair<std::string, std::string>{"Cache-Control", "no-store"}));
  EXPECT_EQ(Json::parse(res.body)["msg"], "<b>&</b>");
}

TEST(WebServing, ContentTypeByEnding) {
  // The ending is compared with its case: PAGE.HTML is not taken for a page and gets the same
  // general type as an unknown ending.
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
  for (const auto& [name, want] : cases) EXPECT_EQ(contentTypeFor(name), want) << name;
}

// A file is looked for in the given folder first and then among the embedded ones. Naming a folder
// that does not exist therefore reaches the embedded copy, which is how the tests below get at it.
TEST(WebServing, OverrideFolderWinsAndNeverLeavesItsFolder) {
  auto root = testsupport::makeTempDir("web");
  auto web = root / "web";
  fs::create_directories(web / "sub");
  std::ofstream(web / "app.js") << "override";
  std::ofstream(web / "new.png") << "png";
  std::ofstream(web / "sub" / "x.css") << "nested";
  std::ofstream(root / "secret.txt") << "secret";

  EXPECT_EQ(readWebFile(web.string(), "app.js"), "override");
  EXPECT_EQ(readWebFile(web.string(), "new.png"), "png");
  EXPECT_EQ(readWebFile(web.string(), "sub/x.css"), "nested");
  ASSERT_TRUE(readWebFile("/nonexistent", "index.html").has_value());
  EXPECT_NE(readWebFile("/nonexistent", "index.html")->find("<html"), std::string::npos);
  // Refusal goes by the spelling of the name as well as by its target: ./app.js leads to a file
  // that exists inside the folder and is still not served, and APP.JS does not stand for app.js.
  for (const char* bad :
       {"../secret.txt", "sub/../../secret.txt", "/etc/passwd", "APP.JS", "..", "sub\\..\\..\\secret.txt", "./app.js"})
    EXPECT_FALSE(readWebFile(web.string(), bad).has_value()) << bad;
  // The length 8 counts six letters, the zero byte and the x. Built without it, the string would
  // end at app.js, which is a name that is served.
  EXPECT_FALSE(readWebFile(web.string(), std::string("app.js\0x", 8)).has_value());
  // Links are judged by where they lead: outside the folder is not served,
  // inside it is.
  fs::create_symlink(root / "secret.txt", web / "leak.js");
  // A link to a folder needs its own check, because up/secret.txt contains no dot-dot part and
  // only the resolved path shows that it leaves the folder.
  fs::create_directory_symlink(root, web / "up");
  fs::create_symlink(web / "app.js", web / "alias.js");
  EXPECT_FALSE(readWebFile(web.string(), "leak.js").has_value());
  EXPECT_FALSE(readWebFile(web.string(), "up/secret.txt").has_value());
  EXPECT_EQ(readWebFile(web.string(), "alias.js"), "override");

  // The path / must yield the HTML page. The same response object then goes through a second call,
  // so the 404 has to replace both the status and the body left by the first.
  HttpRequest req;
  req.path = "/";
  HttpResponse res;
  serveWeb("/nonexistent", req, res);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.contentType, "text/html; charset=utf-8");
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

// Builds a request for the admission table. The defaults are a GET on an API path, so a row that
// gives headers alone is judged as an API call, and rows about the page itself must pass "/"
// explicitly.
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

// Stands in for a connected client. The return value of write is how a client's departure is
// reported, so the count decides when streamEvents stops.
class RecordingWriter : public StreamWriter {
 public:
  explicit RecordingWriter(size_t stopAfter) : stopAfter_(stopAfter) {}
  bool write(std::string_view d) override {
    out += d;
    // The text is appended before the count is tested, so the refused write is recorded too. With
    // stopAfter_ at 5, writes one to four return true and the fifth returns false; 0 and 1 both
    // stop at the first write.
    return ++writes_ < stopAfter_;
  }
  std::string out;

 private:
  size_t stopAfter_, writes_ = 0;
};

// streamEvents holds the calling thread until the writer returns false, so the live message has to
// come from another thread. The order of the output is then checked by comparing offsets in the
// recorded text.
TEST(EventStream, ReadyThenBurstThenLiveMessagesThenPing) {
  resetLogForTests();
  publishLogTarget("");
  // These lines are logged before the stream exists, so they can reach the writer only out of what
  // the log has kept.
  for (int i = 0; i < 3; i++) logf("early %d", i);
  RecordingWriter w(5);  // ready, burst, one live event, one ping, then the client is gone
  // The delay gives the stream time to send its opening messages first; a broadcast made too early
  // could come before anyone listens.
  std::thread producer([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    broadcast("game", Json{{"running", false}, {"exitCode", 1}});
  });
  streamEvents(w, 400);
  // The join stands before the first ASSERT because a failed ASSERT returns from the test, and
  // destroying a thread that is still joinable ends the whole process.
  producer.join();
  // rfind with position 0 can match only at the start, so this requires the ready event to be the
  // first bytes sent.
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

// The counter is shared by both handlers and never reset, so the last column is a running total:
// the two refused methods leave it at 0, the POST makes it 1, the two task requests 2 and 3, and
// the unknown path leaves it at 3 because the fallback does not count.
TEST(Router, PostOnlyRoutesRefuseOtherMethodsBeforeTheirHandler) {
  Router r;
  int calls = 0;
  r.add("/api/install", Method::Post, [&](const HttpRequest&, HttpResponse& res) {
    calls++;
    writeJSON(res, 200, Json{{"ok", true}});
  });
  r.add("/api/tasks", Method::Any, [&](const HttpRequest&, HttpResponse& res) {
    calls++;
    writeJSON(res, 200, Json{{"ok", true}});
  });
  r.setFallback([](const HttpRequest&, HttpResponse& res) { writeText(res, 404, "text/plain", "fallback"); });
  struct Case {
    const char *method, *path;
    int status;
    int calls;
  } cases[] = {
      {"GET", "/api/install", 405, 0}, {"PUT", "/api/install", 405, 0},  {"POST", "/api/install", 200, 1},
      {"GET", "/api/tasks", 200, 2},   {"DELETE", "/api/tasks", 200, 3}, {"POST", "/api/nothing", 404, 3},
  };
  for (const auto& c : cases) {
    HttpRequest req;
    req.method = c.method;
    req.path = c.path;
    HttpResponse res;
    r.dispatch(req, res);
    EXPECT_EQ(res.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(calls, c.calls) << c.method << " " << c.path;
    // A refused method still gets a JSON body in the usual error form, so the page can read it
    // like any other failure.
    if (c.status == 405) {
      EXPECT_EQ(Json::parse(res.body), (Json{{"ok", false}, {"msg", "method"}}));
    }
  }
}

// The kind of the error picks the status and the message goes into the body unchanged. Conflict
// and busy share 409. A refusal is answered with 200, so a caller has to look at "ok" in the body
// and not at the status alone.
TEST(Reply, EachErrorKindHasItsStatusAndTheConventionalBody) {
  const std::pair<Error, int> cases[] = {
      {badRequest("缺少版本 id"), 400}, {notFound("版本不存在"), 404}, {conflict("实例已存在"), 409},
      {busy("已有任务在进行"), 409},    {err("下载失败"), 500},        {refused("没有正在运行的游戏"), 200},
  };
  for (const auto& [e, status] : cases) {
    HttpResponse res;
    writeResult(res, Result<Json>(e));
    EXPECT_EQ(res.status, status) << e.msg;
    EXPECT_EQ(Json::parse(res.body), (Json{{"ok", false}, {"msg", e.msg}})) << e.msg;
  }
  // A success is written as the value itself with nothing wrapped around it, and a null member
  // stays in the text.
  HttpResponse ok;
  writeResult(ok, Result<Json>(Json{{"ok", true}, {"list", nullptr}}));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "{\"ok\":true,\"list\":null}\n");
}

TEST(RequestBody, KeysWithoutRegardToCaseAndEverythingElseReadsAsZero) {
  auto body = [](std::string text) {
    HttpRequest req;
    req.body = std::move(text);
    return req;
  };
  // decoded is true only for a body that is a JSON object. A member of the wrong type reads as
  // empty, 0 or false without making the body invalid: "4096" as a string gives 0, while the
  // number 4096.9 is cut to 4096. In both rows with repeated keys the expected id is the one that
  // comes last in the text.
  struct Case {
    const char* body;
    bool decoded;
    const char* id;
    long long memory;
    bool fullscreen;
  } cases[] = {
      {R"({"id":"1.20.1","memory":4096,"fullscreen":true})", true, "1.20.1", 4096, true},
      {R"({"ID":"1.20.1","Memory":4096.9,"FULLSCREEN":true})", true, "1.20.1", 4096, true},
      {R"({"id":12,"memory":"4096","fullscreen":"yes","extra":[1]})", true, "", 0, false},
      // Members are located in the text before any value is built: repeats,
      // escaped keys, brackets and quotes inside strings, spacing.
      {R"({"id":"old","Id":"case","id":"1.20.1"})", true, "1.20.1", 0, false},
      {R"({"ID":"old","Id":"1.20.1","ID":"1.20.1"})", true, "1.20.1", 0, false},
      {R"({"i\u0064":"1.20.1","x":{"id":"no","s":"}\"{]"},"memory":1})", true, "1.20.1", 1, false},
      {" {\"MEMORY\" :\t7 ,\r\n \"fullscreen\" : true , \"id\":\"a\\\\\"} ", true, "a\\", 7, true},
      {R"([{"id":"1.20.1"}])", false, "", 0, false},
      {"not json", false, "", 0, false},
      {"", false, "", 0, false},
  };
  for (const auto& c : cases) {
    RequestBody b(body(c.body));
    EXPECT_EQ(b.decoded(), c.decoded) << c.body;
    EXPECT_EQ(b.str("id"), c.id) << c.body;
    EXPECT_EQ(b.integer("memory"), c.memory) << c.body;
    EXPECT_EQ(b.boolean("fullscreen"), c.fullscreen) << c.body;
    // Only the members asked for, as the whole value holds them.
    auto whole = parseJson(c.body);
    // The expected result is worked out independently from a full parse. An array body gives an
    // empty array, a body that does not parse gives an empty object, and keys keep the spelling
    // they were sent with.
    Json named = whole.ok() && whole->is_array() ? Json::array() : Json::object();
    if (whole.ok() && whole->is_object())
      for (auto it = whole->begin(); it != whole->end(); ++it)
        if (equalsFoldAscii(it.key(), "id") || equalsFoldAscii(it.key(), "memory")) named[it.key()] = *it;
    constexpr std::string_view keys[] = {"id", "memory"};
    // Asked first of a fresh object and, two lines down, of one whose whole value was already
    // built by json(); both routes must agree.
    EXPECT_EQ(RequestBody(body(c.body)).only(keys), named) << c.body;
    EXPECT_EQ(b.json(), whole.ok() ? *whole : Json::object()) << c.body;
    EXPECT_EQ(b.only(keys), named) << c.body;
    // The same answers when the whole value was built first.
    RequestBody w(body(c.body));
    (void)w.json();
    EXPECT_EQ(w.decoded(), c.decoded) << c.body;
    EXPECT_EQ(w.str("id"), c.id) << c.body;
    EXPECT_EQ(w.integer("memory"), c.memory) << c.body;
  }
  // Nesting far beyond any real body is refused before a value is built:
  // copying such a value would recurse once per level.
  std::string deep = "{\"a\":" + std::string(70000, '[') + std::string(70000, ']') + ",\"id\":\"x\"}";
  // The id lies outside the 70000 nested arrays and is still not returned, because the body is
  // refused as a whole. The same shape with 100 levels below is read normally, so it is the depth
  // that matters.
  RequestBody d(body(deep));
  EXPECT_FALSE(d.decoded());
  EXPECT_EQ(d.str("id"), "");
  std::string fine = "{\"a\":" + std::string(100, '[') + std::string(100, ']') + ",\"id\":\"x\"}";
  EXPECT_EQ(RequestBody(body(fine)).str("id"), "x");
}

// One or two dashes are accepted, and a value may follow an equals sign or be the next argument. A
// switch takes its value only after an equals sign: in the first call --open comes right after
// -headless and is read as an option.
TEST(CommandLine, OptionsAndUsage) {
  auto p = parseCmdLine({"--port=5000", "-headless", "--open", "/tmp/x", "-test-natives", "1.20"});
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.cmd.port, 5000);
  EXPECT_TRUE(p.cmd.headless);
  EXPECT_EQ(p.cmd.open, "/tmp/x");
  EXPECT_EQ(p.cmd.testNatives, "1.20");
  EXPECT_FALSE(p.cmd.selftest);
  EXPECT_EQ(parseCmdLine({}).cmd.port, 47211);
  EXPECT_EQ(parseCmdLine({"-port", "7"}).cmd.port, 7);
  EXPECT_EQ(parseCmdLine({"-port", "1"}).cmd.port, 1);
  EXPECT_EQ(parseCmdLine({"-port=65535"}).cmd.port, 65535);
  EXPECT_TRUE(parseCmdLine({"-selftest=true"}).cmd.selftest);
  // Ports run from 1 to 65535. The last row is 2^32 + 1, which would turn into the valid port 1 if
  // it were narrowed to 32 bits before the range check. Three dashes are not an option prefix.
  for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{{"--port", "abc"},
                                                                            {"--port"},
                                                                            {"--nosuch"},
                                                                            {"---port=1"},
                                                                            {"-headless=maybe"},
                                                                            {"--port", "0"},
                                                                            {"--port", "-5"},
                                                                            {"--port=65536"},
                                                                            {"--port", "99999"},
                                                                            {"--port", "4294967297"}}) {
    EXPECT_FALSE(parseCmdLine(bad).ok) << bad[0];
    // A faulty line must not be mistaken for a request for help.
    EXPECT_FALSE(parseCmdLine(bad).help);
  }
  EXPECT_TRUE(parseCmdLine({"-h"}).help);
  std::string usage = usageText("tovra");
  for (const char* help : {"本地端口", "不打开窗口（调试用）", "自检：验证下载链路",
                           "专项测试：下载并解压指定版本的本地库", "启动后打开指定路径"})
    EXPECT_NE(usage.find(help), std::string::npos) << help;
}

}  // namespace
