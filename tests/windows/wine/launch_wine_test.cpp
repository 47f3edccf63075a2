// The Windows build end to end: tovra.exe under Wine, pointed at this
// process's fakeworld, installs a version and launches it with the stand-in
// java.exe (tests/windows/fakejava.c), then stops it. Run by
// scripts/test-windows with TOVRA_WINDOWS_BUILD (the cross build folder),
// TOVRA_WINE (the wine64 loader) and WINEPREFIX set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/strings.h"
#include "fakeworld/adoptium.h"
#include "fakeworld/fakeworld.h"
#include "fakeworld/game.h"
#include "support/events.h"
#include "support/launcher.h"

namespace {

using testsupport::EventLog;
using testsupport::Launcher;
using testsupport::LauncherOptions;
namespace fs = std::filesystem;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Wine sets APPDATA, USERPROFILE and ProgramFiles itself, to folders of its
// prefix's drive C: (C:\users\<user>\…, C:\Program Files): the Linux
// folder of that user.
fs::path wineUserDir() {
  fs::path users = fs::path(env("WINEPREFIX")) / "drive_c" / "users";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(users, ec))
    if (e.is_directory() && e.path().filename() != "Public") return e.path();
  return {};
}

// The Windows name of a Linux path (Wine maps the root to drive Z:).
std::string winPath(const fs::path& p) {
  std::string s = "Z:" + p.string();
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string valueOf(const std::vector<std::string>& ls, const std::string& prefix) {
  for (const auto& l : ls)
    if (l.rfind(prefix, 0) == 0) return l.substr(prefix.size());
  return "";
}

bool hasExit(const EventLog& ev, size_t after) {
  auto games = ev.named("game");
  for (size_t i = after; i < games.size(); i++)
    if (games[i].data.value("running", true) == false) return true;
  return false;
}

class WineLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    build = env("TOVRA_WINDOWS_BUILD");
    wine = env("TOVRA_WINE");
    if (build.empty() || wine.empty() || env("WINEPREFIX").empty())
      GTEST_SKIP() << "TOVRA_WINDOWS_BUILD, TOVRA_WINE and WINEPREFIX not set";
    user = wineUserDir();
    ASSERT_FALSE(user.empty());
    roaming = user / "AppData" / "Roaming";
    appdata = "C:\\users\\" + user.filename().string() + "\\AppData\\Roaming";
    fs::remove_all(roaming / "刷TOVRA");
    ASSERT_TRUE(world.start());
    fakeworld::GameOptions go;
    go.releases = 1;
    go.snapshots = 0;
    go.libraries = 2;
    go.assets = 4;
    game = std::make_unique<fakeworld::Game>(world, go);
    work = testsupport::makeTempDir("tovra-wine");
    record = work / "record.txt";
    control = work / "control.txt";
    LauncherOptions o;
    o.runner = {wine};
    o.exe = build + "/tovra.exe";
    for (const auto& name : fakeworld::gameServiceVariables()) o.env[name] = world.baseURL();
    o.env["FAKEJAVA_RECORD"] = winPath(record);
    o.env["FAKEJAVA_CONTROL"] = winPath(control);
    o.env["JAVA_TOOL_OPTIONS"] = "-Dinjected=yes";  // must not reach the game
    o.env["WINEDEBUG"] = "-all";
    o.base = roaming;
    launcher = std::make_unique<Launcher>(o);
  }
  void TearDown() override {
    if (launcher) {
      launcher->post("/api/stop");
      launcher->stop();
    }
    world.stop();
    std::error_code ec;
    if (!work.empty()) fs::remove_all(work, ec);
    if (!roaming.empty()) fs::remove_all(roaming / "刷TOVRA", ec);
  }

  // The current task has ended well; else what it, and the launcher, said.
  ::testing::AssertionResult taskDone() {
    Json t = launcher->waitTaskEnd();
    if (t.is_object() && t.value("status", "") == "done") return ::testing::AssertionSuccess();
    if (!t.is_object()) t = launcher->get("/api/tasks").second;
    return ::testing::AssertionFailure() << t.dump() << "\n" << launcher->output();
  }

  std::string build, wine, appdata;
  fs::path user, roaming, work, record, control;
  fakeworld::World world;
  std::unique_ptr<fakeworld::Game> game;
  std::unique_ptr<Launcher> launcher;
};

