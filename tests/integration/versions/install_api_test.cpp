// The version routes over the real launcher against fakeworld: installation
// with its events, one task for two requests, queued errors handed out once,
// cancellation, the launch check and the repair; installation through faults
// of the outside world and kills of the launcher.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "base/digest.h"
#include "base/files.h"
#include "base/strings.h"
#include "fakeworld/fakeworld.h"
#include "fakeworld/game.h"
#include "support/launcher.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Launcher;
using testsupport::LauncherOptions;

// Installs, checks, repairs and cancels game versions through the launcher's routes, with a fake
// game served by world. A test calls startLauncher with the size of game it needs, posts an
// install and polls or waits for the task, then compares the replies with the files on disk.
// Several tests damage files or the service in between. The helpers below the fixture work out
// from a version's descriptor which files an installation must leave, so the launch check can be
// held against the disk and not only against itself.
class InstallApi : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(world.start()); }
  void TearDown() override {
    stopEvents();
    world.stop();
  }

  // Called by the tests and not by SetUp, since each wants a different game. The game is put on
  // world before the launcher starts, and the service addresses lead there through the
  // environment.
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
  // kill -9, then a new process on the same data folder.
  void killAndRestart() {
    LauncherOptions lo;
    for (const auto& name : fakeworld::gameServiceVariables()) lo.env[name] = world.baseURL();
    lo.base = launcher->base();
    launcher->stop();
    launcher = std::make_unique<Launcher>(lo);
    ASSERT_TRUE(launcher->start()) << launcher->output();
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
  // Does nothing harmful when watchEvents was not called, as the thread is then not joinable;
  // TearDown relies on that.
  void stopEvents() {
    stopping = true;
    if (eventsThread.joinable()) eventsThread.join();
  }
  // Copies no raw text out: it parses under the lock, as the event thread may still be appending.
  // Repeats in a row are folded into one, so progress events with stages A, A, B give A, B.
  std::vector<std::string> stagesSeen() {
    std::lock_guard lk(mu);
    std::vector<std::string> stages;
    size_t pos = 0;
    while ((pos = eventText.find("event: task\ndata: ", pos)) != std::string::npos) {
      // The marker is 18 characters long, which leaves pos at the start of the JSON; the JSON ends
      // at the line break.
      pos += 18;
      Json j = Json::parse(eventText.substr(pos, eventText.find('\n', pos) - pos), nullptr, false);
      std::string stage = j.value("stage", "");
      if (stages.empty() || stages.back() != stage) stages.push_back(stage);
    }
    return stages;
  }

  Json waitTaskEnd() { return launcher->waitTaskEnd(); }

  // Members are destroyed in reverse order, so the launcher goes before the game and the world it
  // was started against.
  fakeworld::World world;
  std::unique_ptr<fakeworld::Game> game;
  std::unique_ptr<Launcher> launcher;
  std::thread eventsThread;
  std::atomic<bool> stopping{false};
  std::mutex mu;
  std::string eventText;
};

// A game just large enough for the tests. More assets make the asset stage longer, which the
// cancel and kill tests need.
fakeworld::GameOptions small(int assets = 12) {
  fakeworld::GameOptions o;
  o.releases = 4;
  o.snapshots = 0;
  o.libraries = 4;
  o.assets = assets;
  return o;
}

