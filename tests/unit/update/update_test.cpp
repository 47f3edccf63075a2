// The update check against fakeworld's update server, and the application
// of packages: good ones, hostile ones, and failures that must leave the
// installation as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>

#include "app/app.h"
#include "app/log.h"
#include "app/settings.h"
#include "app/waits.h"
#include "base/digest.h"
#include "fakeworld/adoptium.h"
#include "fakeworld/update.h"
#include "net/transport.h"
#include "support/launcher.h"
#include "update/apply.h"
#include "update/check.h"
#include "update/fetch.h"

namespace {

namespace fs = std::filesystem;
using fakeworld::UpdateEntry;

// A file that can't be opened reads as an empty string, because the stream then yields no
// characters. Tests that care about absence therefore ask fs::exists instead.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void put(const fs::path& p, const std::string& text) {
  // An ofstream does not create folders, so the parents are made first. The temporary stream
  // closes at the end of its statement, which means the content is on disk when put() returns.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}
// Every file of a tree with its content: "nothing changed" means equal maps.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  // Keys are paths relative to the tree, and a folder is stored as "<dir>", so a leftover empty
  // folder makes two snapshots differ just as a changed file does.
  std::map<std::string, std::string> out;
  for (auto& e : fs::recursive_directory_iterator(dir))
    out[fs::relative(e.path(), dir).string()] = e.is_regular_file() ? slurp(e.path()) : "<dir>";
  return out;
}