TEST_F(WineLaunch, InstallLaunchOutputExitAndStop) {
  ASSERT_TRUE(launcher->start(60000)) << launcher->output();
  Json state = launcher->get("/api/state").second;
  EXPECT_EQ(state["app"]["platform"], "windows");
  EXPECT_EQ(state["app"]["arch"], "amd64");
  std::string dataDir = state["app"]["dataDir"];
  EXPECT_EQ(dataDir, appdata + "\\刷TOVRA");
  EXPECT_TRUE(fs::is_directory(launcher->dataDir()));  // the Chinese name reached the disk intact
  std::string gameDir = state["settings"]["gameDir"];
  EXPECT_EQ(gameDir, dataDir + "\\minecraft");

  // Install the generated release (its natives for Windows are a classifier
  // jar with lwjgl.dll, beside an arm64 one that must be left out).
  std::string id = game->versionIds().front();
  auto [st, body] = launcher->post("/api/install", Json{{"id", id}});
  ASSERT_EQ(st, 200) << body.dump();
  ASSERT_TRUE(taskDone());

  // Launch with the stand-in java.exe: it records and exits with code 7.
  std::string java = winPath(fs::path(build) / "fakejava" / "java.exe");
  std::ofstream(control) << "exit 7";
  EventLog ev(launcher->port());
  auto [ls, reply] = launcher->post("/api/launch", Json{{"version", id}, {"java", java}, {"memory", 512}});
  ASSERT_EQ(ls, 200) << reply.dump();
  long pid = reply["pid"].get<long>();
  ASSERT_TRUE(ev.waitFor([&] { return hasExit(ev, 0); }, 120));
  auto games = ev.named("game");
  ASSERT_EQ(games.size(), 2u);
  EXPECT_EQ(games[0].data, (Json{{"pid", pid}, {"running", true}, {"version", id}}));
  EXPECT_EQ(games[1].data, (Json{{"exitCode", 7}, {"running", false}}));
  auto out = ev.gameLines();
  EXPECT_NE(std::find(out.begin(), out.end(), "FAKEJAVA on stderr"), out.end());
  EXPECT_NE(std::find(out.begin(), out.end(), "FAKEJAVA exiting 7"), out.end());

  // What java.exe was started with.
  auto rec = lines(slurp(record));
  std::string instance = gameDir;
  EXPECT_EQ(valueOf(rec, "cwd="), instance);
  EXPECT_EQ(valueOf(rec, "tool="), "");
  std::vector<std::string> args;
  for (const auto& l : rec)
    if (l.rfind("arg=", 0) == 0) args.push_back(l.substr(4));
  auto cp = std::find(args.begin(), args.end(), "-cp");
  ASSERT_NE(cp, args.end());
  ASSERT_NE(cp + 1, args.end());
  std::string classpath = *(cp + 1);
  EXPECT_NE(classpath.find(';'), std::string::npos) << classpath;
  for (const auto& entry : split(classpath, ';'))
    EXPECT_EQ(entry.find(':', 2), std::string::npos) << classpath;  // only the drive colons
  EXPECT_NE(classpath.find(gameDir + "\\libraries\\"), std::string::npos) << classpath;
  EXPECT_NE(classpath.find("\\versions\\" + id + "\\" + id + ".jar"), std::string::npos) << classpath;
  std::string natives = instance + "\\versions\\" + id + "\\natives";
  EXPECT_NE(std::find(args.begin(), args.end(), "-Djava.library.path=" + natives), args.end());
  EXPECT_NE(std::find(rec.begin(), rec.end(), "native=lwjgl.dll"), rec.end());
  EXPECT_EQ(std::count_if(rec.begin(), rec.end(), [](const std::string& l) { return l.rfind("native=", 0) == 0; }), 1);
  EXPECT_EQ(valueOf(rec, "cmdline=").find("\"" + java + "\""), std::string::npos);  // no space: unquoted

  // A game that keeps running is ended by the stop route.
  std::ofstream(control) << "wait";
  size_t before = ev.named("game").size();
  auto [ls2, second] = launcher->post("/api/launch", Json{{"version", id}, {"java", java}, {"memory", 512}});
  ASSERT_EQ(ls2, 200) << second.dump();
  ASSERT_TRUE(ev.waitFor([&] {
    auto g = ev.gameLines();
    return std::find(g.begin(), g.end(), "FAKEJAVA waiting") != g.end();
  }));
  auto [ss, stop] = launcher->post("/api/stop");
  EXPECT_EQ(ss, 200) << stop.dump();
  EXPECT_EQ(stop["pid"], second["pid"]);
  ASSERT_TRUE(ev.waitFor([&] { return hasExit(ev, before); }, 60));
  EXPECT_EQ(launcher->get("/api/game/state").second, (Json{{"running", false}}));

  // A second copy on the same port hands over to this one and ends.
  LauncherOptions again;
  again.runner = {wine};
  again.exe = build + "/tovra.exe";
  again.port = launcher->port();
  again.base = work;
  again.env["WINEDEBUG"] = "-all";
  Launcher copy(again);
  copy.start(1000);  // the running copy answers on that port at once
  EXPECT_EQ(copy.waitExit(60000), 0);
  EXPECT_NE(copy.standardOutput().find("刷 TOVRA 已在运行：http://127.0.0.1:" + std::to_string(launcher->port())),
            std::string::npos)
      << copy.output();
}

