#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "account/player.h"
#include "fakeworld/accounts.h"
#include "fakeworld/testgame.h"
#include "support/events.h"
#include "support/launcher.h"

namespace {

using testsupport::EventLog;
using testsupport::Launcher;
using testsupport::LauncherOptions;
namespace fs = std::filesystem;

const char* kJava = "/usr/bin/java";
const std::string kVersion = "tovra-test-1";
const std::string kLoader = "tovra-loader-1";
const std::string kLoaderJarRel = "org/tovra/loader/loader/1.0/loader-1.0.jar";

// Signal 0 delivers nothing and only asks whether the pid exists. A killed process whose parent
// has not collected it still answers, so its state is read from /proc as well. If it vanishes
// between the two steps the line is empty and the result is false, which is why callers poll.
bool processGone(long pid) {
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return true;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  // The state letter follows the command name in parentheses, as in "417 (java) Z 1".
  return stat.find(") Z") != std::string::npos;  // a zombie awaiting its reaper
}

// Returns the rest of the first line that starts with the prefix: "TESTGAME child=417" with prefix
// "TESTGAME child=" gives "417". A missing line and a line with nothing after the prefix both give
// an empty string, so waiting code can take empty as "not there yet".
std::string lineWith(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const auto& l : lines)
    if (l.rfind(prefix, 0) == 0) return l.substr(prefix.size());
  return "";
}

class LaunchApiTest : public ::testing::Test {
 protected:
  // gtest runs this once per suite. AndroidLaunchTest inherits it, so the jars are built again
  // there and the shared statics get new values after the earlier suite's teardown.
  static void SetUpTestSuite() {
    work = testsupport::makeTempDir("tovra-testgame");
    auto built = fakeworld::buildTestGame(work.string());
    ASSERT_TRUE(built.ok()) << built.msg();
    jars = new fakeworld::TestGameJars(built.value());
  }
  static void TearDownTestSuite() {
    delete jars;
    fs::remove_all(work);
  }

  void SetUp() override {
    // The skip leaves SetUp before a launcher exists, yet gtest still runs TearDown, which
    // therefore tests the pointer first.
    if (!fs::exists(kJava)) GTEST_SKIP() << "no Java on this machine";
    ASSERT_TRUE(world.start());
    fakeworld::GameOptions small;
    small.releases = 1;
    small.snapshots = 0;
    small.libraries = 2;
    small.assets = 4;
    game = std::make_unique<fakeworld::Game>(world, small);
    fakeworld::addTestGameVersion(*game, kVersion, jars->client);
    LauncherOptions o;
    // Each service address the launcher reads from its environment is pointed at the local server.
    for (const auto& name : fakeworld::gameServiceVariables()) o.env[name] = world.baseURL();
    // A JVM picks this variable up by itself, so the launcher has to remove it from the game's
    // environment.
    o.env["JAVA_TOOL_OPTIONS"] = "-Dinjected=yes";  // must not reach the game
    // Applied last, so a derived suite can override what was set above. The virtual call reaches
    // the derived class because SetUp runs after construction.
    for (const auto& [k, v] : extraEnv()) o.env[k] = v;
    launcher = std::make_unique<Launcher>(o);
    ASSERT_TRUE(launcher->start());
    gameDir = launcher->get("/api/state").second["settings"]["gameDir"].get<std::string>();
  }
  void TearDown() override {
    if (!launcher) return;
    launcher->post("/api/stop");
    // The path is read while the launcher is still up, and the folder is deleted only once the
    // game, the launcher and the server have been told to stop, so that nothing writes into it
    // during removal.
    std::string base = launcher->base().string();
    launcher->stop();
    world.stop();
    fs::remove_all(base);
  }

  virtual std::map<std::string, std::string> extraEnv() const { return {}; }

