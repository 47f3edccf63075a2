// Forge and NeoForge over the real launcher against fakeworld: installers of
// every generation for the test game, a real processor run with the
// machine's Java, the game started through the loader's bootstrap, and
// installers that must fail without leaving anything behind.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "base/digest.h"
#include "base/files.h"
#include "base/strings.h"
#include "fakeworld/forge.h"
#include "fakeworld/game.h"
#include "fakeworld/testgame.h"
#include "support/events.h"
#include "support/launcher.h"

namespace {

using testsupport::EventLog;
using testsupport::Launcher;
using testsupport::LauncherOptions;
namespace fs = std::filesystem;

// Both the test for skipping and the "java" of each launch request, so a run does not depend on
// which Java the launcher would pick.
const char* kJava = "/usr/bin/java";
// Changing this takes more than this line: NeoForge numbers such as 21.1.77 belong to Minecraft
// 1.21.1, and one expected error text below spells 1.21.1 out.
const std::string kMc = "1.21.1";

// A test starts with a new world, a new launcher and a game folder that already holds the vanilla
// version. The built test game jars are shared by the whole suite, so they are made once.
class ForgeApi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    work = testsupport::makeTempDir("tovra-forge-jars");
    auto built = fakeworld::buildTestGame(work.string());
    ASSERT_TRUE(built.ok()) << built.msg();
    jars = new fakeworld::TestGameJars(built.value());
  }
  static void TearDownTestSuite() {
    delete jars;
    fs::remove_all(work);
  }

  void SetUp() override {
    if (!fs::exists(kJava)) GTEST_SKIP() << "no Java on this machine";
    // The world comes first because the game, the Forge repository and the launcher's environment
    // are all set up from it or its address. A failed ASSERT ends SetUp here, and the test body is
    // then not run.
    ASSERT_TRUE(world.start());
    fakeworld::GameOptions small;
    small.releases = 1;
    small.snapshots = 0;
    small.libraries = 2;
    small.assets = 4;
    game = std::make_unique<fakeworld::Game>(world, small);
    fakeworld::addTestGameVersion(*game, kMc, jars->client);
    forge = std::make_unique<fakeworld::ForgeRepo>(world);
    forge->publishAll(*jars, kMc);
    LauncherOptions o;
    // The service variables all get the same base URL: one server plays every host, and a test
    // tells the hosts apart by the request path.
    for (const auto& name : fakeworld::gameServiceVariables()) o.env[name] = world.baseURL();
    launcher = std::make_unique<Launcher>(o);
    ASSERT_TRUE(launcher->start()) << launcher->output();
    gameDir = launcher->get("/api/state").second["settings"]["gameDir"].get<std::string>();
    // The game version the loaders inherit from.
    auto [st, body] = launcher->post("/api/install", Json{{"id", kMc}});
    ASSERT_EQ(st, 200) << body.dump();
    ASSERT_EQ(launcher->waitTaskEnd().value("status", ""), "done");
  }
  void TearDown() override {
    // GoogleTest calls TearDown after a skipped SetUp too, and then the launcher was never made.
    if (!launcher) return;
    launcher->post("/api/stop");
    // The path is copied while the launcher still runs. The order is game, launcher, world,
    // folder: removing the folder last keeps a running process from writing into it during the
    // removal.
    std::string base = launcher->base().string();
    launcher->stop();
    world.stop();
    fs::remove_all(base);
  }

  // Starts a loader install and returns the ended task, whatever its status, since one caller
  // expects a failure. The checks are EXPECT because ASSERT can only be used in a function that
  // returns void.
  Json install(const std::string& kind, const std::string& loader) {
    auto [st, body] = launcher->post("/api/loader/install", Json{{"kind", kind}, {"mc", kMc}, {"loader", loader}});
    EXPECT_EQ(st, 200) << body.dump();
    EXPECT_EQ(body["task"]["title"], "安装 " + kind + " 加载器 " + loader);
    return launcher->waitTaskEnd();
  }

  // Starts the version and returns the game's lines once it has ended.
  std::vector<std::string> play(const std::string& version) {
    // Listening starts before the launch request, so the events of a game that ends quickly are
    // not missed.
    EventLog ev(launcher->port());
    auto [st, reply] = launcher->post("/api/launch", Json{{"version", version}, {"java", kJava}, {"memory", 512}});
    EXPECT_EQ(st, 200) << reply.dump();
    EXPECT_TRUE(ev.waitFor([&] {
      // An event without "running" counts as still running, through the default of true; only an
      // explicit false ends the wait.
      for (const auto& e : ev.named("game"))
        if (!e.data.value("running", true)) return true;
      return false;
    }));
    return ev.gameLines();
  }

  std::vector<std::string> logLines() {
    std::vector<std::string> out;
    // Kept in a named value: a loop directly over an element of the returned pair could outlive
    // the temporary it refers to.
    Json lines = launcher->get("/api/logs").second["lines"];
    for (const auto& l : lines) out.push_back(l.get<std::string>());
    return out;
  }
  // Counts lines, not occurrences: each line adds 0 or 1. The log keeps growing during a test, so
  // an exact count also covers the earlier installs of that test.
  size_t logCount(const std::string& needle) {
    size_t n = 0;
    for (const auto& l : logLines()) n += contains(l, needle);
    return n;
  }

  // Every file of the game folder with its size: what an install may change.
  std::set<std::string> gameFiles() {
    // Entries are "path size", and the set makes two snapshots comparable whatever order the
    // folder is walked in. Folders themselves are not recorded, nor is a change of content that
    // keeps the size.
    std::set<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(gameDir))
      if (e.is_regular_file()) out.insert(e.path().string() + " " + std::to_string(e.file_size()));
    return out;
  }

  inline static fs::path work;
  inline static fakeworld::TestGameJars* jars = nullptr;
  // Declared before the objects built on it: members are destroyed in reverse order, so the world
  // goes after the game and the repository.
  fakeworld::World world;
  std::unique_ptr<fakeworld::Game> game;
  std::unique_ptr<fakeworld::ForgeRepo> forge;
  std::unique_ptr<Launcher> launcher;
  std::string gameDir;
};

