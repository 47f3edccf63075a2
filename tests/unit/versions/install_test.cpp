// Installation against fakeworld: files and digests, skip of what is
// present, failures queued once, cancellation, outside paths refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/task.h"
#include "base/digest.h"
#include "base/strings.h"
#include "fakeworld/realistic_versions.h"
#include "versions/install.h"
#include "versions/installed.h"
#include "versions/manifest.h"
#include "world_fixture.h"

namespace {

namespace fs = std::filesystem;

// Each install helper looks its version up again through a forced list load, so a version added to
// the fakeworld during a test is found at once.
class Install : public VersionsWorld {
 protected:
  // A failed load or an unknown id is recorded without stopping the test. The caller then gets an
  // empty entry, so the install that follows normally fails too.
  VersionEntry entry(const std::string& id) {
    auto m = loadManifest(*app, true);
    EXPECT_TRUE(m.ok()) << m.msg();
    const VersionEntry* e = m.ok() ? findVersion(*m, id) : nullptr;
    EXPECT_NE(e, nullptr) << id;
    return e ? *e : VersionEntry{};
  }
  Status install(const std::string& id, Task& task) { return installVersion(*app, task, entry(id)); }
  Status install(const std::string& id) {
    Task t("install", "安装 " + id);
    return install(id, t);
  }
  // Popping drains the queue, so a second call sees only what was added since. A null result
  // counts as no errors.
  std::vector<std::string> errors() {
    auto e = popErrors();
    return e ? *e : std::vector<std::string>{};
  }
  // A missing file reads as empty text, whose digest differs from the one expected, so this also
  // fails when nothing was written.
  bool fileHas(const std::string& path, const std::string& sha1) { return sha1Hex(slurp(path)) == sha1; }
};

// fakeworld's generated list: 23w40a (modern), 1.20.1, 1.19.4 (modern), 1.16.5, 1.12.2 (legacy natives, virtual).
fakeworld::GameOptions options(int releases, int libraries = 4, int assets = 12) {
  fakeworld::GameOptions o;
  o.releases = releases;
  // Without snapshots the list starts at 1.20.1, so options(1) gives just that version.
  o.snapshots = 0;
  o.libraries = libraries;
  o.assets = assets;
  return o;
}

fakeworld::Fault failing(int status) {
  fakeworld::Fault f;
  // The status is repeated so that a retry meets the same failure as the first attempt.
  f.statuses = std::vector<int>(10, status);
  return f;
}

fakeworld::Fault delayed(int ms) {
  fakeworld::Fault f;
  f.delayMs = ms;
  return f;
}

// Four releases are needed to reach 1.12.2, the oldest of the list and the one with legacy natives
// and the virtual tree.
const fakeworld::GameOptions kSmall = options(4);

TEST_F(Install, LegacyVersionLandsWithDigestsNativesAndLegacyTree) {
  auto& g = game(kSmall);
  // The served descriptor is the reference: the checks below compare the disk with its paths and
  // digests.
  Json d = g.descriptor("1.12.2");
  Task task("install", "安装 1.12.2");
  Status st = install("1.12.2", task);
  ASSERT_TRUE(st.ok()) << st.msg();
  EXPECT_TRUE(errors().empty());

  EXPECT_TRUE(fileHas(gamePath("versions/1.12.2/1.12.2.jar"), d["downloads"]["client"]["sha1"]));
  for (const auto& lib : d["libraries"]) {
    std::string name = lib["name"];
    // The fakeworld marks its macOS libraries by name only. The test expects a host that is not
    // macOS, where such a jar must not be fetched.
    bool osxOnly = name.find("osx") != std::string::npos;
    // A library may carry only natives and then has no plain artifact to check.
    if (lib["downloads"].contains("artifact")) {
      const auto& a = lib["downloads"]["artifact"];
      std::string path = gamePath("libraries/" + a["path"].get<std::string>());
      if (osxOnly)
        EXPECT_FALSE(fs::exists(path)) << name;
      else
        EXPECT_TRUE(fileHas(path, a["sha1"])) << name;
    }
    // The host's OS name picks the classifier key, and that key picks the file. The macOS
    // classifier of the same library must stay away.
    if (lib.contains("natives")) {
      const auto& cls = lib["downloads"]["classifiers"];
      std::string mine = lib["natives"][hostProfile().osName];
      EXPECT_TRUE(fileHas(gamePath("libraries/" + cls[mine]["path"].get<std::string>()), cls[mine]["sha1"]));
      EXPECT_FALSE(fs::exists(gamePath("libraries/" + cls["natives-osx"]["path"].get<std::string>())));
    }
  }
  auto index = parseAssetIndex(slurp(gamePath("assets/indexes/legacy.json")));
  ASSERT_TRUE(index.ok());
  ASSERT_EQ(index->objects.size(), 12u);
  // An object lies under the first two digits of its hash: ab12... goes to
  // assets/objects/ab/ab12... The virtual tree holds the same bytes again under the readable name.
  for (const auto& o : index->objects) {
    std::string obj = gamePath("assets/objects/" + o.hash.substr(0, 2) + "/" + o.hash);
    EXPECT_TRUE(fileHas(obj, o.hash));
    EXPECT_EQ(slurp(gamePath("assets/virtual/legacy/" + o.name)), slurp(obj)) << o.name;
  }
  // The counters must meet at the end, or a finished task would show as incomplete.
  Json snap = task.snapshot();
  EXPECT_EQ(snap["progress"]["done"], snap["progress"]["total"]) << snap.dump();

  // The installed descriptor keeps what the launch needs.
  auto installed = readVersionJSON(*app, "1.12.2");
  ASSERT_TRUE(installed.ok());
  EXPECT_TRUE(clientLogging(*installed).present());
  EXPECT_FALSE(installed->MinecraftArguments.empty());
  EXPECT_EQ(app->settings.get().LastVersion, "1.12.2");
  EXPECT_TRUE(versionMissingFiles(*app, *installed).empty());
}

TEST_F(Install, SecondInstallFetchesNothingAndCopiesNothing) {
  game(kSmall);
  ASSERT_TRUE(install("1.12.2").ok());
  // The copy is overwritten with bytes that no longer match its object. If the second install
  // copied again, or compared content, "kept" would be lost.
  std::string legacyFile = gamePath("assets/virtual/legacy/minecraft/lang/zh_cn.json");
  put(legacyFile, "kept");
  // Cleared after the first install, so that the log holds the second one's requests alone.
  world.clearLog();
  Task again("install", "安装 1.12.2");
  ASSERT_TRUE(install("1.12.2", again).ok());
  // Metadata may be asked for again, and entry() itself forces one load of the list. A request for
  // a jar, library or asset object fails here.
  for (const auto& r : world.requests())
    EXPECT_TRUE(r.path.find("/v1/packages/") == 0 || r.path == "/mc/game/version_manifest_v2.json") << r.path;
  // Zero means that present files are not even queued, which is stricter than done being equal to
  // total.
  EXPECT_EQ(again.snapshot()["progress"]["total"], 0);
  EXPECT_EQ(slurp(legacyFile), "kept");
}

TEST_F(Install, FailingLibraryIsQueuedOnceAndTheJobStillSucceeds) {
  auto& g = game(kSmall);
  std::string path = g.descriptor("1.20.1")["libraries"][0]["downloads"]["artifact"]["path"];
  // Faults are keyed by server path, which is the library path with a leading slash.
  world.addFault("/" + path, failing(404));
  // One missing library does not fail the job. It is reported through the error queue instead.
  ASSERT_TRUE(install("1.20.1").ok());
  auto errs = errors();
  ASSERT_EQ(errs.size(), 1u);
  // rfind from position 0 yields 0 only when the text starts with the prefix. The cause after it
  // is left open.
  EXPECT_EQ(errs[0].rfind("依赖库 " + fs::path(path).filename().string() + " 失败：", 0), 0u) << errs[0];
  EXPECT_FALSE(fs::exists(gamePath("libraries/" + path)));
  // The first errors() call emptied the queue, so a message reported late or twice would show up
  // here.
  EXPECT_EQ(errors().size(), 0u);
}

TEST_F(Install, AssetWithWrongBytesIsDeletedAndCounted) {
  auto& g = game(kSmall);
  // The descriptor holds an absolute URL while fileBytes takes a server path, so the length of the
  // base URL is cut from the front.
  auto index = parseAssetIndex(
      g.fileBytes(g.descriptor("1.20.1")["assetIndex"]["url"].get<std::string>().substr(world.baseURL().size())));
  ASSERT_TRUE(index.ok());
  std::string hash = index->objects.at(3).hash;
  fakeworld::Fault wrong;
  // The download itself succeeds but its content does not match the hash. The file must not stay,
  // as its name promises other bytes.
  wrong.wrongBytes = true;
  world.addFault("/" + hash.substr(0, 2) + "/" + hash, wrong);
  ASSERT_TRUE(install("1.20.1").ok());
  auto errs = errors();
  ASSERT_EQ(errs.size(), 1u);
  // The message names an asset by the first eight digits of its hash, not by its name in the
  // index.
  EXPECT_EQ(errs[0].rfind("资源 " + hash.substr(0, 8) + " 失败：", 0), 0u) << errs[0];
  EXPECT_FALSE(fs::exists(gamePath("assets/objects/" + hash.substr(0, 2) + "/" + hash)));
}

TEST_F(Install, CancelDuringAssetsEndsWithTaskCancelled) {
  // Sixty assets against two libraries make the asset stage long enough to be cancelled midway.
  game(options(1, 2, 60));
  world.addFault("/assets/*", delayed(30));
  for (int k = 0; k < 256; k++) world.addFault(strf("/%02x/*", k), delayed(30));
  Task task("install", "安装 1.20.1");
  // Looked up before the thread starts, so the job runs nothing but the install.
  VersionEntry e = entry("1.20.1");
  // Written by the job thread and read only after join, so it needs no lock.
  Status result;
  std::thread job([&] { result = installVersion(*app, task, e); });
  // Polls every 5 ms for about ten seconds at least. If the stage never shows, the test still
  // cancels and joins instead of hanging.
  for (int i = 0; i < 2000 && task.snapshot()["stage"] != "下载游戏资源"; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  task.Cancel();
  job.join();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.msg(), "任务已取消");
  size_t fetched = 0;
  // One slash, two digits, one slash and 40 digits make 44 characters, which tells asset objects
  // from other requests.
  for (const auto& r : world.requests()) fetched += r.path.size() == 44 ? 1 : 0;  // "/hh/<40 hex>"
  // At least one of the 60 assets must never have been asked for, or the cancel came to nothing.
  EXPECT_LT(fetched, 60u);
}

TEST_F(Install, PathsFromTheServerStayInsideTheGameTree) {
  auto& g = game(options(0));
  Json evilLib = g.addLibrary("com.evil:lib:1");
  // Two steps up from game/libraries is the test folder itself, so a naive join would write
  // escaped.jar beside the game folder.
  evilLib["downloads"]["artifact"]["path"] = "../../escaped.jar";
  // One name climbs out of the tree, one is ordinary, and one has a hash too short to give the
  // two-digit folder. The ordinary one must still arrive.
  Json objects{{"../../../escaped.txt", g.addAsset("x")},
               {"ok/name.txt", g.addAsset("y")},
               {"short-hash.txt", {{"hash", "a"}, {"size", 1}}}};
  Json d{{"id", "evil"},
         {"type", "release"},
         {"libraries", Json::array({evilLib})},
         {"assetIndex", g.addAssetIndex("evilidx", Json{{"virtual", true}, {"objects", objects}})},
         {"javaVersion", {{"component", "jre-legacy"}, {"majorVersion", 8}}}};
  g.addVersion(d, fakeworld::Game::makeJar({{"a", "b"}}));
  // Refused paths count as failures of single files, so the version as a whole still installs.
  ASSERT_TRUE(install("evil").ok());
  EXPECT_FALSE(fs::exists(dir / "escaped.jar"));
  EXPECT_FALSE(fs::exists(dir / "game" / "escaped.jar"));
  EXPECT_FALSE(fs::exists(dir / "escaped.txt"));
  EXPECT_TRUE(fs::exists(gamePath("assets/virtual/legacy/ok/name.txt")));
  auto errs = errors();
  EXPECT_EQ(errs.size(), 3u) << ::testing::PrintToString(errs);  // library, escaping name, short hash

  // Here the id inside the descriptor is hostile while the list entry says "plain". As the id
  // names the version's folder, the whole install must fail, not just one file.
  Json badId = d;
  badId["id"] = "../outside";
  Json listed = g.addVersion(badId);
  // The entry is built by hand, because the two ids have to differ.
  VersionEntry e{"plain", "release", listed["url"], "", "", ""};
  Task t("install", "x");
  Status st = installVersion(*app, t, e);
  ASSERT_FALSE(st.ok());
  EXPECT_FALSE(fs::exists(gamePath("outside")));
  EXPECT_FALSE(fs::exists(gamePath("versions/../outside")));
}

TEST_F(Install, RealDescriptorsInstallAndAreComplete) {
  std::string fixtures = std::string(TOVRA_SOURCE_DIR) + "/tests/data";
  auto& g = game(options(0));
  auto ids = fakeworld::addFixtureVersions(g, fixtures);
  // Stops early if the fixtures were not found, as the cases below would then fail for the wrong
  // reason.
  ASSERT_FALSE(ids.empty());
  struct Case {
    const char* id;
    const char* legacyName;  // a name of the old-style tree, or empty
  } cases[] = {{"1.7.10", ""},
               {"1.6.4", "sound/ambient/cave/cave1.ogg"},
               {"1.5.2", "newsound/ambient/cave/cave1.ogg"},
               {"1.20.1", ""}};
  // All cases share one game folder, so a later version may find files of an earlier one. The
  // queue is drained each round, which ties an error to its version.
  for (const auto& c : cases) {
    ASSERT_TRUE(install(c.id).ok()) << c.id;
    EXPECT_TRUE(errors().empty()) << c.id;
    auto d = readVersionJSON(*app, c.id);
    ASSERT_TRUE(d.ok()) << d.msg();
    // Compared with an empty list rather than tested by empty(), so that a failure prints the
    // missing names.
    EXPECT_EQ(versionMissingFiles(*app, *d), std::vector<std::string>{}) << c.id;
    // The first character is the terminator when no name is given, which skips the check.
    if (*c.legacyName) {
      EXPECT_TRUE(fs::exists(gamePath(std::string("assets/virtual/legacy/") + c.legacyName))) << c.id;
    }
  }
}

}  // namespace

