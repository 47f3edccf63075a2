// The version routes over the real launcher against fakeworld: installation
// with its events, one task for two requests, queued errors handed out once,
// cancellation, the launch check and the repair.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/strings.h"
#include "fakeworld/fakeworld.h"
#include "fakeworld/game.h"
#include "support/launcher.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Launcher;
using testsupport::LauncherOptions;

class InstallApi : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(world.start()); }
  void TearDown() override {
    stopEvents();
    world.stop();
  }

  void startLauncher(fakeworld::GameOptions o) {
    game = std::make_unique<fakeworld::Game>(world, o);
    LauncherOptions lo;
    for (const auto& name : fakeworld::gameServiceVariables()) lo.env[name] = world.baseURL();
    launcher = std::make_unique<Launcher>(lo);
    ASSERT_TRUE(launcher->start()) << launcher->output();
    // The game tree inside the temporary base.
    auto [st, body] = launcher->post("/api/settings", Json{{"gameDir", (launcher->base() / "game").string()}});
    ASSERT_EQ(st, 200) << body.dump();
  }

  // Collects the "task" events' stages in a thread of its own.
  void watchEvents() {
    eventsThread = std::thread([this] {
      auto c = launcher->client();
      c.Get("/api/events", [&](const char* data, size_t n) {
        std::lock_guard lk(mu);
        eventText.append(data, n);
        return !stopping.load();
      });
    });
  }
  void stopEvents() {
    stopping = true;
    if (eventsThread.joinable()) eventsThread.join();
  }
  std::vector<std::string> stagesSeen() {
    std::lock_guard lk(mu);
    std::vector<std::string> stages;
    size_t pos = 0;
    while ((pos = eventText.find("event: task\ndata: ", pos)) != std::string::npos) {
      pos += 18;
      Json j = Json::parse(eventText.substr(pos, eventText.find('\n', pos) - pos), nullptr, false);
      std::string stage = j.value("stage", "");
      if (stages.empty() || stages.back() != stage) stages.push_back(stage);
    }
    return stages;
  }

  Json waitTaskEnd() { return launcher->waitTaskEnd(); }

  fakeworld::World world;
  std::unique_ptr<fakeworld::Game> game;
  std::unique_ptr<Launcher> launcher;
  std::thread eventsThread;
  std::atomic<bool> stopping{false};
  std::mutex mu;
  std::string eventText;
};

fakeworld::GameOptions small(int assets = 12) {
  fakeworld::GameOptions o;
  o.releases = 4;
  o.snapshots = 0;
  o.libraries = 4;
  o.assets = assets;
  return o;
}

TEST_F(InstallApi, InstallRunsAsOneTaskWithStagesAndQueuedErrorsOnce) {
  startLauncher(small());
  std::string failing = game->descriptor("1.12.2")["libraries"][1]["downloads"]["artifact"]["path"];
  fakeworld::Fault notFound;
  notFound.statuses = std::vector<int>(10, 404);
  world.addFault("/" + failing, notFound);
  watchEvents();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  std::pair<int, Json> replies[2];
  std::thread a([&] { replies[0] = launcher->post("/api/install", Json{{"id", "1.12.2"}}); });
  std::thread b([&] { replies[1] = launcher->post("/api/install", Json{{"id", "1.12.2"}}); });
  a.join();
  b.join();
  std::multiset<int> statuses{replies[0].first, replies[1].first};
  EXPECT_EQ(statuses, (std::multiset<int>{200, 409}));
  for (const auto& [st, body] : replies) {
    if (st != 409) continue;
    EXPECT_EQ(body["msg"], "已有任务在进行：安装 1.12.2");
  }

  Json end = waitTaskEnd();
  EXPECT_EQ(end["status"], "done") << end.dump();
  auto [st1, state1] = launcher->get("/api/state");
  ASSERT_TRUE(state1["errors"].is_array()) << state1.dump();
  ASSERT_EQ(state1["errors"].size(), 1u);
  EXPECT_NE(state1["errors"][0].get<std::string>().find("依赖库 "), std::string::npos);
  auto [st2, state2] = launcher->get("/api/state");
  EXPECT_TRUE(state2["errors"].is_null());
  EXPECT_EQ(state2["installed"][0]["id"], "1.12.2");

  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::vector<std::string> want{"准备中",       "下载版本文件",       "下载依赖库", "下载游戏资源",
                                "整理旧版资源", "准备 Java 运行环境", "完成"};
  auto seen = stagesSeen();
  // Every stage in order (the first snapshot may already show a later one).
  size_t k = 0;
  for (const auto& s : seen)
    while (k < want.size() && want[k] != s) k++;
  EXPECT_LT(k, want.size()) << ::testing::PrintToString(seen);
  for (const char* s : {"下载依赖库", "下载游戏资源", "整理旧版资源", "完成"})
    EXPECT_NE(std::find(seen.begin(), seen.end(), s), seen.end()) << s;

  // The failed library is what the launch check still misses.
  auto [cst, check] = launcher->post("/api/launch/check", Json::object());
  EXPECT_EQ(cst, 200) << check.dump();
  EXPECT_EQ(check["ready"], false);
  EXPECT_EQ(check["missing"], Json::array({"libraries/" + failing}));
  world.clearFaults();
  auto [hst, heal] = launcher->post("/api/heal");
  EXPECT_EQ(heal["report"]["repaired"], 1) << heal.dump();
  auto [cst2, check2] = launcher->post("/api/launch/check", Json{{"version", "1.12.2"}});
  EXPECT_EQ(check2["ready"], true);
  EXPECT_TRUE(check2["missing"].is_null());
  EXPECT_EQ(check2["missingCount"], 0);
}