  // Starts the install task and polls it, sleeping at most 1200 times 50 ms, or 60 seconds in all.
  // ASSERT macros need a void function and return only from this helper, so the calling test
  // carries on with the failure recorded.
  void install() {
    auto [status, body] = launcher->post("/api/install", Json{{"id", kVersion}});
    ASSERT_EQ(status, 200) << body.dump();
    Json task;
    for (int i = 0; i < 1200; i++) {
      task = launcher->get("/api/tasks").second["task"];
      // A task that is not an object yet keeps the loop going. One without a status ends it and
      // then fails the check for "done".
      if (task.is_object() && task.value("status", "") != "running") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(task.value("status", ""), "done") << task.dump();
  }

  // Adds a Java path and 512 of memory only where the test gave none, and folds the HTTP status
  // into the reply so one value carries both. Tests that compare the whole reply must expect the
  // extra httpStatus key.
  Json launch(Json body) {
    if (!body.contains("java")) body["java"] = kJava;
    if (!body.contains("memory")) body["memory"] = 512;
    auto [status, reply] = launcher->post("/api/launch", body);
    reply["httpStatus"] = status;
    return reply;
  }

  // An event without a running field counts as running, so only an explicit false is taken as the
  // exit.
  static bool hasExit(const EventLog& ev) {
    for (const auto& e : ev.named("game"))
      if (e.data.value("running", true) == false) return true;
    return false;
  }

  inline static fs::path work;
  inline static fakeworld::TestGameJars* jars = nullptr;
  // Members are destroyed in reverse order: the launcher goes before the game data, and both
  // before the server they depend on.
  fakeworld::World world;
  std::unique_ptr<fakeworld::Game> game;
  std::unique_ptr<Launcher> launcher;
  std::string gameDir;
};

TEST_F(LaunchApiTest, InstalledVersionRunsWithTheRealJvmAndItsOutputReachesThePage) {
  install();
  EventLog ev(launcher->port());
  // Each value tests a clean-up step: the player becomes BobRoss, the server loses its outer
  // spaces but keeps its quotes, and the tab splits extraJvm into two JVM arguments. The first of
  // those makes the game exit with code 3, which the events and the log must report.
  Json reply = launch({{"version", kVersion},
                       {"player", "Bob Ross!"},
                       {"width", 854},
                       {"height", 480},
                       {"server", "  \"mc.example.org:25565\"  "},
                       {"extraJvm", "-Dtestgame.exit=3\t-Dtestgame.mode=exit"}});
  ASSERT_EQ(reply["httpStatus"], 200) << reply.dump();
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["version"], kVersion);
  long pid = reply["pid"].get<long>();
  std::string command = reply["command"];
  EXPECT_NE(command.find("-Xmx512m -Xms256m"), std::string::npos) << command;
  EXPECT_NE(command.find("--accessToken 0"), std::string::npos);

  ASSERT_TRUE(ev.waitFor([&] { return hasExit(ev); }));
  auto games = ev.named("game");
  // Exactly two events, start and exit. Only the first carries the pid and version, only the
  // second the exit code.
  ASSERT_EQ(games.size(), 2u);
  EXPECT_EQ(games[0].data, (Json{{"pid", pid}, {"running", true}, {"version", kVersion}}));
  EXPECT_EQ(games[1].data, (Json{{"exitCode", 3}, {"running", false}}));