bool hasLine(const std::vector<std::string>& lines, const std::string& needle) {
  for (const auto& l : lines)
    if (contains(l, needle)) return true;
  return false;
}

TEST_F(ForgeApi, EveryGenerationInstallsAndStartsTheGameThroughItsBootstrap) {
  auto [st, lists] = launcher->get("/api/loaders?mc=" + kMc);
  ASSERT_EQ(st, 200);
  // Array comparison is ordered, so this also pins newest first. The stable build is 9.0.3, not
  // the newest one, so "stable" cannot be taken from the position in the list.
  EXPECT_EQ(lists["forge"], (Json{{"ok", true},
                                  {"list",
                                   {{{"version", "9.0.4"}, {"stable", false}},
                                    {{"version", "9.0.3"}, {"stable", true}},
                                    {{"version", "9.0.2"}, {"stable", false}},
                                    {{"version", "9.0.1"}, {"stable", false}}}}}));
  EXPECT_EQ(
      lists["neoforge"],
      (Json{{"ok", true},
            {"list", {{{"version", "21.1.78-beta"}, {"stable", false}}, {{"version", "21.1.77"}, {"stable", true}}}}}));

  // The processor generation: the installer's own processor patches the loader's jar.
  Json end = install("forge", "9.0.4");
  ASSERT_EQ(end["status"], "done") << end.dump();
  const std::string id = kMc + "-forge-9.0.4";
  Json written = Json::parse(readFile(joinPath(gameDir, "versions", id, id + ".json")).value());
  EXPECT_EQ(written["inheritsFrom"], kMc);
  fakeworld::ForgeInstallerOptions o{"forge", kMc, "9.0.4", fakeworld::ForgeGeneration::Processors};
  std::string patched =
      joinPath(gameDir, "libraries", "net/minecraftforge/forge", kMc + "-9.0.4", "forge-" + kMc + "-9.0.4-client.jar");
  // The processor's result is compared by digest with the bootstrap jar of the test game, which
  // shows that the file was really produced and not just named in the profile.
  EXPECT_EQ(fileSHA1(patched).value(), sha1Hex(jars->bootstrap));
  EXPECT_TRUE(hasLine(logLines(), "PATCHER side=client"));
  EXPECT_EQ(logCount("运行 1 个"), 1u);
  auto lines = play(id);
  EXPECT_TRUE(hasLine(lines, "TESTFORGE started kind=forge version=9.0.4")) << join(lines, "\n");
  // The bar stands between two arguments, so this needle demands that forgeclient directly follows
  // its flag. For --username only the flag is pinned, as the name may vary.
  EXPECT_TRUE(hasLine(lines, "--launchTarget|forgeclient")) << join(lines, "\n");
  EXPECT_TRUE(hasLine(lines, "--username|")) << join(lines, "\n");

  // Again: the processor's output checks, nothing runs.
  ASSERT_EQ(install("forge", "9.0.4")["status"], "done");
  // The needle differs from that of the first run, so a count of one over the whole log belongs to
  // this second install: 0 run, 1 skipped.
  EXPECT_EQ(logCount("运行 0 个，输出已就绪而跳过 1 个"), 1u);

  // The generations without processors, the legacy one from its universal jar.
  for (auto [loader, version] : {std::pair{"9.0.3", kMc + "-forge-9.0.3"}, std::pair{"9.0.2", kMc + "-Forge9.0.2"}}) {
    end = install("forge", loader);
    ASSERT_EQ(end["status"], "done") << end.dump();
    EXPECT_TRUE(hasLine(play(version), "TESTFORGE started")) << version;
  }
  EXPECT_FALSE(fs::exists(joinPath(gameDir, "libraries", "net/tovra/test/serveronly")));  // a server's library

  end = install("neoforge", "21.1.77");
  ASSERT_EQ(end["status"], "done") << end.dump();
  EXPECT_TRUE(hasLine(play("neoforge-21.1.77"), "TESTFORGE started kind=neoforge version=21.1.77"));

  // The oldest builds have no profile to install from.
  end = install("forge", "9.0.1");
  EXPECT_EQ(end["status"], "failed");
  EXPECT_EQ(end["error"], "Forge 9.0.1 的安装器没有可读的 install_profile.json，这一代安装器不受支持");

  // Every version of the loaders is offered beside the game.
  std::set<std::string> installed;
  Json rows = launcher->get("/api/state").second["installed"];
  for (const auto& v : rows) installed.insert(v["id"].get<std::string>());
  // The whole set is compared, so a version left by the failed 9.0.1 install would show up here as
  // an extra entry.
  EXPECT_EQ(installed, (std::set<std::string>{kMc, kMc + "-forge-9.0.4", kMc + "-forge-9.0.3", kMc + "-Forge9.0.2",
                                              "neoforge-21.1.77"}));
}