namespace {

// The index is read leniently, as the game's own files vary: each row is an
// index text and the objects (name:hash:size) and flags read from it.
TEST(AssetIndexReading, LenientTable) {
  // The flags default to false, so a row states only those it expects to be set.
  struct Row {
    const char* text;
    std::vector<std::string> objects;
    bool isVirtual = false, mapToResources = false;
  };
  // Repeated flags follow the last value as well: true and then 1 reads as false, since 1 is not a
  // boolean. A name whose last value is null is dropped, even if an earlier one was good.
  const Row rows[] = {
      {R"({"objects":{"a":{"hash":"h1","size":5},"b":{"hash":"h2","size":1.9}},"virtual":true})",
       {"a:h1:5", "b:h2:1"},
       true},
      {R"({"map_to_resources":true,"objects":{}})", {}, false, true},
      // A name given twice keeps its first place and its last value.
      {R"({"objects":{"a":{"hash":"h1","size":1},"b":{"hash":"h2"},"a":{"hash":"h3","size":3}}})",
       {"a:h3:3", "b:h2:0"}},
      {R"({"objects":{"a":{"hash":"h1"},"a":null}})", {}},
      {R"({"objects":{"a":null,"b":{"hash":"x"},"a":{"hash":"h"}}})", {"a:h:0", "b:x:0"}},
      // Fields of another type read as empty; entries that are not objects are left out.
      {R"({"objects":{"a":5,"b":{"hash":7,"size":"x","more":{"hash":"no","size":9}},"c":{"hash":"h"}},"map_to_resources":"yes"})",
       {"b::0", "c:h:0"}},
      {R"({"objects":[1,2],"virtual":false})", {}},
      // Fractions are cut; sizes beyond the integer range are held at its ends.
      {R"({"objects":{"a":{"hash":"h","size":1e300},"b":{"hash":"g","size":-2.7}}})",
       {"a:h:9223372036854775807", "b:g:-2"}},
      {R"({"objects":{"a":{"hash":"x"}},"objects":{"b":{"hash":"y"}}})", {"b:y:0"}},
      {R"({"objects":{"a":{"hash":"x"}},"objects":7})", {}},
      // Only the top level's flags count.
      {R"({"objects":{"virtual":{"hash":"h","virtual":true}}})", {"virtual:h:0"}},
      {R"({"virtual":true,"virtual":1,"extra":[{"virtual":true}]})", {}},
  };
  // Objects are compared as text in order, so a changed position fails as a changed value does. A
  // size of 1.9 must come out as "b:h2:1".
  for (const Row& row : rows) {
    auto idx = parseAssetIndex(row.text);
    ASSERT_TRUE(idx.ok()) << row.text << ": " << idx.msg();
    std::vector<std::string> got;
    for (const auto& o : idx->objects) got.push_back(o.name + ":" + o.hash + ":" + std::to_string(o.size));
    EXPECT_EQ(got, row.objects) << row.text;
    EXPECT_EQ(idx->Virtual, row.isVirtual) << row.text;
    EXPECT_EQ(idx->MapToResources, row.mapToResources) << row.text;
  }
  // Leniency ends at the top level: another type, empty text, a cut-off document or trailing text
  // is an error, and it must carry a message.
  for (const char* bad : {"[]", "5", "", R"({"objects":)", R"({"objects":{}} x)"}) {
    auto idx = parseAssetIndex(bad);
    ASSERT_FALSE(idx.ok()) << bad;
    EXPECT_FALSE(idx.msg().empty()) << bad;
  }
}

}  // namespace