  auto lines = ev.gameLines();
  std::string instance = gameDir;
  // The game joins its arguments with bars, so the boundaries between them are checked too. The
  // UUID is computed from the cleaned name, not from the one that was sent.
  EXPECT_EQ(lineWith(lines, "TESTGAME args="),
            "--username|BobRoss|--version|" + kVersion + "|--gameDir|" + instance + "|--assetIndex|" + kVersion +
                "-assets|--uuid|" + offlineUUID("BobRoss") +
                "|--accessToken|0|--userType|legacy|--width|854|--height|480|--server|\"mc.example.org:25565\"");
  EXPECT_EQ(lineWith(lines, "TESTGAME prop="), "TOVRA loader=null");
  EXPECT_EQ(lineWith(lines, "TESTGAME cwd="), instance);
  EXPECT_EQ(lineWith(lines, "TESTGAME tool="), "[]");
  EXPECT_EQ(lineWith(lines, "TESTGAME gl="), "null");
  std::string natives = instance + "/versions/" + kVersion + "/natives";
  EXPECT_EQ(lineWith(lines, "TESTGAME libpath="), natives);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "TESTGAME bye"), lines.end());  // from standard error

  // The natives folder: four subfolders, the libraries twice, nothing escaped.
  for (const char* sub : {"java", "jna", "lwjgl", "netty"}) EXPECT_TRUE(fs::is_directory(natives + "/" + sub)) << sub;
  for (const char* dir : {"", "/java"}) {
    // Both folders must hold the same libraries. The file escape.so has to land inside them, and
    // the check after the loop makes sure it is not one level up.
    EXPECT_TRUE(fs::exists(natives + dir + "/libtovra0.so")) << dir;
    EXPECT_TRUE(fs::exists(natives + dir + "/escape.so")) << dir;
    EXPECT_FALSE(fs::exists(natives + dir + "/ignored.so")) << dir;
  }
  EXPECT_FALSE(fs::exists(instance + "/versions/" + kVersion + "/escape.so"));
  EXPECT_TRUE(fs::exists(gameDir + "/assets/log_configs/client-test.xml"));
  EXPECT_NE(command.find("-Dlog4j.configurationFile=" + gameDir + "/assets/log_configs/client-test.xml"),
            std::string::npos);

  // The exit comes after everything the game wrote.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The whole object is compared, so a pid or version left over from the finished game would fail
  // here.
  EXPECT_EQ(launcher->get("/api/game/state").second, (Json{{"running", false}}));
  Json history = launcher->get("/api/history").second;
  ASSERT_EQ(history["recent"].size(), 1u);
  EXPECT_EQ(history["recent"][0]["version"], kVersion);
  EXPECT_EQ(history["recent"][0]["player"], "BobRoss");
  // An end time above zero marks a closed history entry; the flood test relies on the same sign.
  EXPECT_GT(history["recent"][0]["end"].get<long long>(), 0);
  std::ifstream logFile(launcher->dataDir() / "tovra.log");
  std::string log((std::istreambuf_iterator<char>(logFile)), {});
  EXPECT_NE(log.find("游戏进程结束：exit status 3"), std::string::npos);
  // The log shows the last part of the Java path, "java" for /usr/bin/java, and the cleaned player
  // name.
  EXPECT_NE(log.find("已启动 " + kVersion + "，玩家 BobRoss，Java java"), std::string::npos);
}

TEST_F(LaunchApiTest, StopEndsTheGameWithItsChildAndASecondLaunchIsRefused) {
  install();
  // The account's name stands in for an empty player field; software
  // rendering reaches the game through its environment.
  ASSERT_EQ(launcher->post("/api/settings", Json{{"softwareRender", true}}).first, 200);
  // The upper-case key and the padded value are deliberate: the name must still be stored, and
  // reach the game as Alex.
  ASSERT_EQ(launcher->post("/api/account/offline", Json{{"NAME", " Alex "}}).first, 200);
  EventLog ev(launcher->port());
  Json first = launch({{"version", kVersion}, {"player", "  "}, {"extraJvm", "-Dtestgame.mode=wait"}});
  ASSERT_EQ(first["httpStatus"], 200) << first.dump();
  // The args and gl lines below are read without a wait of their own, so they must have been
  // printed before the child line.
  ASSERT_TRUE(ev.waitFor([&] { return !lineWith(ev.gameLines(), "TESTGAME child=").empty(); }));
  long child = std::stol(lineWith(ev.gameLines(), "TESTGAME child="));
  EXPECT_NE(lineWith(ev.gameLines(), "TESTGAME args=").find("--username|Alex|"), std::string::npos);
  EXPECT_EQ(lineWith(ev.gameLines(), "TESTGAME gl="), "1");

  // Two launches at once: the one that finds a game running is refused.
  Json second;
  // The reply is written on the other thread and read only after the join, so it needs no lock.
  std::thread other([&] { second = launch({{"version", kVersion}}); });
  other.join();
  EXPECT_EQ(second["httpStatus"], 500);
  EXPECT_EQ(second["msg"], "已有游戏在运行（" + kVersion + "）");

  Json state = launcher->get("/api/game/state").second;
  EXPECT_EQ(state["running"], true);
  EXPECT_EQ(state["pid"], first["pid"]);
  // The general state route must embed the same object that the game state route returns.
  EXPECT_EQ(launcher->get("/api/state").second["running"], state);

  Json stop = launcher->post("/api/stop").second;
  EXPECT_EQ(stop, (Json{{"ok", true}, {"pid", first["pid"]}}));
  ASSERT_TRUE(ev.waitFor([&] { return hasExit(ev); }));
  EXPECT_NE(ev.named("game").back().data["exitCode"].get<long>(), 0);
  // The child is a separate process started by the game. Ending the JVM alone would leave it
  // running, so its pid is followed on its own.
  EXPECT_TRUE(ev.waitFor([&] { return processGone(child); }, 10));
  EXPECT_EQ(launcher->post("/api/stop").second, (Json{{"ok", false}, {"msg", "没有正在运行的游戏"}}));
}