// One library cannot be fetched, two requests compete for the same install, and an event stream
// watches. The task still ends as done; the loss shows in the queued errors and in the launch
// check until the repair.
TEST_F(InstallApi, InstallRunsAsOneTaskWithStagesAndQueuedErrorsOnce) {
  startLauncher(small());
  std::string failing = game->descriptor("1.12.2")["libraries"][1]["downloads"]["artifact"]["path"];
  fakeworld::Fault notFound;
  // Ten refusals outlast the tries this install makes for the file, so it is still missing at the
  // end.
  notFound.statuses = std::vector<int>(10, 404);
  world.addFault("/" + failing, notFound);
  watchEvents();
  // Gives the event stream time to connect, or the first stages could pass unseen.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  std::pair<int, Json> replies[2];
  std::thread a([&] { replies[0] = launcher->post("/api/install", Json{{"id", "1.12.2"}}); });
  std::thread b([&] { replies[1] = launcher->post("/api/install", Json{{"id", "1.12.2"}}); });
  a.join();
  b.join();
  // Either request may win, so the statuses are compared without regard to order.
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
  // The first read of the state took the errors, so the second finds none.
  auto [st2, state2] = launcher->get("/api/state");
  EXPECT_TRUE(state2["errors"].is_null());
  EXPECT_EQ(state2["installed"][0]["id"], "1.12.2");

  // The last event may arrive a little after the task is seen to have ended.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::vector<std::string> want{"准备中",       "下载版本文件",       "下载依赖库", "下载游戏资源",
                                "整理旧版资源", "准备 Java 运行环境", "完成"};
  auto seen = stagesSeen();
  // Every stage in order (the first snapshot may already show a later one).
  size_t k = 0;
  // k moves forward only, and stays put while a stage matches. After stage 2, a stage 1 would push
  // it past the end, as would a stage not in the list; stages that were skipped do no harm.
  for (const auto& s : seen)
    while (k < want.size() && want[k] != s) k++;
  EXPECT_LT(k, want.size()) << ::testing::PrintToString(seen);
  // Only these stages must have been seen; the others may pass too quickly to be caught.
  for (const char* s : {"下载依赖库", "下载游戏资源", "整理旧版资源", "完成"})
    EXPECT_NE(std::find(seen.begin(), seen.end(), s), seen.end()) << s;

  // The failed library is what the launch check still misses.
  auto [cst, check] = launcher->post("/api/launch/check", Json::object());
  EXPECT_EQ(cst, 200) << check.dump();
  EXPECT_EQ(check["ready"], false);
  EXPECT_EQ(check["missing"], Json::array({"libraries/" + failing}));
  world.clearFaults();
  // Only possible after the faults are gone. One repaired file is exactly the library that failed.
  auto [hst, heal] = launcher->post("/api/heal");
  EXPECT_EQ(heal["report"]["repaired"], 1) << heal.dump();
  auto [cst2, check2] = launcher->post("/api/launch/check", Json{{"version", "1.12.2"}});
  EXPECT_EQ(check2["ready"], true);
  EXPECT_TRUE(check2["missing"].is_null());
  EXPECT_EQ(check2["missingCount"], 0);
}

