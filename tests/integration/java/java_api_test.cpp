#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "fakeworld/adoptium.h"
#include "support/events.h"
#include "support/launcher.h"

namespace {

using testsupport::EventLog;
using testsupport::Launcher;
using testsupport::LauncherOptions;
namespace fs = std::filesystem;

class JavaApiTest : public ::testing::Test {
 protected:
  // The order matters: the launcher receives the world's address through its environment, so the
  // world must be running and the options filled in before the Launcher is built.
  void SetUp() override {
    ASSERT_TRUE(world.start());
    adoptium =
        std::make_unique<fakeworld::Adoptium>(world, fakeworld::AdoptiumOptions{{8, 17, 21}, {"linux"}, 8 << 10});
    LauncherOptions o;
    o.env["TOVRA_URL_ADOPTIUM"] = world.baseURL();
    launcher = std::make_unique<Launcher>(o);
    ASSERT_TRUE(launcher->start());
  }
  // Both processes of the exchange are stopped before the folder is deleted, so that nothing is
  // still writing to it.
  void TearDown() override {
    std::string base = launcher->base().string();
    launcher->stop();
    world.stop();
    fs::remove_all(base);
  }
  // Waits (bounded) until the current task has left "running".
  Json waitTask() {
    // Polls up to 600 times with 50 ms pauses, 30 seconds plus the time of the requests. Call it
    // after the POST is answered: before that, an earlier finished task could be returned.
    for (int i = 0; i < 600; i++) {
      auto [code, state] = launcher->get("/api/state");
      if (code == 200 && state["task"].is_object() && state["task"]["status"] != "running") return state["task"];
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // On a timeout the result is null, so a caller's comparison of "status" fails.
    return Json();
  }
  // For 21 this gives runtimes/java21-linux-x64 under the data folder. The archive's own top
  // folder lies below it.
  std::string runtimeDir(int major) {
    return (launcher->dataDir() / "runtimes" / ("java" + std::to_string(major) + "-linux-x64")).string();
  }
  std::string javaPath() { return launcher->get("/api/state").second["settings"]["javaPath"].get<std::string>(); }

  // Members are destroyed in reverse order, so the launcher and adoptium go before the world that
  // adoptium was built on.
  fakeworld::World world;
  std::unique_ptr<fakeworld::Adoptium> adoptium;
  std::unique_ptr<Launcher> launcher;
};

TEST_F(JavaApiTest, ARescanThatHangsOnAProbeDoesNotDelayTheState) {
  // A runtime whose "-version" answers only once the test lets it.
  fs::path bin = launcher->dataDir() / "runtimes" / "slow" / "linux-x64" / "bin" / "java";
  fs::path started = launcher->base() / "probe-started", release = launcher->base() / "probe-release";
  fs::create_directories(bin.parent_path());
  std::ofstream(bin) << "#!/bin/sh\ntouch '" << started.string() << "'\nwhile [ ! -e '" << release.string()
                     << "' ]; do sleep 0.05; done\necho 'openjdk version \"17.0.9\" 2023-10-17' >&2\n";
  fs::permissions(bin, fs::perms::owner_all);

  std::atomic<bool> scanned{false};
  Json list;
  std::thread scan([&] {
    list = launcher->post("/api/java/scan").second["list"];
    scanned = true;
  });
  for (int i = 0; i < 400 && !fs::exists(started); i++) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(fs::exists(started));
  auto [code, state] = launcher->get("/api/state");
  EXPECT_EQ(code, 200);
  EXPECT_TRUE(state.contains("java")) << state.dump();
  EXPECT_FALSE(scanned) << "the state answered only once the scan had ended";

  std::ofstream(release.string()).close();
  scan.join();
  bool found = false;
  for (const auto& j : list)
    if (j["path"] == bin.string()) found = j["major"] == 17;
  EXPECT_TRUE(found) << list.dump();
}

TEST_F(JavaApiTest, DownloadInstallsVerifiedRuntimeAndRescans) {
  // Connected before the download is requested; otherwise the first stages could be missed.
  EventLog events(launcher->port());
  // Without this earlier listing, the later one could not show that a cached result was dropped.
  auto [c0, before] = launcher->get("/api/java");  // fills the cache
  ASSERT_EQ(c0, 200);

  auto [code, reply] = launcher->post("/api/java/download", {{"component", "java-runtime-delta"}});
  // 200 means that the task was accepted. Whether the installation worked is known only from
  // waitTask.
  ASSERT_EQ(code, 200) << reply.dump();
  EXPECT_EQ(reply["task"]["kind"], "java");
  EXPECT_EQ(reply["task"]["title"], "下载 Java 运行时 java-runtime-delta");
  Json task = waitTask();
  ASSERT_EQ(task["status"], "done") << task.dump();
  EXPECT_EQ(task["stage"], "完成");

  std::string bin = runtimeDir(21) + "/jdk-21.0.1+12-jre/bin/java";
  EXPECT_EQ(javaPath(), bin);
  // The working path used during the download must be gone after success.
  EXPECT_FALSE(fs::exists(runtimeDir(21) + ".download"));
  // The cache was emptied: the plain list now holds the new runtime.
  auto [c1, list] = launcher->get("/api/java");
  ASSERT_EQ(c1, 200);
  bool listed = false;
  for (const auto& j : list["list"])
    if (j["path"] == bin) {
      listed = true;
      EXPECT_EQ(j["major"], 21);
      EXPECT_EQ(j["version"], "21.0.1");
    }
  EXPECT_TRUE(listed) << list.dump();

  // Stages in order, then the settings event with the new path.
  std::vector<std::string> stages;
  // Repeated events of one stage are collapsed, so A, A, B becomes A, B and positions show the
  // order of stages.
  for (const auto& e : events.named("task"))
    if (stages.empty() || stages.back() != e.data["stage"]) stages.push_back(e.data["stage"]);
  // Gives the index of a stage, or the size of the list if it is absent. The last check below
  // rules out that end value for the final stage, and with it for the two before.
  auto at = [&](const std::string& s) { return std::find(stages.begin(), stages.end(), s) - stages.begin(); };
  EXPECT_LT(at("下载 Java 21 运行时"), at("解压运行时"));
  EXPECT_LT(at("解压运行时"), at("完成"));
  EXPECT_LT(at("完成"), static_cast<long>(stages.size()));
  auto settingsEvents = events.named("settings");
  ASSERT_FALSE(settingsEvents.empty());
  EXPECT_EQ(settingsEvents.back().data["javaPath"], bin);
  // The archive came from the binary path, the checksum from the assets listing.
  EXPECT_EQ(world.countRequests("/v3/binary/latest/21/ga/linux/x64/jre/hotspot/normal/eclipse"), 1u);
  EXPECT_EQ(world.countRequests("/v3/assets/latest/21/hotspot"), 1u);
}

TEST_F(JavaApiTest, UntrustedOrBrokenDownloadsLeaveThePreviousRuntime) {
  // setup changes the fake server just before its case runs. The lambdas capture by reference, so
  // they act on the fixture's live objects.
  struct Case {
    std::string label;
    int major;
    std::string component;
    std::function<void()> setup;
    std::string error;
  } cases[] = {
      {"checksum mismatch", 17, "", [&] { adoptium->publishChecksum(17, "linux", std::string(64, 'a')); },
       "Java 17 运行时校验失败：文件 SHA-256 与官方发布的不一致，已拒绝安装"},
      {"checksum missing", 17, "java-runtime-gamma", [&] { adoptium->publishChecksum(17, "linux", ""); },
       "校验 Java 17 运行时失败：官方未提供 SHA-256 校验值"},
      {"error page", 8, "jre-legacy",
       [&] { adoptium->replaceArchive(8, "linux", "<html>" + std::string(294, 'x') + "</html>"); },
       "下载内容异常（307 字节）"},
      {"not found", 8, "jre-legacy",
       [&] {
         world.addFault("/v3/binary/latest/8/*", fakeworld::Fault{{404, 404, 404}});
       },
       "下载 Java 8 失败："},
  };
  for (const auto& c : cases) {
    // Clears faults, but not checksums or archives published by an earlier case. The two Java 17
    // cases therefore each set their own checksum.
    world.clearFaults();
    c.setup();
    fs::create_directories(runtimeDir(c.major) + "/previous/bin");
    std::ofstream(runtimeDir(c.major) + "/previous/bin/java") << "old";
    // The first case sends an empty component and still expects Java 17 in the error, so an empty
    // name leads to 17.
    auto [code, reply] = launcher->post("/api/java/download", {{"component", c.component}});
    ASSERT_EQ(code, 200) << c.label;
    Json task = waitTask();
    EXPECT_EQ(task["status"], "failed") << c.label;
    // Compared as a prefix, since the text after "not found" may vary. The 307 bytes of the error
    // page are 6 for the opening tag, 294 letters and 7 for the closing tag.
    EXPECT_EQ(task["error"].get<std::string>().rfind(c.error, 0), 0u) << c.label << ": " << task["error"];
    EXPECT_TRUE(fs::exists(runtimeDir(c.major) + "/previous/bin/java")) << c.label;
    EXPECT_EQ(javaPath(), "") << c.label;
  }
}

TEST_F(JavaApiTest, OneDownloadAtATimeAndVersionWithoutComponent) {
  // The fault on the archive path is there to keep the first download busy. If it finished early,
  // the second POST would be accepted instead of getting 409.
  world.addFault("/downloads/*", fakeworld::Fault{{}, 1500});
  auto [c1, r1] = launcher->post("/api/java/download", {{"component", "jre-legacy"}});
  ASSERT_EQ(c1, 200);
  auto [c2, r2] = launcher->post("/api/java/download", {{"component", "jre-legacy"}});
  EXPECT_EQ(c2, 409);
  EXPECT_EQ(r2["msg"], "已有任务在进行");
  // The refused request must not disturb the running task. Waiting here also frees the slot, so
  // the next reply can't be a 409.
  EXPECT_EQ(waitTask()["status"], "done");

  auto [c3, r3] = launcher->post("/api/java/download-for-version", {{"version", "1.20.1"}});
  EXPECT_EQ(c3, 400);
  EXPECT_EQ(r3["msg"], "该版本未声明 Java 运行时组件，请手动选择 Java");
}

TEST_F(JavaApiTest, SetStoresPathUnchangedAndEmptyClears) {
  // Order matters: each case that clears the path follows one that set it, so the clearing is
  // visible. Spaces are kept, paths need not exist, and a body that isn't JSON acts like an empty
  // path.
  std::pair<std::string, std::string> cases[] = {
      {R"({"path": " /opt/j dk/bin/java "})", " /opt/j dk/bin/java "},
      {R"({"path": ""})", ""},
      {R"({"path": "/x"})", "/x"},
      {"not json", ""},
  };
  for (const auto& [body, want] : cases) {
    auto [code, reply] = launcher->call("POST", "/api/java/set", body);
    EXPECT_EQ(code, 200) << body;
    EXPECT_EQ(reply, Json({{"ok", true}})) << body;
    EXPECT_EQ(javaPath(), want) << body;
  }
}

TEST_F(JavaApiTest, ScanFindsTheMachineJava17) {
  // Depends on a package of the host system, so machines without it skip the test.
  if (!fs::exists("/usr/lib/jvm/java-17-openjdk-amd64/bin/java")) GTEST_SKIP() << "no system Java 17 here";
  auto [code, reply] = launcher->post("/api/java/scan");
  ASSERT_EQ(code, 200);
  bool found = false;
  for (const auto& j : reply["list"])
    if (j["path"] == "/usr/lib/jvm/java-17-openjdk-amd64/bin/java") {
      found = true;
      EXPECT_EQ(j["major"], 17);
      EXPECT_EQ(j["source"], "本机安装");
    }
  EXPECT_TRUE(found) << reply.dump();
}

TEST_F(JavaApiTest, AdviceRoutesCountEnabledMods) {
  auto [c1, mem] = launcher->get("/api/memory-recommend");
  ASSERT_EQ(c1, 200);
  EXPECT_EQ(mem["ok"], true);
  // Depends on the machine's memory, so just a positive value is required.
  EXPECT_GT(mem["totalMB"].get<long>(), 0);
  EXPECT_TRUE(mem.contains("recommendMB") && mem.contains("note"));

  std::string gameDir = launcher->get("/api/state").second["settings"]["gameDir"];
  // A folder whose name ends in .jar must not count as a mod. With the twelve files and the
  // disabled one below, the folder holds 14 entries, of which 12 count.
  fs::create_directories(fs::path(gameDir) / "mods" / "subfolder.jar");
  for (int i = 0; i < 12; i++) std::ofstream(fs::path(gameDir) / "mods" / ("m" + std::to_string(i) + ".jar")) << "x";
  std::ofstream(fs::path(gameDir) / "mods" / "off.jar.disabled") << "x";
  auto [c2, tune] = launcher->get("/api/jvmtune");
  ASSERT_EQ(c2, 200);
  EXPECT_EQ(tune["result"]["modCount"], 12);
  EXPECT_EQ(tune["result"]["args"].size(), 11u);
}

// The built-in archives beside a copy of the executable: a good one is
// unpacked once, a damaged one is skipped with a log line at every start.
TEST(BundledJava, UnpacksGoodArchiveOnceAndSkipsDamagedOne) {
  auto exeFolder = testsupport::makeTempDir("bundled");
  fs::copy_file(testsupport::launcherPath(), exeFolder / "tovra");
  fs::create_directories(exeFolder / "内置运行时");
  std::ofstream(exeFolder / "内置运行时" / "java21.zip", std::ios::binary)
      << fakeworld::runtimeArchive(21, "linux", 3 << 20);
  // 512000 bytes of the letter z, which is no zip archive.
  std::ofstream(exeFolder / "内置运行时" / "java25.zip", std::ios::binary) << std::string(500 << 10, 'z');
  // Checks the test's own data: the good archive must reach 1 MiB.
  ASSERT_GE(fs::file_size(exeFolder / "内置运行时" / "java21.zip"), 1u << 20);

  // Both launchers share this data folder, so the second finds what the first unpacked.
  auto base = testsupport::makeTempDir("bundled-data");
  // Opens the file anew at each call to see added lines. A log that doesn't exist yet reads as an
  // empty string.
  auto readLog = [&] {
    std::ifstream in(base / "刷TOVRA" / "tovra.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Unpacking goes on after start has returned, so the log is polled up to 300 times at 50 ms,
  // about 15 seconds.
  auto waitFor = [&](const std::string& text) {
    for (int i = 0; i < 300 && readLog().find(text) == std::string::npos; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return readLog().find(text) != std::string::npos;
  };
  std::string bin =
      (base / "刷TOVRA" / "runtimes" / "java21-linux-x64" / "jdk-21.0.1+12-jre" / "bin" / "java").string();
  {
    Launcher first(LauncherOptions{0, {}, {}, base, (exeFolder / "tovra").string(), {}});
    ASSERT_TRUE(first.start());
    EXPECT_TRUE(waitFor("内置 Java 21 已就绪：" + bin)) << readLog();
    EXPECT_TRUE(waitFor("内置 Java 25 包异常，跳过")) << readLog();
    auto [code, list] = first.get("/api/java");
    bool listed = false;
    for (const auto& j : list["list"]) listed |= j["path"] == bin && j["source"] == "TOVRA 运行时";
    EXPECT_TRUE(listed) << list.dump();
    // Unpacking a bundled runtime makes it available but doesn't select it.
    EXPECT_EQ(first.get("/api/state").second["settings"]["javaPath"], "");
  }
  // Removes the first run's lines, so that those found below come from the second start.
  fs::remove(base / "刷TOVRA" / "tovra.log");
  {
    Launcher second(LauncherOptions{0, {}, {}, base, (exeFolder / "tovra").string(), {}});
    ASSERT_TRUE(second.start());
    // Waiting for the Java 25 line first gives the launcher time to deal with the archives;
    // checked right after start, the missing Java 21 line would prove nothing.
    EXPECT_TRUE(waitFor("内置 Java 25 包异常，跳过")) << readLog();
    EXPECT_EQ(readLog().find("发现内置 Java 21"), std::string::npos) << "its folder exists: skipped";
  }
  fs::remove_all(exeFolder);
  fs::remove_all(base);
}

}  // namespace