TEST_F(LaunchApiTest, LoaderVersionInheritsFromItsParent) {
  install();
  fs::create_directories(gameDir + "/versions/" + kLoader);
  // The temporary stream closes at the end of the statement, so the descriptor is fully on disk
  // before the launch reads it. The same holds for the jar below.
  std::ofstream(gameDir + "/versions/" + kLoader + "/" + kLoader + ".json")
      << fakeworld::testLoaderDescriptor(kLoader, kVersion, kLoaderJarRel).dump(2);
  fs::create_directories(fs::path(gameDir + "/libraries/" + kLoaderJarRel).parent_path());
  std::ofstream(gameDir + "/libraries/" + kLoaderJarRel, std::ios::binary) << jars->loader;

  EventLog ev(launcher->port());
  Json reply = launch({{"version", kLoader}, {"player", "Steve"}});
  ASSERT_EQ(reply["httpStatus"], 200) << reply.dump();
  ASSERT_TRUE(ev.waitFor([&] { return hasExit(ev); }));
  EXPECT_EQ(ev.named("game").back().data["exitCode"], 0);
  auto lines = ev.gameLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "TESTLOADER started"), lines.end());
  // The plain version prints "TOVRA loader=null" here, so both halves differ for the loader
  // version.
  EXPECT_EQ(lineWith(lines, "TESTGAME prop="), "null loader=yes");  // the loader's own JVM arguments
  std::string cp = lineWith(lines, "TESTGAME cp=");
  EXPECT_NE(cp.find(gameDir + "/libraries/" + kLoaderJarRel), std::string::npos) << cp;
  // The client jar comes from the parent's folder, while the version argument and the natives
  // folder checked below use the loader's id.
  EXPECT_NE(cp.find(gameDir + "/versions/" + kVersion + "/" + kVersion + ".jar"), std::string::npos) << cp;
  EXPECT_NE(cp.find("lib0-1.0.jar"), std::string::npos) << cp;  // the parent's libraries
  EXPECT_NE(lineWith(lines, "TESTGAME args=").find("|--version|" + kLoader + "|"), std::string::npos);
  EXPECT_TRUE(fs::exists(gameDir + "/versions/" + kLoader + "/natives/libtovra0.so"));
  EXPECT_EQ(launcher->get("/api/history").second["recent"][0]["version"], kLoader);

  // Without its parent the loader version has missing files, not a crash.
  fs::remove_all(gameDir + "/versions/" + kVersion);
  Json orphan = launch({{"version", kLoader}});
  EXPECT_EQ(orphan["httpStatus"], 500);
  EXPECT_NE(orphan["msg"].get<std::string>().find("文件不完整"), std::string::npos) << orphan.dump();
}

