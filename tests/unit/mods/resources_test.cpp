/*
 * Checks how resource files in a game folder are parsed by name, listed, switched on and off,
 * deleted and stored from uploads. The parser is tested alone from a table; the rest goes through
 * an App whose GameDir setting points into a temporary tree, so settings.init has to run before a
 * folder can be resolved. Results are judged by listing the folder again or asking the file
 * system, besides the returned status.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "base/files.h"
#include "mods/resources.h"
#include "support/launcher.h"

namespace {

namespace fs = std::filesystem;

// The ".disabled" marker comes off first, so "x.jar.disabled" still has the extension ".jar". The
// title loses its extension only on an exact match with the wanted one: "Shader.ZIP" stays whole
// although its ext is reported as ".zip". The marker is matched by case too, so "x.DISABLED"
// counts as enabled.
TEST(ResourceName, TitleExtAndDisabledMarker) {
  struct Case {
    std::string name, want, title, ext;
    bool disabled;
  } cases[] = {
      {"sodium-fabric-0.5.8.jar", ".jar", "sodium-fabric-0.5.8", ".jar", false},
      {"sodium-fabric-0.5.8.jar.disabled", ".jar", "sodium-fabric-0.5.8", ".jar", true},
      {"Shader.ZIP", ".zip", "Shader.ZIP", ".zip", false},
      {"readme.txt", ".jar", "readme.txt", ".txt", false},
      {"noext", ".jar", "noext", "", false},
      {"dir.v2/noext", ".jar", "dir.v2/noext", "", false},
      {"pack.jar", ".zip", "pack.jar", ".jar", false},
      {"x.DISABLED", ".jar", "x.DISABLED", ".DISABLED", false},
      {".disabled", ".jar", "", "", true},
  };
  for (const auto& c : cases) {
    ResourceName r = parseResourceName(c.name, c.want);
    EXPECT_EQ(r.title, c.title) << c.name;
    EXPECT_EQ(r.ext, c.ext) << c.name;
    EXPECT_EQ(r.disabled, c.disabled) << c.name;
  }
}

TEST(ResourceFiles, ListsFilesOfTheKindSortedByTitle) {
  auto root = testsupport::makeTempDir("res");
  App app((root / "data").string());
  Settings s;
  s.GameDir = (root / "game").string();
  app.settings.init((root / "data" / "settings.json").string(), s);

  // The game folder does not exist yet: a missing folder lists as empty and is no error.
  EXPECT_TRUE(listResourceFiles(app, "resourcepacks").empty());
  EXPECT_EQ(resourceListJson({}), Json::array());
  EXPECT_EQ(resourceDir(app, "unknown"), (root / "game" / "mods").string());
  EXPECT_EQ(resourceDir(app, "shaderpacks"), (root / "game" / "shaderpacks").string());

  // A directory with a matching name must not be listed, hence two entries below and not three.
  fs::create_directories(root / "game" / "mods" / "folder.jar");
  // The temporary stream closes at the end of the statement, so the five bytes are on disk before
  // the listing reads the size.
  std::ofstream(root / "game" / "mods" / "b.jar") << "12345";
  std::ofstream(root / "game" / "mods" / "A.jar.disabled") << "1";
  auto list = listResourceFiles(app, "mods");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Title, "A");
  EXPECT_FALSE(list[0].Enabled);
  EXPECT_EQ(list[1].Name, "b.jar");
  EXPECT_EQ(list[1].Size, 5);
  EXPECT_EQ(list[1].MTime.size(), 16u);  // YYYY-MM-DD HH:MM
  EXPECT_EQ(list[1].Kind, "mods");
  // An unknown kind lists the mods folder but expects ".zip".
  auto odd = listResourceFiles(app, "weird");
  ASSERT_EQ(odd.size(), 2u);
  EXPECT_EQ(odd[1].Title, "b.jar");
  EXPECT_EQ(odd[1].Kind, "weird");
  Json j = resourceFileJson(list[1]);
  EXPECT_EQ(j["ext"], ".jar");
  EXPECT_EQ(j["enabled"], true);
  fs::remove_all(root);
}

class ResourceOps : public ::testing::Test {
 protected:
  // App is built here and held by pointer because its data path depends on the temporary root.
  void SetUp() override {
    root = testsupport::makeTempDir("resops");
    app = std::make_unique<App>((root / "data").string());
    Settings s;
    s.GameDir = (root / "game").string();
    app->settings.init((root / "data" / "settings.json").string(), s);
    mods = root / "game" / "mods";
    fs::create_directories(mods);
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root, mods;
  std::unique_ptr<App> app;
};

TEST_F(ResourceOps, ToggleRenamesWithTheMarkerAndIsIdempotent) {
  std::ofstream(mods / "x.jar") << "x";
  struct Step {
    std::string name;
    bool enabled;
    std::string after;  // the one file left in the folder
  } steps[] = {
      {"x.jar", false, "x.jar.disabled"},
      {"x.jar.disabled", false, "x.jar.disabled"},
      {"x.jar.disabled", true, "x.jar"},
      {"x.jar", true, "x.jar"},
  };
  // Each step starts from the file the step before left. Repeating a state succeeds and changes
  // nothing, so "x.jar.disabled" never gains a second marker.
  for (const auto& s : steps) {
    ASSERT_TRUE(toggleResource(*app, "mods", s.name, s.enabled).ok()) << s.name;
    auto list = listResourceFiles(*app, "mods");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Name, s.after) << s.name << " " << s.enabled;
  }
  // Names from the request never leave the folder.
  std::ofstream(root / "game" / "settings.json") << "{}";
  // Paths with either kind of slash, absolute paths and the empty name get the same error as a
  // file that is simply absent.
  for (std::string name : {"../settings.json", "..\\..\\settings.json", "/etc/passwd", "missing.jar", ""}) {
    auto st = toggleResource(*app, "mods", name, false);
    ASSERT_FALSE(st.ok()) << name;
    EXPECT_EQ(st.msg(), std::string("file does not exist")) << name;
  }
  EXPECT_TRUE(fs::exists(root / "game" / "settings.json"));
  // The explicit length keeps the zero byte in the name; a plain literal would end at "a".
  EXPECT_EQ(toggleResource(*app, "mods", std::string("a\0b", 3), true).msg(), "invalid argument");
}

TEST_F(ResourceOps, DeleteAndUploadStayInsideTheFolder) {
  std::ofstream(root / "game" / "keep.jar") << "k";
  std::ofstream(mods / "a.jar") << "a";
  EXPECT_TRUE(deleteResource(*app, "mods", "a.jar").ok());
  EXPECT_FALSE(fs::exists(mods / "a.jar"));
  EXPECT_FALSE(deleteResource(*app, "mods", "a.jar").ok());  // already gone
  EXPECT_FALSE(deleteResource(*app, "mods", "../keep.jar").ok());
  EXPECT_FALSE(deleteResource(*app, "mods", "").ok());  // the folder itself
  EXPECT_TRUE(fs::exists(root / "game" / "keep.jar"));
  EXPECT_TRUE(fs::exists(mods));

  struct Up {
    std::string sent, stored;  // stored empty: refused
  } ups[] = {
      {"C:\\tmp\\pack.zip", "pack.zip"},
      {"/home/u/Shader.zip", "Shader.zip"},
      {"..", ""},
      {".", ""},
      {"dir/", ""},
      {"", ""},
      {"mod.jar", "mod.jar"},
  };
  for (const auto& u : ups) {
    // The upload is written anew for each row, so no row depends on what the previous call did
    // with it.
    std::string uploaded = (root / "upload.tmp-1-1").string();
    ASSERT_TRUE(writeFile(uploaded, "bytes").ok());
    auto st = saveResourceUpload(*app, "resourcepacks", u.sent, uploaded);
    if (u.stored.empty()) {
      ASSERT_FALSE(st.ok()) << u.sent;
      EXPECT_EQ(st.msg(), "invalid argument");
      continue;
    }
    ASSERT_TRUE(st.ok()) << u.sent << ": " << st.msg();
    EXPECT_TRUE(fs::exists(root / "game" / "resourcepacks" / u.stored)) << u.sent;
  }
  auto list = listResourceFiles(*app, "resourcepacks");
  ASSERT_EQ(list.size(), 3u);
  // Titles sort by byte value, capitals first: "Shader", "mod.jar", "pack". Ignoring case would
  // put "mod.jar" first.
  EXPECT_EQ(list[0].Name, "Shader.zip");
  EXPECT_EQ(list[1].Title, "mod.jar");  // any extension is kept, titled by its full name
  EXPECT_EQ(list[1].Ext, ".jar");
}

}  // namespace
