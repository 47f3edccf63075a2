// Diagnostics through the real executable: the crash routes, the component
// library check from a copied installation, and both self-test modes
// against fakeworld and without a network.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fakeworld/fakeworld.h"
#include "fakeworld/game.h"
#include "support/launcher.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Launcher;
using testsupport::LauncherOptions;

// Built from the source folder, so the test doesn't depend on the working directory. The trailing
// slash lets file names be appended directly.
const std::string kData = std::string(TOVRA_SOURCE_DIR) + "/tests/data/crash/";

// The executable and its libs folder copied to a folder of their own.
fs::path copyInstallation(const fs::path& dir) {
  // ComponentLibraries deletes and overwrites libraries, which must not happen in the build folder
  // that other tests use. Creating libs first also creates dir, the target of the next copy.
  fs::create_directories(dir / "libs");
  fs::copy_file(testsupport::launcherPath(), dir / "tovra");
  for (auto& e : fs::directory_iterator(fs::path(TOVRA_BINARY_DIR) / "libs"))
    if (e.path().extension() == ".so") fs::copy_file(e.path(), dir / "libs" / e.path().filename());
  return dir / "tovra";
}

// Blank lines are kept, so indexes match the printed lines, while a final newline adds no extra
// entry: "a\n\nb\n" gives three.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(DiagApi, CrashRoutes) {
  Launcher l;
  ASSERT_TRUE(l.start());
  // The game folder is asked from the launcher, since the files placed below must be where it
  // looks for them.
  fs::path game = l.get("/api/state").second["settings"]["gameDir"].get<std::string>();

  // With neither a report nor a log, the query succeeds with found false, but the export is an
  // error because there is nothing to pack.
  auto [status, none] = l.get("/api/crash");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(none["found"], false);
  EXPECT_TRUE(none["logFatal"].is_null());
  auto [es, refused] = l.get("/api/crash/export");
  EXPECT_EQ(es, 400);
  EXPECT_EQ(refused["msg"], "暂无崩溃报告可导出");

  fs::create_directories(game / "crash-reports");
  fs::create_directories(game / "logs");
  // These files arrive while the launcher is running, so the next request must look at the disk
  // again. The report and the log are separate sources, checked as "report" and "logFatal".
  fs::copy_file(kData + "reports/forge-1.12.2-outofmemoryerror-heap.txt", game / "crash-reports" / "crash-1.txt");
  fs::copy_file(kData + "logs/fabric-1.16.5-mod-conflict-fatal.log", game / "logs" / "latest.log");
  auto [s2, found] = l.get("/api/crash");
  EXPECT_EQ(s2, 200);
  EXPECT_EQ(found["found"], true);
  EXPECT_EQ(found["report"]["file"], "crash-1.txt");
  EXPECT_EQ(found["report"]["exception"], "java.lang.OutOfMemoryError");
  EXPECT_TRUE(found["logFatal"].is_array());
  auto [s3, exported] = l.get("/api/crash/export");
  ASSERT_EQ(s3, 200) << exported.dump();
  EXPECT_TRUE(fs::exists(exported["path"].get<std::string>()));
  // rfind with start position 0 can match only at the beginning, so a result of 0 means "starts
  // with". The rest of the name is left open.
  EXPECT_EQ(exported["name"].get<std::string>().rfind("崩溃报告导出_", 0), 0u);
  fs::remove_all(l.base());
}

TEST(DiagApi, ComponentLibraries) {
  fs::path dir = testsupport::makeTempDir("tovra-libs");
  LauncherOptions o;
  o.exe = copyInstallation(dir / "app").string();
  Launcher l(o);
  ASSERT_TRUE(l.start());
  auto [status, all] = l.get("/api/libs");
  ASSERT_EQ(status, 200);
  EXPECT_EQ(all["all"], true) << all.dump();
  // The folder beside the copied executable is examined, not the one in the build tree.
  EXPECT_EQ(all["dir"], (dir / "app" / "libs").string());
  // Fatal on a mismatch, because the checks below index into this list by position.
  ASSERT_EQ(all["libs"].size(), 5u);
  EXPECT_EQ(all["libs"][0]["file"], "libtovra_core.so");
  for (const auto& lib : all["libs"]) EXPECT_EQ(lib["msg"], "加载正常");

  // One missing, one that is not a shared object.
  fs::remove(dir / "app/libs/libtovra_log.so");
  std::ofstream(dir / "app/libs/libtovra_hash.so") << "not an ELF file";
  // The launcher isn't restarted, so the check has to run again for this request. Index 1 is the
  // damaged hash library, index 2 the deleted log library, whose size is reported as -1.
  auto [s2, some] = l.get("/api/libs");
  EXPECT_EQ(some["all"], false);
  EXPECT_EQ(some["libs"][2]["msg"], "未找到");
  EXPECT_EQ(some["libs"][2]["size"], -1);
  EXPECT_EQ(some["libs"][1]["ok"], false);
  EXPECT_EQ(some["libs"][1]["msg"].get<std::string>().rfind("加载失败: ", 0), 0u) << some["libs"][1].dump();
  // One bad library must not spoil the result of the others.
  EXPECT_EQ(some["libs"][0]["msg"], "加载正常");

  // No libs folder at all.
  fs::remove_all(dir / "app/libs");
  auto [s3, nothing] = l.get("/api/libs");
  for (const auto& lib : nothing["libs"]) EXPECT_EQ(lib["msg"], "未找到");
  l.stop();
  fs::remove_all(dir);
}