std::string toUpperHex(std::string s) {
  // std::toupper is undefined for negative values other than EOF, so the character goes through
  // unsigned char first.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(UpdateCheck, VersionComparison) {
  struct C {
    const char *a, *b;
    bool newer;
  } cases[] = {{"3.6.1", "3.6.0", true},    {"3.10.0", "3.9.9", true}, {"3.6.0.1", "3.6.0", true},
               {"3.6", "3.6.0", false},     {"3.6.0", "3.6.0", false}, {"4", "3.99", true},
               {"3.7-beta", "3.6.9", true}, {"3.6.0", "3.6.1", false}, {"x.1", "0.0", true}};
  for (const auto& c : cases) EXPECT_EQ(verNewer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

// Covers a sibling name, a climb, a root path and a full address. When the base can't be parsed,
// the reference comes back unchanged.
TEST(UpdateCheck, ResolvesAddresses) {
  EXPECT_EQ(resolveURL("http://h/a/m.json", "pkg.defupdate"), "http://h/a/pkg.defupdate");
  EXPECT_EQ(resolveURL("http://h/a/m.json", "../p/x"), "http://h/p/x");
  EXPECT_EQ(resolveURL("http://h/a/m.json", "/root.json"), "http://h/root.json");
  EXPECT_EQ(resolveURL("http://h/a/m.json", "https://o/x"), "https://o/x");
  EXPECT_EQ(resolveURL("not a url", "x"), "x");
}

// An empty filter fits both hosts and a bare system name fits any architecture of it. Matching is
// case-sensitive, so "Linux" fits neither profile, and "linux-" with nothing after the dash is
// treated like "linux".
TEST(UpdatePackage, HostFilter) {
  struct C {
    const char* os;
    bool onWindows, onLinux;
  } cases[] = {{"", true, true},
               {"windows", true, false},
               {"windows-amd64", true, false},
               {"windows-arm64", false, false},
               {"linux", false, true},
               {"linux-amd64", false, true},
               {"Linux", false, false},
               {"linux-", false, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(entryForHost(c.os, windowsProfile()), c.onWindows) << c.os;
    EXPECT_EQ(entryForHost(c.os, linuxProfile()), c.onLinux) << c.os;
  }
}

// Gives each test its own server, temporary installation, App and event subscription. Tests reach
// the update code in two ways: checkUpdate() goes through the App and reports by event, while
// apply() feeds applyPackage() directly and leaves the App out.
class UpdateWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(world.start());
    server = std::make_unique<fakeworld::UpdateServer>(world);
    // The base address is known only after the world has started, and the service addresses are
    // reloaded after the variable is set. CheckOutcomes depends on this when it falls back to the
    // built-in manifest address.
    setenv("TOVRA_URL_UPDATE", world.baseURL().c_str(), 1);
    reloadServiceURLs();
    dir = testsupport::makeTempDir("tovra-upd");
    install = dir / "install";
    fs::create_directories(install);
    app = std::make_unique<App>((dir / "data").string());
    fs::create_directories(app->DataDir);
    Settings s;
    s.GameDir = (dir / "game").string();
    s.UpdateURL = server->pointerURL();
    app->settings.init(app->settingsFile(), s);
    publishApp(app.get());  // events reach subscribers once the log has its target
    events = subscribe();
  }
  void TearDown() override {
    unsubscribe(events);
    // The App is a member and outlives TearDown(), so the published pointer is withdrawn before
    // the object goes away.
    publishApp(nullptr);
    // The waits outlive a single fixture, so tests that shorten them to 800 ms would otherwise
    // affect the tests that follow.
    setWaits({});
    world.stop();
    fs::remove_all(dir);
  }

  // The last "update" event sent.
  Json lastUpdateEvent() {
    // Every call empties the queue, so the result covers only what was sent since the previous
    // call. Without an update event it stays a null Json, and the comparisons in the tests then
    // fail instead of seeing an older result.
    Json last;
    StreamMessage m;
    while (events->pop(m, 0))
      if (m.name == "update") last = Json::parse(m.data);
    return last;
  }

  // Builds what a check would announce, straight from the server and without telling the App. It
  // uses EXPECT because gtest's fatal assertions need a function returning void; on failure the
  // caller gets an empty announcement.
  Announcement announced() {
    auto m = fetchManifest(server->pointerURL());
    EXPECT_TRUE(m.ok()) << m.msg();
    if (!m || !m->info.DefUpdate) return {};
    FileEnt f = *m->info.DefUpdate;
    f.URL = resolveURL(m->manifestURL, f.URL);
    return {f, m->info.Version};
  }
  // The announcement is fetched anew on each call, so it describes whatever the server announces
  // at that moment. The second path names the running executable, which is staged rather than
  // overwritten.
  Result<DefUpdate> apply() {
    return applyPackage(ApplyTarget{install.string(), (install / "tovra").string()}, announced());
  }

  // The server is built on this object, so it is declared first and thereby destroyed last.
  fakeworld::World world;
  std::unique_ptr<fakeworld::UpdateServer> server;
  fs::path dir, install;
  std::unique_ptr<App> app;
  std::shared_ptr<Subscriber> events;
};

TEST_F(UpdateWorld, CheckAnnouncesANewerVersionWithItsPackage) {
  server->publish("3.7.0", {{"add", "a.txt", "A", ""}}, "修复若干问题");
  checkUpdate(*app);
  Json ev = lastUpdateEvent();
  EXPECT_EQ(ev["ok"], true);
  EXPECT_EQ(ev["latest"], "3.7.0");
  EXPECT_EQ(ev["hasDefupdate"], true);
  // A bare name in the manifest resolves in the manifest's own folder.
  EXPECT_EQ(ev["defupdateUrl"], world.baseURL() + "/defupdate/3.7.0.defupdate");
  // The result must also be readable afterwards, not just in the event. The check time can't be
  // predicted, so it is only required to be non-empty.
  Json st = updateState(*app);
  EXPECT_EQ(st["latest"], "3.7.0");
  EXPECT_EQ(st["notice"], "修复若干问题");
  EXPECT_FALSE(st["checkedAt"].get<std::string>().empty());
  // Reads the file rather than the App's copy, which proves the version was saved.
  EXPECT_EQ(loadSettingsFile(app->settingsFile()).LatestVersion, "3.7.0");
}

TEST_F(UpdateWorld, CheckOutcomes) {
  // Same version: up to date.
  checkUpdate(*app);
  Json ev = lastUpdateEvent();
  EXPECT_EQ(ev["upToDate"], true);
  EXPECT_EQ(ev["notice"], "");

  // A pointer that says no: the built-in manifest address is used.
  server->setPointer(R"({"ok": false, "manifest": "http://127.0.0.1:1/x.json"})");
  // The refused pointer also carries a manifest address, on port 1. Receiving 3.6.5 shows that
  // this address was not used.
  server->publish("3.6.5", {});
  checkUpdate(*app);
  EXPECT_EQ(lastUpdateEvent()["latest"], "3.6.5");

  // A manifest without a version has its own message, while one whose data is a string instead of
  // an object counts as a parse failure.
  struct C {
    std::string manifest, msg;
  } cases[] = {
      {R"({"data": {"build": "x"}})", "官网访问失败: manifest 缺少 version 字段"},
      {"<html>", "官网访问失败: manifest 解析失败: "},
      {R"({"data": "3.7"})", "官网访问失败: manifest 解析失败: "},
  };
  for (const auto& c : cases) {
    server->setManifest(c.manifest);
    checkUpdate(*app);
    ev = lastUpdateEvent();
    EXPECT_EQ(ev["ok"], false) << c.manifest;
    // rfind(text, 0) can match only at position 0, so this is a prefix test. It leaves the
    // parser's own wording after the prefix open.
    EXPECT_EQ(ev["msg"].get<std::string>().rfind(c.msg, 0), 0u) << ev.dump();
  }
  world.addFault(fakeworld::UpdateServer::kManifestPath, fakeworld::Fault{{503}});
  checkUpdate(*app);
  EXPECT_EQ(lastUpdateEvent()["msg"], "官网访问失败: 官网返回状态码 503");

  // A server that hangs ends in a failure, not a stuck check.
  world.clearFaults();
  fakeworld::Fault hang;
  hang.stall = true;
  world.addFault(fakeworld::UpdateServer::kManifestPath, hang);
  // Short limits make the stalled request give up quickly; TearDown() puts the defaults back.
  setWaits({.updateDocumentMs = 800, .updateDownloadMs = 800});
  checkUpdate(*app);
  EXPECT_EQ(lastUpdateEvent()["ok"], false);
}

TEST_F(UpdateWorld, AppliesAddReplaceDeleteAndStagesTheExecutable) {
  put(install / "old.txt", "old");
  put(install / "gone.txt", "bye");
  put(install / "tovra", "running binary");
  // Each entry is action, path, content and system filter. The expected results are those of a
  // linux-amd64 host: the arm64 and windows entries are skipped, and deleting a file that isn't
  // there is no error. "TOVRA" is recognised as the running "tovra" despite its case, and the
  // staged file keeps the package's spelling.
  server->publish("3.7.0", {{"add", "web/new.js", "new", ""},
                            {"replace", "old.txt", "newer", "linux"},
                            {"delete", "gone.txt", "", ""},
                            {"delete", "never-there.txt", "", ""},
                            {"replace", "TOVRA", "next binary", "linux-amd64"},
                            {"add", "arm.txt", "arm", "linux-arm64"},
                            {"add", "win.txt", "win", "windows"}});
  auto r = apply();
  ASSERT_TRUE(r.ok()) << r.msg();
  EXPECT_EQ(r->Version, "3.7.0");
  EXPECT_EQ(slurp(install / "web/new.js"), "new");
  EXPECT_EQ(slurp(install / "old.txt"), "newer");
  EXPECT_FALSE(fs::exists(install / "gone.txt"));
  EXPECT_FALSE(fs::exists(install / "arm.txt"));
  EXPECT_FALSE(fs::exists(install / "win.txt"));
  // The running executable is left alone; its successor waits beside it.
  EXPECT_EQ(slurp(install / "tovra"), "running binary");
  EXPECT_EQ(slurp(install / "TOVRA.new"), "next binary");
  // Nothing of the staging is left behind.
  for (auto& e : fs::directory_iterator(install))
    EXPECT_EQ(e.path().filename().string().find(".tovra_upd"), std::string::npos);
}

TEST_F(UpdateWorld, UpperCaseDigestIsAccepted) {
  // The package is written by hand so that its digest can be in upper case. Its size of 7 is the
  // length of "payload".
  std::string body = "payload";
  std::string pkg = Json{{"magic", "TOVRA-DEFUPDATE"},
                         {"version", "3.7.0"},
                         {"files",
                          {{{"action", "add"},
                            {"path", "p.bin"},
                            {"url", "/p.bin"},
                            {"size", 7},
                            {"sha256", toUpperHex(sha256Hex(body))}}}}}
                        .dump();
  world.addFile("/p.bin", body);
  server->publish("3.7.0", {});
  server->replacePackage(pkg);
  auto r = apply();
  ASSERT_TRUE(r.ok()) << r.msg();
  EXPECT_EQ(slurp(install / "p.bin"), body);
}

// Each hostile package or server fault is refused with its message, and the
// installation is exactly as it was.
TEST_F(UpdateWorld, HostilePackagesChangeNothing) {
  put(install / "keep.txt", "keep");
  put(install / "lib/a.so", "a");
  // This folder blocks the last case, which tries to add a file under the same name.
  fs::create_directories(install / "adir");
  // Taken once and compared after every case, so a change left by one case would also show up in
  // those after it.
  auto before = snapshot(install);
  // The default size matches the three bytes of /f.bin, and an empty digest lets the size and
  // download cases fail for their own reason instead of on a digest.
  auto entry = [](std::string action, std::string path, std::string url = "/f.bin", long long size = 3,
                  std::string sha = "") {
    return Json{{"action", action}, {"path", path}, {"url", url}, {"size", size}, {"sha256", sha}};
  };
  auto pkg = [](std::vector<Json> files, std::string magic = "TOVRA-DEFUPDATE") {
    return Json{{"magic", magic}, {"version", "3.7.0"}, {"files", files}}.dump();
  };
  world.addFile("/f.bin", "fff");
  world.addFile("/big.bin", std::string(1 << 20, 'b'));
  std::string good = fakeworld::sha256Hex("fff");
  struct C {
    std::string name, package, msg;
    std::function<void()> fault = nullptr;
  };
  // Some cases put a valid entry before the bad one, so a half-applied package would show in the
  // snapshot. In the last case keep.txt is replaced, new/x.txt added and lib/a.so deleted before
  // "adir" turns out to be a folder; the old content, the deleted file and the absence of "new"
  // must all be restored.
  std::vector<C> cases = {
      {"not json", "{not json", ".defupdate 不是有效 JSON: "},
      {"magic case", pkg({}, "tovra-defupdate"), ".defupdate 魔数错误: tovra-defupdate"},
      {"no version", R"({"magic":"TOVRA-DEFUPDATE"})", ".defupdate 缺少 version"},
      {"unknown action", pkg({entry("add", "keep.txt", "/f.bin", 3, good), entry("move", "x")}),
       "未知动作 \"move\"（文件 x）"},
      {"climb", pkg({entry("add", "n.txt", "/f.bin", 3, good), entry("add", "../evil")}),
       "非法路径（超出安装目录）: ../evil"},
      {"climb inside", pkg({entry("delete", "lib/../../keep.txt")}), "非法路径（超出安装目录）: lib/../../keep.txt"},
      {"absolute", pkg({entry("delete", "/etc/passwd")}), "非法路径（超出安装目录）: /etc/passwd"},
      {"backslash climb", pkg({entry("delete", "..\\..\\x")}), "非法路径（超出安装目录）: ..\\..\\x"},
      {"drive letter", pkg({entry("add", "C:\\Windows\\x.dll")}), "非法路径（超出安装目录）: C:\\Windows\\x.dll"},
      {"folder itself", pkg({entry("delete", "lib/..")}), "非法路径（超出安装目录）: lib/.."},
      {"digest", pkg({entry("add", "n.txt", "/f.bin", 3, std::string(64, '0'))}),
       "文件 n.txt: sha256 校验失败: 期望 " + std::string(64, '0') + " 实际 " + good},
      {"cut short", pkg({entry("add", "n.txt", "/f.bin", 10, "")}), "文件 n.txt: 大小不符: 期望 10 实际 3"},
      {"much larger", pkg({entry("add", "n.txt", "/big.bin", 100, "")}), "文件 n.txt: 大小不符: 期望 100 实际"},
      {"missing file", pkg({entry("add", "n.txt", "/nope.bin", 3, "")}), "文件 n.txt: 下载返回状态码 404"},
      {"dropped", pkg({entry("add", "n.txt", "/big.bin", 1 << 20, "")}), "文件 n.txt: 下载中断: ",
       [&] {
         fakeworld::Fault f;
         // The connection breaks after 1000 bytes of a 1 MiB body, so the failure falls in the
         // middle of the download.
         f.dropAfter = 1000;
         world.addFault("/big.bin", f);
       }},
      {"hangs", pkg({entry("add", "n.txt", "/f.bin", 3, good)}), "文件 n.txt: 下载",
       [&] {
         fakeworld::Fault f;
         f.stall = true;
         world.addFault("/f.bin", f);
         setWaits({.updateDocumentMs = 800, .updateDownloadMs = 800});
       }},
      // A later entry fails after earlier ones were swapped in: all put back.
      {"directory in the way",
       pkg({entry("replace", "keep.txt", "/f.bin", 3, good), entry("add", "new/x.txt", "/f.bin", 3, good),
            entry("delete", "lib/a.so"), entry("add", "adir", "/f.bin", 3, good)}),
       "目标是目录: adir"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Faults and waits set by the previous case are cleared first; otherwise /f.bin would still
    // stall in the case after "hangs".
    world.clearFaults();
    setWaits({});
    server->publish("3.7.0", {});
    // Must follow publish(), which sets up a package of its own. The replacement is announced with
    // its real size and digest, so a refusal comes from its content and not from a mismatch with
    // the manifest.
    server->replacePackage(c.package);
    if (c.fault) c.fault();
    auto r = apply();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.msg().rfind(c.msg, 0), 0u) << r.msg();
    EXPECT_EQ(snapshot(install), before);
  }
}

// The package itself is held to what the check announced.
TEST_F(UpdateWorld, PackageMustMatchItsAnnouncement) {
  put(install / "keep.txt", "keep");
  auto before = snapshot(install);
  server->publish("3.7.0", {{"add", "n.txt", "n", ""}});
  // Captured before the package changes, and kept for both direct calls below.
  Announcement ann = announced();
  std::string real = server->package();

  // Passing false leaves the manifest as it was, so the server now delivers something other than
  // what it announced.
  server->replacePackage(real + " ", false);  // longer than announced
  auto r = applyPackage({install.string(), ""}, ann);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.msg().rfind("大小不符: 期望", 0), 0u) << r.msg();

  std::string swapped = real;
  // Turns a space into a newline and anything else into a space, so the byte always changes while
  // the length doesn't. Only the digest can catch that.
  swapped[swapped.size() - 3] = swapped[swapped.size() - 3] == ' ' ? '\n' : ' ';
  server->replacePackage(swapped, false);  // same size, other bytes
  r = applyPackage({install.string(), ""}, ann);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.msg().rfind("sha256 校验失败", 0), 0u) << r.msg();
  EXPECT_EQ(snapshot(install), before);

  // Through the App: only the announced address, once a check announced one.
  Status st = applyDefUpdate(*app, ann.package.URL);
  EXPECT_EQ(st.msg(), "尚未检查到可用的增量升级包，请先检查更新");
  server->replacePackage(real);
  checkUpdate(*app);
  st = applyDefUpdate(*app, world.baseURL() + "/elsewhere.defupdate");
  EXPECT_EQ(st.msg().rfind("增量升级包地址与检查更新时公布的不一致", 0), 0u) << st.msg();

  // An older package announced with its true size and digest under the new
  // version: it brings another version and is refused.
  std::string older = real;
  size_t at = older.find("3.7.0");
  ASSERT_NE(at, std::string::npos);
  // Both versions are five characters long. The manifest goes on naming 3.7.0, so only the version
  // inside the package gives it away.
  older.replace(at, 5, "3.6.1");
  server->replacePackage(older);
  checkUpdate(*app);
  st = applyDefUpdate(*app, announced().package.URL);
  EXPECT_EQ(st.msg(), "增量升级包的版本 3.6.1 与公布的版本 3.7.0 不一致，已拒绝");
  EXPECT_EQ(snapshot(install), before);
}

}  // namespace