TEST_F(LaunchApiTest, FloodingGameWithAHugeLineIsDrainedToTheEnd) {
  install();
  EventLog ev(launcher->port());
  Json reply = launch({{"version", kVersion}, {"extraJvm", "-Dtestgame.mode=flood"}});
  ASSERT_EQ(reply["httpStatus"], 200) << reply.dump();
  // The game only ends if its pipes keep draining.
  bool ended = false;
  for (int i = 0; i < 1200 && !ended; i++) {
    Json h = launcher->get("/api/history").second;
    // The size is tested first so that the entry is indexed only when it exists.
    ended = h["recent"].size() == 1 && h["recent"][0]["end"].get<long long>() > 0;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ(launcher->get("/api/game/state").second["running"], false);
  // The cap is 1u << 20, or 1048576 bytes. One line must reach exactly that length, and the loop
  // below allows none beyond it.
  ASSERT_TRUE(ev.waitFor([&] {
    for (const auto& l : ev.gameLines())
      if (l.size() == (1u << 20)) return true;
    return false;
  }));
  for (const auto& l : ev.gameLines()) EXPECT_LE(l.size(), 1u << 20);
}

TEST_F(LaunchApiTest, RefusalsBeforeAnyGameStarts) {
  EXPECT_EQ(launcher->get("/api/history").second, (Json{{"ok", true}, {"recent", Json::array()}, {"totalSeconds", 0}}));
  // Sent as raw text because a Json value could not hold it. Unreadable input is answered like a
  // request without a version, with 400, whereas a version that is not installed gives 500.
  auto [status, body] = launcher->call("POST", "/api/launch", "{not json");
  EXPECT_EQ(status, 400);
  EXPECT_EQ(body, (Json{{"ok", false}, {"msg", "没有选择版本"}}));
  Json unknown = launch({{"version", "9.9.9"}});
  EXPECT_EQ(unknown["httpStatus"], 500);
  EXPECT_EQ(unknown["msg"], "版本 9.9.9 未安装");

  // An empty request takes the last version of the settings; a version with
  // missing files names them.
  install();
  fs::remove(gameDir + "/versions/" + kVersion + "/" + kVersion + ".jar");
  ASSERT_EQ(launcher->post("/api/settings", Json{{"lastVersion", kVersion}}).first, 200);
  // Posted directly, since launch() would add java and memory and the request would no longer be
  // empty.
  auto [status2, missing] = launcher->post("/api/launch");
  EXPECT_EQ(status2, 500);
  EXPECT_NE(missing["msg"].get<std::string>().find("版本 " + kVersion + " 文件不完整：缺少 1 个文件"),
            std::string::npos)
      << missing.dump();
  EXPECT_EQ(launcher->post("/api/stop").second, (Json{{"ok", false}, {"msg", "没有正在运行的游戏"}}));
  EXPECT_EQ(launcher->get("/api/history").second["recent"], Json::array());
}

TEST_F(LaunchApiTest, AccountAndSavedServerRoutes) {
  EventLog ev(launcher->port());
  auto [bad, refused] = launcher->post("/api/account/offline", Json{{"name", "ab"}});
  EXPECT_EQ(bad, 400);
  EXPECT_EQ(refused["msg"], "玩家名至少 3 个字符");
  Json ok = launcher->post("/api/account/offline", Json{{"name", "Steve"}}).second;
  // The UUID is written out and not computed with offlineUUID, so a change in how it is derived
  // fails here.
  EXPECT_EQ(ok["account"], (Json{{"name", "Steve"},
                                 {"uuid", "5627dd98-e6be-bc21-f8a8-e92344183641"},
                                 {"token", ""},
                                 {"online", false},
                                 {"mode", "offline"}}));
  EXPECT_EQ(launcher->get("/api/state").second["account"], ok["account"]);
  EXPECT_EQ(launcher->get("/api/account").second["account"], ok["account"]);
  ASSERT_TRUE(ev.waitFor([&] { return !ev.named("account").empty(); }));
  EXPECT_EQ(ev.named("account").back().data, ok["account"]);
  EXPECT_EQ(launcher->post("/api/account/logout").second, (Json{{"ok", true}}));
  EXPECT_EQ(launcher->get("/api/account").second["account"]["name"], "");

  auto servers = [&] { return launcher->get("/api/servers").second; };
  // Before anything is saved the list is null, not an empty array.
  EXPECT_EQ(servers(), (Json{{"ok", true}, {"servers", nullptr}, {"last", ""}}));
  launcher->post("/api/servers", Json{{"name", "A"}, {"address", "a.example:25565"}});
  launcher->post("/api/servers", Json{{"name", "B"}, {"address", "b.example"}});
  // The address identifies a server: saving it again under a new name renames the entry in place
  // and keeps the order. An empty name, tried next, changes nothing.
  Json renamed = launcher->post("/api/servers", Json{{"name", "A2"}, {"address", "a.example:25565"}}).second;
  EXPECT_EQ(renamed["servers"], (Json::array({Json{{"name", "A2"}, {"address", "a.example:25565"}},
                                              Json{{"name", "B"}, {"address", "b.example"}}})));
  EXPECT_EQ(launcher->post("/api/servers", Json{{"name", ""}, {"address", "c"}}).second["servers"], renamed["servers"]);
  EXPECT_EQ(launcher->post("/api/servers/last", Json{{"address", "b.example"}}).second, (Json{{"ok", true}}));
  EXPECT_EQ(servers()["last"], "b.example");
  Json afterDelete = launcher->post("/api/servers/delete", Json{{"address", "b.example"}}).second;
  EXPECT_EQ(afterDelete["servers"].size(), 1u);
  // Deleting the server that was marked as last also clears that mark.
  EXPECT_EQ(servers()["last"], "");
}

// A Microsoft account whose token the launch must renew first.
class RenewingLaunchTest : public LaunchApiTest {
 protected:
  std::map<std::string, std::string> extraEnv() const override {
    std::map<std::string, std::string> env{{"TOVRA_TEST_SECOND_MS", "50"}};
    for (const auto& name : fakeworld::accountServiceVariables()) env[name] = world.baseURL();
    return env;
  }
  void TearDown() override {
    if (ms) ms->script().release();
    LaunchApiTest::TearDown();
  }
  std::unique_ptr<fakeworld::Microsoft> ms;
};

TEST_F(RenewingLaunchTest, AHangingTokenRenewalBlocksNeitherTheGameStateNorAStop) {
  install();
  ms = std::make_unique<fakeworld::Microsoft>(world);
  ms->setMinecraftExpiresIn(60);  // stored as already expiring
  ASSERT_EQ(launcher->post("/api/account/microsoft/start").first, 200);
  Json signIn;
  for (int i = 0; i < 400; i++) {
    signIn = launcher->get("/api/account/microsoft/state").second;
    if (signIn.value("status", "") != "pending") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(signIn["status"], "ok") << signIn.dump();

  const std::string token = "/oauth20_token.srf";
  size_t before = ms->script().arrivals(token);
  ms->script().hang(token, true);
  std::atomic<bool> launched{false};
  Json reply;
  std::thread launching([&] {
    reply = launch({{"version", kVersion}});
    launched = true;
  });
  for (int i = 0; i < 400 && ms->script().arrivals(token) == before; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_GT(ms->script().arrivals(token), before);

  EXPECT_EQ(launcher->get("/api/game/state").second, (Json{{"running", false}}));
  EXPECT_EQ(launcher->post("/api/stop").second, (Json{{"ok", false}, {"msg", "没有正在运行的游戏"}}));
  EXPECT_FALSE(launched) << "answered only once the renewal had ended";

  ms->script().release();
  launching.join();
  EXPECT_EQ(reply["httpStatus"], 200) << reply.dump();
  EXPECT_EQ(reply["version"], kVersion);
}

// Setting ANDROID_ROOT is the only difference from the base fixture, and it is enough to switch
// the launcher to writing a manifest.
class AndroidLaunchTest : public LaunchApiTest {
  std::map<std::string, std::string> extraEnv() const override { return {{"ANDROID_ROOT", "/system"}}; }
};

TEST_F(AndroidLaunchTest, WritesTheLaunchManifestInsteadOfStartingTheGame) {
  install();
  Json reply = launch({{"version", kVersion}, {"player", "Steve"}, {"server", " s.example "}, {"memory", 1000}});
  EXPECT_EQ(reply, (Json{{"ok", true},
                         {"android", true},
                         {"msg", "Android 启动清单已生成，请在图形层拉起游戏"},
                         {"httpStatus", 200}}));
  std::ifstream in(launcher->dataDir() / "pending-launch.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // Parsing without exceptions turns bad text into a non-object, so the next check fails and
  // prints the text.
  Json m = Json::parse(text, nullptr, false);
  ASSERT_TRUE(m.is_object()) << text;
  std::vector<std::string> keys;
  for (const auto& [k, v] : m.items()) keys.push_back(k);
  // The key list is compared whole, so adding a manifest field means updating it here.
  EXPECT_EQ(keys, (std::vector<std::string>{"assetsDir", "classpath", "gameArgs", "gameDir", "mainClass", "memory",
                                            "nativesDir", "player", "version"}));
  EXPECT_EQ(m["mainClass"], "TestGame");
  EXPECT_EQ(m["memory"], 1000);
  EXPECT_EQ(m["player"], "Steve");
  // The server address is trimmed and comes last among the game arguments, as the client jar does
  // on the class path.
  EXPECT_EQ(m["gameArgs"].back(), "s.example");
  EXPECT_EQ(m["classpath"].back(), gameDir + "/versions/" + kVersion + "/" + kVersion + ".jar");
  EXPECT_NE(text.find("\n  \"assetsDir\""), std::string::npos);  // two-space indentation
  EXPECT_EQ(launcher->get("/api/game/state").second, (Json{{"running", false}}));
  EXPECT_EQ(launcher->get("/api/history").second["recent"], Json::array());
}

}  // namespace
