#include <gtest/gtest.h>

#include <fstream>

#include "mods/resources.h"
#include "support/launcher.h"

namespace {

namespace fs = std::filesystem;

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

  EXPECT_TRUE(listResourceFiles(app, "resourcepacks").empty());
  EXPECT_EQ(resourceListJson({}), Json::array());
  EXPECT_EQ(resourceDir(app, "unknown"), (root / "game" / "mods").string());
  EXPECT_EQ(resourceDir(app, "shaderpacks"), (root / "game" / "shaderpacks").string());

  fs::create_directories(root / "game" / "mods" / "folder.jar");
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

}  // namespace