TEST_F(ForgeApi, InstallerFromTheMirrorFallsBackToTheOfficialRepository) {
  launcher->post("/api/settings", Json{{"mirror", "bmclapi"}});
  world.addFault("/maven/net/minecraftforge/forge/" + kMc + "-9.0.3/*", fakeworld::Fault{{404, 404, 404, 404}});
  // SetUp has already sent requests for the vanilla install; clearing the log leaves just those of
  // the loader install to be counted.
  world.clearLog();
  ASSERT_EQ(install("forge", "9.0.3")["status"], "done");
  size_t mirror = 0, official = 0;
  for (const auto& r : world.requests()) {
    // The mirror's paths start with /maven/ and the official ones do not, so no request can count
    // for both. The official prefix includes the version, which keeps requests for lists or other
    // builds out of the exact count.
    mirror += startsWith(r.path, "/maven/net/minecraftforge/forge/");
    official += startsWith(r.path, "/net/minecraftforge/forge/" + kMc + "-9.0.3/");
  }
  EXPECT_GE(mirror, 1u);
  EXPECT_EQ(official, 2u);  // the installer and its ".sha1"
}

TEST_F(ForgeApi, BadInstallersFailWithTheirReasonAndLeaveNothingBehind) {
  using fakeworld::ForgeGeneration;
  // The cases below are filled by position, so a new field belongs at the end with a default, or
  // each row has to change.
  struct Case {
    std::string name;
    ForgeGeneration generation = ForgeGeneration::Processors;
    std::string mode = "ok";
    // Called with the installer's JSON before it is packed; the rows here use the first argument,
    // the install profile.
    std::function<void(Json&, Json&)> edit;
    std::string rawBytes;  // the installer's bytes instead of a built one
    std::string sha1;      // a published checksum that does not match
    std::string error;     // the task's error contains this
    bool cancel = false;   // cancelled while the processor hangs
  };
  // The explicit Json& matters: a plain lambda would return a copy, and the edits would be lost.
  auto processor = [](Json& profile) -> Json& { return profile["processors"][1]; };
  std::vector<Case> cases = {
      {"not an archive", ForgeGeneration::Processors, "ok", nullptr, "<html>maintenance</html>", "",
       "安装器不是有效的压缩包"},
      {"no profile", ForgeGeneration::NoProfile, "ok", nullptr, "", "", "没有可读的 install_profile.json"},
      {"broken profile", ForgeGeneration::Processors, "ok", nullptr,
       fakeworld::Game::makeJar({{"install_profile.json", "{\"spec\": 1, "}}), "", "install_profile.json 无法解析"},
      {"checksum mismatch", ForgeGeneration::Processors, "ok", nullptr, "", std::string(40, '0'), "SHA-1 校验失败"},
      {"another game version", ForgeGeneration::Processors, "ok", [](Json& p, Json&) { p["minecraft"] = "1.20.1"; }, "",
       "", "安装器适用于 1.20.1，与所选的 1.21.1 不符"},
      {"unknown data key", ForgeGeneration::Processors, "ok",
       [&](Json& p, Json&) { processor(p)["args"].push_back("{NOPE}"); }, "", "", "引用了未知的数据项 NOPE"},
      {"coordinate with ..", ForgeGeneration::Processors, "ok",
       [&](Json& p, Json&) { processor(p)["classpath"].push_back("net.tovra:..:1"); }, "", "", "无效的坐标"},
      {"library path climbing out", ForgeGeneration::Processors, "ok",
       [](Json& p, Json&) { p["libraries"][1]["downloads"]["artifact"]["path"] = "../../escape.jar"; }, "", "",
       "越出依赖库目录"},
      {"output outside the libraries", ForgeGeneration::Processors, "ok",
       [&](Json& p, Json&) {
         // A pair whose first item is a string becomes an object here, so this is
         // {"{ROOT}/../evil.jar": "{PATCHED_SHA}"} and not an array.
         processor(p)["outputs"] = Json{{"{ROOT}/../evil.jar", "{PATCHED_SHA}"}};
       },
       "", "", "越出依赖库目录"},
      {"processor without Main-Class", ForgeGeneration::Processors, "ok",
       [&](Json& p, Json&) { processor(p)["jar"] = "net.tovra.test:patchlib:1.0"; }, "", "", "没有 Main-Class"},
      {"processor exits non-zero", ForgeGeneration::Processors, "fail", nullptr, "", "",
       "安装处理器 TestProcessor 失败（退出代码 3）"},
      {"processor writes a wrong output", ForgeGeneration::Processors, "wrong", nullptr, "", "", "校验失败"},
      {"processor hangs until cancelled", ForgeGeneration::Processors, "hang", nullptr, "", "", "任务已取消", true},
  };
  // Taken once, after the vanilla install. Each case is compared with this same snapshot, so a
  // leftover fails its own case and the ones after it.
  const std::set<std::string> before = gameFiles();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own build number, 8.0.1 for the first and 8.0.13 for the last, so no case
    // meets an installer published for another.
    std::string loader = strf("8.0.%d", ++n);
    fakeworld::ForgeInstallerOptions o{"forge", kMc, loader, c.generation, c.mode};
    o.edit = c.edit;
    fakeworld::ForgeInstaller inst = fakeworld::buildForgeInstaller(*jars, o, world.baseURL());
    if (!c.rawBytes.empty()) inst.bytes = c.rawBytes;
    forge->publish(o, inst, false, true, c.sha1);
    auto [st, body] = launcher->post("/api/loader/install", Json{{"kind", "forge"}, {"mc", kMc}, {"loader", loader}});
    ASSERT_EQ(st, 200) << body.dump();
    if (c.cancel) {
      // Waits up to 600 x 50 ms, about 30 seconds, until the processor reports that it hangs. An
      // earlier cancel would stop the task before the processor's process exists, and the check of
      // /proc below would prove nothing.
      for (int i = 0; i < 600 && !logCount("PATCHER hanging"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      launcher->post("/api/task/cancel");
    }
    Json end = launcher->waitTaskEnd();
    // A cancelled task also ends as "failed"; it differs from the other cases only in its error
    // text.
    EXPECT_EQ(end["status"], "failed") << end.dump();
    EXPECT_TRUE(contains(end.value("error", ""), c.error)) << end.dump();
    EXPECT_TRUE(hasLine(logLines(), c.error));
    EXPECT_EQ(gameFiles(), before);
  }
  // The cancelled processor's whole tree has ended.
  for (auto& e : fs::directory_iterator("/proc")) {
    // Entries that are no process, or whose process has just ended, do not open; cmd is then empty
    // and the check passes.
    std::ifstream in(e.path() / "cmdline");
    std::string cmd((std::istreambuf_iterator<char>(in)), {});
    EXPECT_FALSE(contains(cmd, "TestProcessor") && contains(cmd, "hang")) << cmd;
  }

  // A jar packed anew by another runtime's compressor is still the jar.
  fakeworld::ForgeInstallerOptions o{"forge", kMc, "8.1.0", ForgeGeneration::Processors, "repack"};
  forge->publish(o, fakeworld::buildForgeInstaller(*jars, o, world.baseURL()));
  // Waits only if the request was accepted. Otherwise the null Json has no status, and the next
  // check fails instead of waiting for a task that never began.
  Json end =
      launcher->post("/api/loader/install", Json{{"kind", "forge"}, {"mc", kMc}, {"loader", "8.1.0"}}).first == 200
          ? launcher->waitTaskEnd()
          : Json();
  EXPECT_EQ(end["status"], "done") << end.dump();
  // Unlike the "wrong" mode above, a digest that differs is accepted here because the output is a
  // complete, readable archive, and the log says so once.
  EXPECT_EQ(logCount("完整可读的压缩包"), 1u);
}

}  // namespace
