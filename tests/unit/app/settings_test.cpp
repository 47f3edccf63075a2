/*
 * Checks how settings are decoded from a file, written back, changed by a request body and saved,
 * and how the data directory is found. The file tests push JSON text through loadSettingsFile,
 * which replaces what it cannot use with defaults, while the route tests go through
 * applySettingsPatch, which refuses the whole body when a value has the wrong type. Whole records
 * are compared through settingsToJson, so such a comparison sees just the fields that function
 * writes. The data directory tests change environment variables of the process and rely on
 * EnvGuard to put them back.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <fstream>

#include "app/app.h"
#include "app/settings.h"
#include "base/files.h"
#include "base/strings.h"
#include "support/launcher.h"

namespace {

using testsupport::makeTempDir;

// Writes the text byte for byte to a fresh file, loads it and removes the directory before
// returning; an empty text gives a file of zero bytes. The ofstream is a temporary that is
// destroyed at the end of its statement, which flushes and closes the file before the load reads
// it.
Settings loadFrom(const std::string& text) {
  auto dir = makeTempDir("settings");
  std::string path = (dir / "settings.json").string();
  std::ofstream(path, std::ios::binary) << text;
  Settings s = loadSettingsFile(path);
  fs::remove_all(dir);
  return s;
}

TEST(SettingsFile, DecodesOverDefaultsAndRepairs) {
  struct Case {
    const char* name;
    std::string text;
    long long threads, memory;
    std::string mirror;
  };
  // Numbers out of range come back as the same 12 and 4096 that an absent key gives. A syntax
  // error discards even what was complete before it: threads 5 precedes the cut-off mirror, yet 12
  // is expected. The mirror text in the last row is 17 bytes long, one more than the 16 its field
  // takes.
  const Case cases[] = {
      {"missing file", "", 12, 4096, "official"},
      {"byte-order mark", "\xEF\xBB\xBF{\"threads\": 3, \"mirror\": \"bmclapi\"}", 3, 4096, "bmclapi"},
      {"repairs out-of-range numbers", R"({"threads": 0, "memoryMB": -1})", 12, 4096, "official"},
      {"syntax error keeps defaults", R"({"threads": 5, "mirror": )", 12, 4096, "official"},
      {"wrong type skips only that key", R"({"threads": "many", "memoryMB": 2048})", 12, 2048, "official"},
      {"keys match without regard to case", R"({"Threads": 7, "MEMORYMB": 1024})", 7, 1024, "official"},
      {"a text past its bound", R"({"mirror": "officialofficial!"})", 12, 4096, "official"},
  };
  for (const auto& c : cases) {
    Settings s = loadFrom(c.text);
    EXPECT_EQ(s.Threads, c.threads) << c.name;
    EXPECT_EQ(s.MemoryMB, c.memory) << c.name;
    EXPECT_EQ(s.Mirror, c.mirror) << c.name;
    // A repaired game directory is the one defaultGameDir() derives from the environment, so no
    // fixed text can be expected here.
    EXPECT_FALSE(s.GameDir.empty()) << c.name;
    EXPECT_FALSE(s.AccountURL.empty()) << c.name;
    EXPECT_TRUE(endsWith(s.UpdateURL, "/api/launcher/update")) << c.name;
  }
}

TEST(SettingsFile, WritesTheRecordsKeysInOrderWithEmptyListsAsNull) {
  // The file is read by other versions of the launcher: its keys and their
  // order are the record's, as documented.
  const std::vector<std::string> keys = {
      "gameDir",         "javaPath",     "accountUrl",     "mirror",         "memoryMB", "threads",
      "windowW",         "windowH",      "lastVersion",    "playerName",     "autoJava", "fullscreen",
      "extraJvm",        "servers",      "lastServer",     "brand",          "skin",     "instances",
      "currentInstance", "theme",        "perfProfile",    "softwareRender", "modBetas", "updateUrl",
      "latestVersion",   "latestNotice", "updateCheckedAt"};
  // The comparison below holds only if iteration yields the keys in the order they were inserted;
  // a Json type that sorted its keys would put accountUrl first.
  Json j = settingsToJson(Settings{});
  std::vector<std::string> written;
  for (auto it = j.begin(); it != j.end(); ++it) written.push_back(it.key());
  EXPECT_EQ(written, keys);
  EXPECT_TRUE(j["servers"].is_null());
  EXPECT_TRUE(j["instances"].is_null());
  Settings s;
  s.Servers.push_back({"a", "b"});
  EXPECT_EQ(settingsToJson(s)["servers"], Json::parse(R"([{"name":"a","address":"b"}])"));
}

TEST(SettingsFile, EveryFieldRoundTripsThroughTheFile) {
  // No field at its default, so a field left out of the writing or the
  // reading shows; the text is what other versions of the launcher read.
  Settings s;
  // Each value has to be one the loader accepts as it stands, such as a known mirror and an
  // account within its bound. A repaired value would make the comparison at the end fail.
  s.GameDir = "/games/mc";
  s.JavaPath = "/jdk/bin/java";
  s.AccountURL = "http://accounts.example";
  s.Mirror = "bmclapi";
  s.MemoryMB = 2048;
  s.Threads = 3;
  s.WindowW = 1280;
  s.WindowH = 720;
  s.LastVersion = "1.20.1";
  s.PlayerName = "Alex";
  s.AutoJava = false;
  s.Fullscreen = true;
  s.ExtraJVM = "-Xss2m";
  s.Servers = {{"home", "mc.example:25565"}};
  s.LastServer = "mc.example:25565";
  s.Brand = "Brand";
  s.Skin = "alex.png";
  s.Instances = {{"modded", "m1", "4f1c0a9e2b3d5e67"}};
  s.CurrentInstance = "modded";
  s.Theme = "dark";
  s.PerfProfile = "high";
  s.SoftwareRender = true;
  s.ModBetas = true;
  s.UpdateURL = "http://update.example/api/launcher/update";
  s.LatestVersion = "2.0.0";
  s.LatestNotice = "说明";
  s.UpdateCheckedAt = "2024-01-02 03:04:05";

  auto dir = makeTempDir("settings");
  SettingsStore store;
  // The store starts from this record, so save() writes it without any update having been made.
  store.init((dir / "settings.json").string(), s);
  ASSERT_TRUE(store.save().ok());
  auto text = readFile(store.file());
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, R"({
  "gameDir": "/games/mc",
  "javaPath": "/jdk/bin/java",
  "accountUrl": "http://accounts.example",
  "mirror": "bmclapi",
  "memoryMB": 2048,
  "threads": 3,
  "windowW": 1280,
  "windowH": 720,
  "lastVersion": "1.20.1",
  "playerName": "Alex",
  "autoJava": false,
  "fullscreen": true,
  "extraJvm": "-Xss2m",
  "servers": [
    {
      "name": "home",
      "address": "mc.example:25565"
    }
  ],
  "lastServer": "mc.example:25565",
  "brand": "Brand",
  "skin": "alex.png",
  "instances": [
    {
      "name": "modded",
      "dir": "m1",
      "account": "4f1c0a9e2b3d5e67"
    }
  ],
  "currentInstance": "modded",
  "theme": "dark",
  "perfProfile": "high",
  "softwareRender": true,
  "modBetas": true,
  "updateUrl": "http://update.example/api/launcher/update",
  "latestVersion": "2.0.0",
  "latestNotice": "说明",
  "updateCheckedAt": "2024-01-02 03:04:05"
})");
  // The text above covers the writing and this line the reading. Both sides pass through the same
  // writer, so a field it left out would go unnoticed here and is caught by the text instead.
  EXPECT_EQ(settingsToJson(loadSettingsFile(store.file())), settingsToJson(s));
  fs::remove_all(dir);
}

// Applies the body to a copy, so that the cases can share one base without affecting each other.
// The expectation is not fatal: a refused body is reported with its text, and the caller goes on
// with what the copy holds.
Settings patched(const Settings& before, const std::string& body) {
  Settings s = before;
  EXPECT_TRUE(applySettingsPatch(s, Json::parse(body))) << body;
  return s;
}

TEST(SettingsRoute, AppliesEachKeyByItsRule) {
  Settings base;
  // The flags are on and ExtraJVM is filled so that a key which is reset when absent can be told
  // from one that is left alone.
  base.MemoryMB = 4096;
  base.Fullscreen = true;
  base.SoftwareRender = true;
  base.ModBetas = true;
  base.ExtraJVM = "-Xss2m";
  base.Servers = {{"s", "host"}};
  base.Mirror = "official";

  // A number out of range leaves the former value in place: 511 is one under the minimum, so 4096
  // stays, while 512 itself is taken.
  EXPECT_EQ(patched(base, R"({"memoryMB": 511})").MemoryMB, 4096);
  EXPECT_EQ(patched(base, R"({"memoryMB": 512})").MemoryMB, 512);
  EXPECT_EQ(patched(base, R"({"threads": 0})").Threads, base.Threads);
  // Width and height count as a pair. A width of 1280 without a height is ignored and the default
  // of 854 remains.
  EXPECT_EQ(patched(base, R"({"windowW": 1280})").WindowW, 854);
  Settings both = patched(base, R"({"windowW": 1280, "windowH": 720})");
  EXPECT_EQ(both.WindowW, 1280);
  EXPECT_EQ(both.WindowH, 720);
  // Values are matched with regard to case, although keys are not: BMCLAPI is not taken as a
  // mirror and the former one stays.
  EXPECT_EQ(patched(base, R"({"mirror": "BMCLAPI"})").Mirror, "official");
  EXPECT_EQ(patched(base, R"({"mirror": "bmclapi"})").Mirror, "bmclapi");
  EXPECT_EQ(patched(base, R"({"theme": "blue"})").Theme, "");
  // Both trailing slashes are removed, not just one.
  EXPECT_EQ(patched(base, R"({"accountUrl": "x//"})").AccountURL, "x");
  EXPECT_EQ(patched(base, R"({"perfProfile": "smooth"})").PerfProfile, "smooth");
  EXPECT_EQ(patched(base, R"({"perfProfile": "ultra"})").PerfProfile, "");
  // A patch cannot set lastVersion. The body is still accepted, as patched() checks, but the field
  // stays empty.
  EXPECT_EQ(patched(base, R"({"lastVersion": "1.20", "brand": "x"})").LastVersion, "");

  // An absent key has a different effect by field. The three flags and ExtraJVM are overwritten by
  // every patch, so an empty body clears them, while the server list and the memory size keep
  // their former values. A sender that wants a flag to stay on has to repeat it each time.
  Settings empty = patched(base, "{}");
  EXPECT_FALSE(empty.Fullscreen);
  EXPECT_FALSE(empty.SoftwareRender);
  EXPECT_FALSE(empty.ModBetas);
  EXPECT_TRUE(patched(Settings{}, R"({"modBetas": true})").ModBetas);
  EXPECT_EQ(empty.ExtraJVM, "");
  EXPECT_EQ(empty.Servers.size(), 1u);
  EXPECT_EQ(empty.MemoryMB, 4096);

  // An empty array clears the list, whereas null counts as an absent key and keeps the one server.
  EXPECT_TRUE(patched(base, R"({"servers": []})").Servers.empty());
  EXPECT_EQ(patched(base, R"({"servers": null})").Servers.size(), 1u);
}

TEST(SettingsRoute, RefusesBodiesThatDoNotDecode) {
  // All of these are valid JSON, so parse() does not throw and the refusal comes from
  // applySettingsPatch. They cover bodies that are not objects, wrong types for a known key or
  // inside a list, a fraction where a whole number is needed, and texts with a NUL, which would
  // end early wherever they were handed on as C strings.
  for (const char* body : {R"([1,2])", R"("text")", R"({"memoryMB": "lots"})", R"({"servers": [1]})",
                           R"({"fullscreen": "yes"})", R"({"memoryMB": 1024.5})", R"({"gameDir": "/tmp/a\u0000b"})",
                           R"({"javaPath": "java\u0000"})", R"({"servers": [{"name": "a\u0000", "address": "b"}]})"}) {
    Settings s;
    EXPECT_FALSE(applySettingsPatch(s, Json::parse(body))) << body;
  }
}

TEST(SettingsRoute, RefusesTextsLongerThanTheirFieldHolds) {
  // max counts bytes, not characters, and label is the field's name as the message shows it.
  struct Case {
    const char* key;
    size_t max;
    const char* label;
  };
  const Case cases[] = {
      {"gameDir", 4096, "游戏目录"},
      {"javaPath", 4096, "Java 路径"},
      {"accountUrl", 2048, "账户服务器地址"},
      {"extraJvm", 8192, "JVM 附加参数"},
      {"lastServer", 1020, "上次进入的服务器地址"},
      {"mirror", 16, "下载源"},
      {"theme", 16, "界面主题"},
      {"perfProfile", 16, "启动性能档位"},
  };
  for (const auto& c : cases) {
    // Exactly max bytes must pass and one more must fail. This check looks at length and not at
    // meaning, so a run of the letter a passes even for mirror, where just certain names are
    // taken.
    EXPECT_TRUE(settingsPatchFits(Json{{c.key, std::string(c.max, 'a')}}).ok()) << c.key;
    // Keys are matched without regard to case, by the bound as by the change.
    std::string shouted = c.key;
    // toupper is defined only for values an unsigned char can hold and EOF, hence the cast before
    // the call.
    for (char& ch : shouted) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    Json over{{shouted, std::string(c.max + 1, 'a')}};
    Status st = settingsPatchFits(over);
    ASSERT_FALSE(st.ok()) << c.key;
    EXPECT_EQ(st.error().kind, ErrorKind::BadRequest);
    EXPECT_EQ(st.msg(), strf("%s不能超过 %zu 字节", c.label, c.max));
    Settings s;
    // applySettingsPatch enforces the bound by itself, so a caller that did not ask
    // settingsPatchFits first is refused as well, and a refused body leaves the record as it was.
    EXPECT_FALSE(applySettingsPatch(s, over)) << c.key;
    EXPECT_EQ(settingsToJson(s), settingsToJson(Settings{})) << c.key;
  }
  // One read from the file is repaired like any other bad value.
  EXPECT_EQ(loadFrom(R"({"gameDir": ")" + std::string(5000, 'g') + R"("})").GameDir, defaultGameDir());
}

TEST(SettingsRoute, ServerListsAreBoundedInCountAndLength) {
  // The list ends up with 153 entries, of which the 150 made by the loop are acceptable. Entries
  // that break a limit are dropped without refusing the patch. Two of them stand at the front, so
  // a result that starts with a0 and still has kMaxServers entries shows that they do not use up
  // places.
  Json list = Json::array();
  for (int i = 0; i < 150; i++) list.push_back(Json{{"name", strf("s%d", i)}, {"address", strf("a%d", i)}});
  list.push_back(Json{{"name", std::string(65, 'n')}, {"address", "x"}});
  list.insert(list.begin(), Json{{"name", "n"}, {"address", std::string(256, 'a')}});
  // In UTF-8 the byte 0xe4 opens a sequence of three. With no continuation bytes after it, 192 of
  // them do not pass for 64 characters, and the entry is dropped.
  list.insert(list.begin(), Json{{"name", std::string(64 * 3, '\xe4')}, {"address", "fits"}});
  Settings s;
  ASSERT_TRUE(applySettingsPatch(s, Json{{"servers", list}}));
  ASSERT_EQ(s.Servers.size(), kMaxServers);
  EXPECT_EQ(s.Servers.front().address, "a0");
  for (const auto& v : s.Servers) EXPECT_TRUE(serverProblem(v).empty()) << v.name;
  // serverProblem returns the message to show, or an empty text when the entry is acceptable. Its
  // limits are in characters, unlike the byte limits of the text fields above.
  EXPECT_EQ(serverProblem(Server{std::string(65, 'n'), "x"}), "服务器名称不能超过 64 个字符");
  EXPECT_EQ(serverProblem(Server{"n", std::string(256, 'a')}), "服务器地址不能超过 255 个字符");
  EXPECT_EQ(serverProblem(Server{"服务器服务器", "play.example:25565"}), "");
}

TEST(SettingsFile, AnInstanceKeepsTheAccountItNamesWhenItFits) {
  // A bad account costs an instance just that field: 65 characters or a number leave it empty, and
  // all four instances still load.
  Json file{{"instances",
             Json::array({Json{{"name", "a"}, {"dir", "a"}, {"account", "4f1c0a9e2b3d5e67"}},
                          Json{{"name", "b"}, {"dir", "b"}, {"account", std::string(65, 'f')}},
                          Json{{"name", "c"}, {"dir", "c"}, {"account", 5}}, Json{{"name", "d"}, {"dir", "d"}}})}};
  Settings s = loadFrom(file.dump());
  ASSERT_EQ(s.Instances.size(), 4u);
  std::vector<std::string> kept;
  for (const auto& i : s.Instances) kept.push_back(i.account);
  EXPECT_EQ(kept, (std::vector<std::string>{"4f1c0a9e2b3d5e67", "", "", ""}));
  // Written only where one is named.
  Json out = settingsToJson(s)["instances"];
  EXPECT_EQ(out[0]["account"], "4f1c0a9e2b3d5e67");
  EXPECT_FALSE(out[1].contains("account"));
}

TEST(InstanceDir, FollowsTheCurrentInstance) {
  Settings s;
  s.GameDir = "/g";
  // The second instance has an empty dir, so its folder is taken from its name.
  s.Instances = {{"a", "b", ""}, {"c", "", ""}};
  struct Case {
    std::string current, want;
  };
  // An empty current instance and 默认 both mean the game directory itself. A name that is not in
  // the list is not refused but used as the folder name, as the last row shows.
  for (const auto& c : std::vector<Case>{{"", "/g"},
                                         {"默认", "/g"},
                                         {"a", "/g/instances/b"},
                                         {"c", "/g/instances/c"},
                                         {"unknown", "/g/instances/unknown"}}) {
    s.CurrentInstance = c.current;
    EXPECT_EQ(instanceDirOf(s), c.want) << c.current;
  }
}

// Records the named variables when constructed and restores them when destroyed, so the
// environment is put back even if a fatal assertion returns early. A variable that was unset is
// unset again instead of being left as empty text. The two vectors run in parallel by index. It
// takes no lock, so no other thread may use the environment meanwhile.
class EnvGuard {
 public:
  explicit EnvGuard(std::vector<std::string> names) : names_(std::move(names)) {
    for (const auto& n : names_) {
      // A later setenv may invalidate the pointer getenv returns, so the text is copied at once.
      const char* v = getenv(n.c_str());
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
    }
  }
  ~EnvGuard() {
    for (size_t i = 0; i < names_.size(); i++) {
      if (saved_[i])
        setenv(names_[i].c_str(), saved_[i]->c_str(), 1);
      else
        unsetenv(names_[i].c_str());
    }
  }

 private:
  std::vector<std::string> names_;
  std::vector<std::optional<std::string>> saved_;
};

TEST(DataDir, ResolvesTheBaseInOrder) {
  EnvGuard guard({"APPDATA", "USERPROFILE", "XDG_DATA_HOME", "HOME"});
  struct Case {
    const char *appdata, *userprofile, *xdg, *home, *want;
  };
  // An empty variable counts as unset. Each row empties one more, so the next source in the order
  // has to answer. HOME is the one that gets .local/share added before the directory name.
  const Case cases[] = {
      {"/a", "/u", "/x", "/h", "/a/刷TOVRA"},
      {"", "/u", "/x", "/h", "/u/刷TOVRA"},
      {"", "", "/x", "/h", "/x/刷TOVRA"},
      {"", "", "", "/h", "/h/.local/share/刷TOVRA"},
  };
  for (const auto& c : cases) {
    setenv("APPDATA", c.appdata, 1);
    setenv("USERPROFILE", c.userprofile, 1);
    setenv("XDG_DATA_HOME", c.xdg, 1);
    setenv("HOME", c.home, 1);
    EXPECT_EQ(defaultDataDir(), c.want);
    EXPECT_EQ(defaultGameDir(), std::string(c.want) + "/minecraft");
  }
  // The last row left USERPROFILE and XDG_DATA_HOME empty, so just APPDATA and HOME contribute to
  // the list expected below.
  setenv("APPDATA", "/a", 1);
  setenv("HOME", "/h", 1);
  EXPECT_EQ(legacyDataDirs(), (std::vector<std::string>{"/a/TOVRA", "/a/.tovra", "/h/.tovra"}));
}

TEST(DataDir, MovesALegacyDirectoryOnce) {
  EnvGuard guard({"APPDATA", "USERPROFILE", "HOME"});
  auto base = makeTempDir("datadir");
  // APPDATA comes first in the order, so the new directory resolves inside the temporary one. HOME
  // has to be redirected too, because legacyDataDirs looks there as well and the user's own data
  // must not be moved.
  setenv("APPDATA", base.c_str(), 1);
  setenv("HOME", (base / "home").c_str(), 1);
  fs::create_directories(base / ".tovra");
  std::ofstream(base / ".tovra" / "settings.json") << "{}";

  testing::internal::CaptureStdout();
  EXPECT_EQ(resolveDataDir(), (base / "刷TOVRA").string());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("[升级] 数据目录已迁移到中文目录："), std::string::npos);
  EXPECT_TRUE(fs::exists(base / "刷TOVRA" / "settings.json"));
  EXPECT_FALSE(fs::exists(base / ".tovra"));

  // Once the new directory exists, an old one that turns up later stays where it is and nothing is
  // printed.
  fs::create_directories(base / "TOVRA");
  testing::internal::CaptureStdout();
  EXPECT_EQ(resolveDataDir(), (base / "刷TOVRA").string());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(fs::exists(base / "TOVRA"));
  fs::remove_all(base);
}

TEST(SettingsStore, AChangeWhoseSaveFailsIsNotKept) {
  auto dir = makeTempDir("store");
  std::string file = (dir / "settings.json").string();
  SettingsStore store;
  store.init(file, Settings{});
  fs::create_directories(dir / "settings.json" / "in-the-way");  // the save cannot replace a folder
  Status saved;
  // update() returns the record in force after the call and reports the save through the status
  // pointer, which may be left out. Neither the returned record nor get() may show the two
  // changes, or memory and file would disagree.
  Settings after = store.update(
      [](Settings& s) {
        s.Threads = 9;
        s.GameDir = "/elsewhere";
      },
      &saved);
  EXPECT_FALSE(saved.ok());
  EXPECT_EQ(settingsToJson(after), settingsToJson(Settings{}));
  EXPECT_EQ(settingsToJson(store.get()), settingsToJson(Settings{}));

  // With the folder gone the same store saves again, so a failed save must leave nothing behind
  // that blocks the next.
  fs::remove_all(dir / "settings.json");
  after = store.update([](Settings& s) { s.Threads = 9; }, &saved);
  EXPECT_TRUE(saved.ok());
  EXPECT_EQ(store.get().Threads, 9);
  EXPECT_EQ(loadSettingsFile(file).Threads, 9);
  fs::remove_all(dir);
}

TEST(SettingsStore, SavesEachChangeAtomicallyAsIndentedJson) {
  auto dir = makeTempDir("store");
  App app(dir.string());
  app.loadSettings();
  app.settings.update([](Settings& s) { s.Threads = 9; });
  auto text = readFile(app.settingsFile());
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find("\n  \"threads\": 9"), std::string::npos);
  EXPECT_EQ(loadSettingsFile(app.settingsFile()).Threads, 9);
  // A save that goes through a temporary file has to have moved it into place by the time update()
  // returns.
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos);
  fs::remove_all(dir);
}

}  // namespace