// Runs the launcher with args and env; its output and exit code.
std::pair<int, std::string> runMode(const std::vector<std::string>& args, std::map<std::string, std::string> env,
                                    const fs::path& tmp) {
  // TMPDIR is set after env is moved in, so it replaces any value the caller gave. That lets the
  // caller check in tmp that the mode cleaned up after itself.
  LauncherOptions o;
  o.extraArgs = args;
  o.env = std::move(env);
  o.env["TMPDIR"] = tmp.string();
  Launcher l(o);
  EXPECT_FALSE(l.start(20000));  // never serves
  // Waits for the exit before reading the output, so that the text is complete.
  int code = l.waitExit(60000);
  std::string out = l.output();
  fs::remove_all(l.base());
  return {code, out};
}

TEST(DiagApi, SelfTestModes) {
  fakeworld::World world;
  ASSERT_TRUE(world.start());
  fakeworld::Game game(world);
  std::map<std::string, std::string> env;
  // All game service addresses point at the fake world, so the run needs no outside network.
  for (const auto& name : fakeworld::gameServiceVariables()) env[name] = world.baseURL();
  fs::path tmp = testsupport::makeTempDir("tovra-selftmp");

  auto [code, out] = runMode({"--selftest"}, env, tmp);
  EXPECT_EQ(code, 0) << out;
  auto ls = lines(out);
  // The expected version is taken from the fake manifest, so the checks follow its data instead of
  // a fixed number.
  std::string latest = game.manifest()["latest"]["release"].get<std::string>();
  ASSERT_GE(ls.size(), 15u) << out;
  EXPECT_EQ(ls[0], "TOVRA 自检开始");
  EXPECT_EQ(ls[1], "[1] 拉取版本清单 ...");
  EXPECT_EQ(ls[2].rfind("  成功：", 0), 0u) << ls[2];
  EXPECT_NE(ls[2].find("最新正式版 " + latest), std::string::npos);
  EXPECT_EQ(ls[3], "[2] 解析版本 JSON ...");
  EXPECT_EQ(ls[4].rfind("  版本 " + latest + "，主类 ", 0), 0u) << ls[4];
  EXPECT_EQ(ls[6], "[3] 拉取资源索引 ...");
  EXPECT_EQ(ls[8], "[4] 下载一个依赖库做真实校验 ...");
  // The self-test reports the checksum as skipped, so success here doesn't show that a hash was
  // compared.
  EXPECT_NE(ls[9].find("sha1 校验 已跳过（自检模式）"), std::string::npos) << ls[9];
  EXPECT_EQ(ls[10], "[5] 生成离线 UUID ...");
  EXPECT_EQ(ls[11].rfind("  玩家 Steve → ", 0), 0u);
  EXPECT_EQ(ls[13], "  → -cp a.jar;b.jar Steve --version " + latest);
  EXPECT_EQ(ls[15], "自检完成 ✓");
  // Both the self-test and the natives test must leave this folder empty.
  EXPECT_TRUE(fs::is_empty(tmp)) << "the temporary data directory is removed";

  // The natives test of a version with natives jars lists what it unpacked.
  std::tie(code, out) = runMode({"--test-natives", latest}, env, tmp);
  EXPECT_EQ(code, 0);
  ls = lines(out);
  ASSERT_GE(ls.size(), 3u) << out;
  EXPECT_EQ(ls[0], "测试版本 " + latest + " 的本地库（平台 linux/x64）");
  EXPECT_NE(out.find("natives/java 解压出 "), std::string::npos) << out;
  EXPECT_EQ(ls.back(), "测试结束");
  // An unknown version also exits with 0. The message, and the missing closing line, are what
  // distinguish it from a complete run.
  std::tie(code, out) = runMode({"--test-natives", "no-such-version"}, env, tmp);
  EXPECT_EQ(code, 0);
  EXPECT_NE(out.find("找不到该版本"), std::string::npos) << out;
  EXPECT_EQ(out.find("测试结束"), std::string::npos) << out;
  EXPECT_TRUE(fs::is_empty(tmp)) << "the natives test leaves nothing behind";
  world.stop();

  // Without a network: the first step fails and the exit code is 1.
  for (auto& [k, v] : env) v = "http://127.0.0.1:1";
  // The fake world is stopped and the addresses now use port 1 on loopback, where normally nothing
  // listens, so connections are refused at once.
  std::tie(code, out) = runMode({"--selftest"}, env, tmp);
  EXPECT_EQ(code, 1);
  ls = lines(out);
  ASSERT_GE(ls.size(), 3u) << out;
  EXPECT_EQ(ls[1], "[1] 拉取版本清单 ...");
  EXPECT_EQ(ls[2].rfind("  失败: ", 0), 0u) << ls[2];
  fs::remove_all(tmp);
}

}  // namespace