TEST_F(InstallApi, RouteChecksAndCancelDuringAssets) {
  startLauncher(small(80));
  struct Case {
    const char* method;
    const char* path;
    Json body;
    int status;
    const char* msg;
  } cases[] = {
      {"GET", "/api/install", Json(), 405, "method"},
      {"POST", "/api/install", Json::object(), 400, "缺少版本 id"},
      {"POST", "/api/install", Json{{"id", "9.9.9"}}, 404, "版本不存在"},
      {"GET", "/api/version-detail?id=%20", Json(), 400, "缺少版本 id"},
      {"GET", "/api/version-detail?id=..%2F..%2Fx", Json(), 404, "版本不存在"},
      {"POST", "/api/launch/check", Json::object(), 400, "没有选择版本"},
      {"POST", "/api/launch/check", Json{{"version", "../x"}}, 400, "版本 ../x 未安装"},
  };
  for (const auto& c : cases) {
    auto [st, body] = launcher->call(c.method, c.path, c.body.is_null() ? "" : c.body.dump());
    EXPECT_EQ(st, c.status) << c.path;
    EXPECT_EQ(body["msg"], c.msg) << c.path;
  }
  auto [vst, versions] = launcher->get("/api/versions");
  EXPECT_EQ(versions["total"], 4);
  auto [dst, detail] = launcher->get("/api/version-detail?id=1.20.1");
  EXPECT_EQ(detail["javaMajor"], 17) << detail.dump();

  fakeworld::Fault slow;
  slow.delayMs = 40;
  for (int k = 0; k < 256; k++) world.addFault(strf("/%02x/*", k), slow);
  auto [ist, started] = launcher->post("/api/install", Json{{"id", "1.20.1"}});
  ASSERT_EQ(ist, 200) << started.dump();
  for (int i = 0; i < 1000; i++) {
    auto [st, tasks] = launcher->get("/api/tasks");
    if (tasks["task"].value("stage", "") == "下载游戏资源") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  launcher->post("/api/task/cancel");
  Json end = waitTaskEnd();
  EXPECT_EQ(end["status"], "failed") << end.dump();
  EXPECT_EQ(end["error"], "任务已取消");
}

TEST_F(InstallApi, TruncatedAssetObjectsAreFetchedAgainByTheRepairAndTheNextInstall) {
  startLauncher(small(6));
  ASSERT_EQ(launcher->post("/api/install", Json{{"id", "1.12.2"}}).first, 200);
  ASSERT_EQ(waitTaskEnd()["status"], "done");
  std::vector<fs::path> objects;
  for (const auto& e : fs::recursive_directory_iterator(launcher->base() / "game" / "assets" / "objects"))
    if (e.is_regular_file()) objects.push_back(e.path());
  ASSERT_GE(objects.size(), 2u);
  auto full0 = fs::file_size(objects[0]), full1 = fs::file_size(objects[1]);
  fs::resize_file(objects[0], full0 / 2);
  fs::resize_file(objects[1], 0);

  auto [hst, heal] = launcher->post("/api/heal");
  EXPECT_EQ(heal["report"]["repaired"], 2) << heal.dump();
  EXPECT_EQ(fs::file_size(objects[0]), full0);
  EXPECT_EQ(fs::file_size(objects[1]), full1);

  fs::resize_file(objects[0], 1);
  ASSERT_EQ(launcher->post("/api/install", Json{{"id", "1.12.2"}}).first, 200);
  ASSERT_EQ(waitTaskEnd()["status"], "done");
  EXPECT_EQ(fs::file_size(objects[0]), full0);
}

}  // namespace