TEST_F(InstallApi, RouteChecksAndCancelDuringAssets) {
  // 80 assets, so that the asset stage lasts long enough for the cancellation to land in it.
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
  // The number of releases that small() sets; it asks for no snapshots.
  EXPECT_EQ(versions["total"], 4);
  auto [dst, detail] = launcher->get("/api/version-detail?id=1.20.1");
  EXPECT_EQ(detail["javaMajor"], 17) << detail.dump();

  fakeworld::Fault slow;
  slow.delayMs = 40;
  for (int k = 0; k < 256; k++) world.addFault(strf("/%02x/*", k), slow);
  auto [ist, started] = launcher->post("/api/install", Json{{"id", "1.20.1"}});
  ASSERT_EQ(ist, 200) << started.dump();
  // Gives up after 1000 polls; the cancellation is then sent anyway, and the checks on the task's
  // end decide.
  for (int i = 0; i < 1000; i++) {
    auto [st, tasks] = launcher->get("/api/tasks");
    if (tasks["task"].value("stage", "") == "下载游戏资源") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  launcher->post("/api/task/cancel");
  Json end = waitTaskEnd();
  // A cancelled task has no status of its own: it ends as failed and only the error text tells the
  // difference.
  EXPECT_EQ(end["status"], "failed") << end.dump();
  EXPECT_EQ(end["error"], "任务已取消");
}

TEST_F(InstallApi, TruncatedFilesAreNotReadyAndTheRepairAndTheNextInstallFetchThemAgain) {
  startLauncher(small(6));
  ASSERT_EQ(launcher->post("/api/install", Json{{"id", "1.12.2"}}).first, 200);
  ASSERT_EQ(waitTaskEnd()["status"], "done");
  std::vector<fs::path> objects;
  for (const auto& e : fs::recursive_directory_iterator(launcher->base() / "game" / "assets" / "objects"))
    if (e.is_regular_file()) objects.push_back(e.path());
  ASSERT_GE(objects.size(), 2u);
  // Sizes are noted before the cut, as the order of the directory walk and the size of each object
  // are not known here.
  auto full0 = fs::file_size(objects[0]), full1 = fs::file_size(objects[1]);
  fs::resize_file(objects[0], full0 / 2);
  fs::resize_file(objects[1], 0);

  auto [hst, heal] = launcher->post("/api/heal");
  EXPECT_EQ(heal["report"]["repaired"], 2) << heal.dump();
  EXPECT_EQ(fs::file_size(objects[0]), full0);
  EXPECT_EQ(fs::file_size(objects[1]), full1);

  // The same damage, but mended by an install of a version that is already there, not by the
  // repair.
  fs::resize_file(objects[0], 1);
  ASSERT_EQ(launcher->post("/api/install", Json{{"id", "1.12.2"}}).first, 200);
  ASSERT_EQ(waitTaskEnd()["status"], "done");
  EXPECT_EQ(fs::file_size(objects[0]), full0);

  // A cut client jar and library are not ready, and the repair fetches both.
  fs::path jar = launcher->base() / "game" / "versions" / "1.12.2" / "1.12.2.jar";
  fs::path lib;
  for (const auto& e : fs::recursive_directory_iterator(launcher->base() / "game" / "libraries"))
    if (e.is_regular_file() && lib.empty()) lib = e.path();
  ASSERT_FALSE(lib.empty());
  auto jarSize = fs::file_size(jar), libSize = fs::file_size(lib);
  fs::resize_file(jar, jarSize / 2);
  // A single missing byte is enough for the check to call the library missing.
  fs::resize_file(lib, libSize - 1);
  auto [cst, check] = launcher->post("/api/launch/check", Json{{"version", "1.12.2"}});
  EXPECT_EQ(check["ready"], false) << check.dump();
  EXPECT_EQ(check["missingCount"], 2) << check.dump();
  std::tie(hst, heal) = launcher->post("/api/heal");
  EXPECT_EQ(heal["report"]["repaired"], 2) << heal.dump();
  EXPECT_EQ(fs::file_size(jar), jarSize);
  EXPECT_EQ(fs::file_size(lib), libSize);
  std::tie(cst, check) = launcher->post("/api/launch/check", Json{{"version", "1.12.2"}});
  EXPECT_EQ(check["ready"], true) << check.dump();
}

// Whether a library entry applies here: the last rule that matches decides.
bool appliesOnLinux(const Json& lib) {
  if (!lib.contains("rules")) return true;
  bool allow = false;
  for (const auto& r : lib["rules"])
    if (!r.contains("os") || r["os"].value("name", "") == "linux") allow = r.value("action", "") == "allow";
  return allow;
}

struct NeededFile {
  std::string rel;        // inside the game folder
  // The client jar goes by its bare name, 1.20.1.jar, and not by its path. Other files go by rel.
  std::string checkName;  // as the launch check names it when missing
  std::string sha1;
};

// What installing version d must leave in the game folder besides its own
// descriptor and the asset objects, with the digests the world serves.
std::vector<NeededFile> neededFiles(const Json& d) {
  std::string id = d["id"];
  std::vector<NeededFile> out{{"versions/" + id + "/" + id + ".jar", id + ".jar", d["downloads"]["client"]["sha1"]}};
  for (const auto& lib : d["libraries"]) {
    if (!appliesOnLinux(lib)) continue;
    const Json& dl = lib["downloads"];
    std::vector<Json> files;
    if (dl.contains("artifact")) files.push_back(dl["artifact"]);
    // An entry can bring two files: its plain artifact and a native one, whose classifier is
    // looked up under the system's name.
    if (lib.contains("natives") && lib["natives"].contains("linux"))
      files.push_back(dl["classifiers"][lib["natives"]["linux"].get<std::string>()]);
    for (const auto& f : files) out.push_back({"libraries/" + f["path"].get<std::string>(), "", f["sha1"]});
  }
  // Libraries were added with an empty checkName, and their path fills it in here.
  for (auto& f : out)
    if (f.checkName.empty()) f.checkName = f.rel;
  std::string index = "assets/indexes/" + d["assetIndex"]["id"].get<std::string>() + ".json";
  out.push_back({index, index, d["assetIndex"]["sha1"]});
  return out;
}

// The word returned on failure cannot equal a digest, so an unreadable file fails the comparison
// like a wrong one.
std::string sha1Of(const fs::path& p) {
  auto h = fileSHA1(p.string());
  return h.ok() ? *h : "unreadable";
}

// The two forms of a name that is still being written; no file with such a name may be left once
// an installation has ended.
bool isTemporary(const fs::path& p) {
  std::string name = p.filename().string();
  return name.find(".tmp-") != std::string::npos || endsWith(name, ".part");
}

// Faults of the outside world on a library, an asset object and the client
// jar, then kills at seeded points of a second installation: each restart's
// launch check names exactly what is missing, nothing half written stands
// under a final name, and the last installation leaves every file right.
TEST_F(InstallApi, InstallationSurvivesFaultsAndKillsAndTheCheckStaysTruthful) {
  startLauncher(small(48));
  const std::string id = "1.20.1";
  const Json d = game->descriptor(id);
  const auto needed = neededFiles(d);
  // Faults and request counts go by path, while the descriptor holds full addresses.
  auto pathOf = [&](const std::string& url) { return url.substr(world.baseURL().size()); };
  const std::string lib0 = pathOf(d["libraries"][0]["downloads"]["artifact"]["url"]);
  const std::string lib1 = pathOf(d["libraries"][1]["downloads"]["artifact"]["url"]);
  const std::string client = pathOf(d["downloads"]["client"]["url"]);
  const Json index = Json::parse(game->fileBytes(pathOf(d["assetIndex"]["url"])));
  const std::string objectHash = index["objects"].begin().value()["hash"];
  const std::string objectPath = "/" + objectHash.substr(0, 2) + "/" + objectHash;

  // Every file of the game folder is what the world serves; the launch check
  // names exactly the files that are not there.
  auto verify = [&](const fs::path& gameDir, const std::string& when) {
    SCOPED_TRACE(when);
    auto [st, check] = launcher->post("/api/launch/check", Json{{"version", id}});
    // Without its JSON the version does not count as installed, whatever other files a kill has
    // left behind.
    if (!fs::is_regular_file(gameDir / "versions" / id / (id + ".json"))) {
      EXPECT_EQ(st, 400);
      EXPECT_EQ(check["msg"], "版本 " + id + " 未安装");
      return std::set<std::string>{"version json"};
    }
    auto text = readFile((gameDir / "versions" / id / (id + ".json")).string());
    // Parsed without exceptions, so a half-written file fails the next expectation and does not
    // end the test.
    Json written = Json::parse(text.ok() ? *text : "", nullptr, false);
    EXPECT_TRUE(written.is_object() && written.value("id", "") == id) << "the version's own file";
    std::set<std::string> absent;
    for (const auto& f : needed) {
      if (!fs::exists(gameDir / f.rel))
        absent.insert(f.checkName);
      else
        EXPECT_EQ(sha1Of(gameDir / f.rel), f.sha1) << f.rel;
    }
    std::set<std::string> reported;
    if (check["missing"].is_array())
      for (const auto& m : check["missing"]) reported.insert(m.get<std::string>());
    EXPECT_EQ(st, 200) << check.dump();
    EXPECT_EQ(reported, absent) << check.dump();
    EXPECT_EQ(check["ready"], absent.empty()) << check.dump();
    EXPECT_EQ(check["missingCount"], absent.size());
    return absent;
  };
  // Asset objects are not the check's business, and one cut short by a kill
  // is fetched again by the next installation: they are verified at the end.
  auto verifyObjects = [&](const fs::path& gameDir) {
    for (const auto& [name, object] : index["objects"].items()) {
      std::string hash = object["hash"];
      EXPECT_EQ(sha1Of(gameDir / "assets" / "objects" / hash.substr(0, 2) / hash), hash) << name;
    }
  };
  auto noTemporaries = [&] {
    for (const auto& e : fs::recursive_directory_iterator(launcher->base()))
      EXPECT_FALSE(isTemporary(e.path())) << e.path();
  };
  // Each file takes a little while, so that kills land inside the stages.
  auto slowDownloads = [&] {
    fakeworld::Fault slow{.statuses = {}, .delayMs = 25};
    world.addFault("/com/*", slow);
    world.addFault("/org/*", slow);
    for (int k = 0; k < 256; k++) world.addFault(strf("/%02x/*", k), slow);
  };
  ASSERT_EQ(launcher->post("/api/settings", Json{{"threads", 4}}).first, 200);

  // Four kinds of trouble, each of limited length: two refusals, one late answer, one dropped
  // connection and one altered file. A launcher that tries again can get past them all.
  world.addFault(lib0, fakeworld::Fault{.statuses = {503, 503}});
  world.addFault(lib1, fakeworld::Fault{.statuses = {}, .delayMs = 1500, .times = 1});
  world.addFault(objectPath, fakeworld::Fault{.statuses = {}, .dropAfter = 100, .times = 1});
  world.addFault(client, fakeworld::Fault{.statuses = {}, .wrongBytes = true, .times = 1});
  slowDownloads();
  ASSERT_EQ(launcher->post("/api/install", Json{{"id", id}}).first, 200);
  Json end = waitTaskEnd();
  EXPECT_EQ(end["status"], "done") << end.dump();
  // Each fault was met and got over.
  EXPECT_GE(world.countRequests(lib0), 3u);
  EXPECT_GE(world.countRequests(client), 2u);
  EXPECT_GE(world.countRequests(objectPath), 2u);
  EXPECT_EQ(verify(launcher->base() / "game", "under faults"), std::set<std::string>{});
  verifyObjects(launcher->base() / "game");
  // A fault that a later try got over must not be queued as an error.
  auto [st0, state0] = launcher->get("/api/state");
  EXPECT_TRUE(state0["errors"].is_null()) << state0["errors"].dump();

  // A second game folder, installed with kills at points drawn from a fixed
  // seed: a share of the installation's progress (0: at once).
  const fs::path second = launcher->base() / "game2";
  ASSERT_EQ(launcher->post("/api/settings", Json{{"gameDir", second.string()}}).first, 200);
  world.clearFaults();
  slowDownloads();
  // A fixed seed gives the same shares in each run, though the exact file being written at the
  // kill still depends on timing.
  std::mt19937 rng(20261217);
  std::uniform_real_distribution<double> share(0, 100);
  for (int k = 0; k < 3; k++) {
    // At 0 the polling loop is skipped and the kill follows the accepted request directly.
    double at = k == 0 ? 0 : share(rng);
    ASSERT_EQ(launcher->post("/api/install", Json{{"id", id}}).first, 200);
    for (int i = 0; i < 2000 && at > 0; i++) {
      auto [st, tasks] = launcher->get("/api/tasks");
      const Json& t = tasks["task"];
      // Also stops when the task is no longer running, as an install that finished early would
      // never reach the share. With a share of 40, a reading of 41.5 percent ends the loop.
      if (!t.is_object() || t.value("status", "") != "running" || t["progress"].value("percent", 0.0) >= at) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NO_FATAL_FAILURE(killAndRestart());
    // The returned set is not needed here: verify has already compared it with what the launch
    // check reports. The folder is kept, so each round goes on from what the last kill left.
    verify(second, strf("after the kill at %.0f%%", at));
  }
  ASSERT_EQ(launcher->post("/api/install", Json{{"id", id}}).first, 200);
  end = waitTaskEnd();
  EXPECT_EQ(end["status"], "done") << end.dump();
  // Nothing may be missing now, and only here are the asset objects compared, since a kill may
  // have cut one short.
  EXPECT_EQ(verify(second, "installed again"), std::set<std::string>{});
  verifyObjects(second);
  noTemporaries();
}

}  // namespace