// The Windows runtime download (a ZIP whose bin\javaw.exe and bin\java.exe
// are the stand-in) and the search of the well-known roots.
TEST_F(WineLaunch, RuntimeZipDownloadAndJavaDiscovery) {
  std::string fake = slurp(fs::path(build) / "fakejava" / "java.exe");
  fakeworld::AdoptiumOptions ao;
  ao.majors = {17};
  ao.oses = {"windows"};
  ao.padBytes = 0;
  fakeworld::Adoptium adoptium(world, ao);
  std::string zip = fakeworld::Game::makeJar({{"jdk-17.0.9+9-jre/bin/java.exe", fake},
                                              {"jdk-17.0.9+9-jre/bin/javaw.exe", fake},
                                              {"jdk-17.0.9+9-jre/release", "JAVA_VERSION=\"17.0.9\"\n"}},
                                             fakeworld::Game::ZipMethod::Deflate);
  adoptium.replaceArchive(17, "windows", zip);
  adoptium.publishChecksum(17, "windows", fakeworld::sha256Hex(zip));

  // A JDK under %ProgramFiles%\Java and one under %USERPROFILE%\.jdks (the
  // folders of Wine's drive C:, removed again at the end).
  fs::path pfJdk = fs::path(env("WINEPREFIX")) / "drive_c" / "Program Files" / "Java" / "jdk-17-tovra-test";
  fs::path userJdk = user / ".jdks" / "corretto-17-tovra-test";
  for (const fs::path& bin : {pfJdk / "bin", userJdk / "bin"}) {
    fs::create_directories(bin);
    for (const char* name : {"java.exe", "javaw.exe"})
      fs::copy_file(fs::path(build) / "fakejava" / "java.exe", bin / name, fs::copy_options::overwrite_existing);
  }
  struct Cleanup {
    fs::path a, b;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(a, ec);
      fs::remove_all(b, ec);
    }
  } cleanup{pfJdk, userJdk};
  ASSERT_TRUE(launcher->start(60000)) << launcher->output();

  auto [st, body] = launcher->post("/api/java/download", Json{{"component", ""}});
  ASSERT_EQ(st, 200) << body.dump();
  ASSERT_TRUE(taskDone());
  fs::path runtime = launcher->dataDir() / "runtimes" / "java17-windows-x64";
  EXPECT_TRUE(fs::exists(runtime / "jdk-17.0.9+9-jre" / "bin" / "javaw.exe"));

  auto [ss, scan] = launcher->post("/api/java/scan");
  ASSERT_EQ(ss, 200) << scan.dump();
  std::map<std::string, std::string> found;  // path -> source
  Json list = scan["list"];
  for (const auto& j : list) {
    found[j.value("path", "")] = j.value("source", "");
    EXPECT_EQ(j.value("major", 0), 17) << j.dump();
  }
  std::string ownRuntime = appdata + "\\刷TOVRA\\runtimes\\java17-windows-x64\\jdk-17.0.9+9-jre\\bin\\java.exe";
  std::string jdk = "C:\\Program Files\\Java\\jdk-17-tovra-test\\bin";
  std::string jdks = "C:\\users\\" + user.filename().string() + "\\.jdks\\corretto-17-tovra-test\\bin";
  EXPECT_EQ(found[ownRuntime], "TOVRA 运行时") << scan.dump();
  EXPECT_EQ(found[jdk + "\\javaw.exe"], "本机安装") << scan.dump();
  EXPECT_EQ(found[jdk + "\\java.exe"], "本机安装") << scan.dump();
  EXPECT_EQ(found[jdks + "\\javaw.exe"], "本机安装") << scan.dump();
}

}  // namespace
