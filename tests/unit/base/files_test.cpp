#include <gtest/gtest.h>

#include <fstream>

#include "archive/unpack.h"
#include "base/files.h"
#include "support/launcher.h"

namespace {

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Containment, PathWithinFollowsTheNamesNotTheirSpelling) {
  struct Case {
    const char *base, *child;
    bool within;
  } cases[] = {
      {"/data/game", "/data/game", true},
      {"/data/game/", "/data/game/saves/w1", true},
      {"/data/game", "/data/game/./saves/../mods", true},
      {"/data/game", "/data/gamesaves", false},
      {"/data/game", "/data/game/../other", false},
      {"/data/game", "/data", false},
      {"/data/game", "/etc/passwd", false},
      {"/", "/anything/at/all", true},
  };
  for (const auto& c : cases) EXPECT_EQ(pathWithin(c.base, c.child), c.within) << c.base << " " << c.child;
}

TEST(Containment, NamesFromOutsideStayInsideTheirFolder) {
  const std::string base = "/data/game/mods";
  // safeJoin keeps every name inside, folding climbs away; joinInside refuses them.
  struct Case {
    std::string name;
    const char* safe;  // nullptr: refused
    bool inside;       // joinInside accepts it
  } cases[] = {
      {"a.jar", "/data/game/mods/a.jar", true},
      {"sub/b.jar", "/data/game/mods/sub/b.jar", true},
      {"../../etc/passwd", "/data/game/mods/etc/passwd", false},
      {"/etc/passwd", "/data/game/mods/etc/passwd", false},
      {"sub/../../x", "/data/game/mods/x", false},
      {"..", "/data/game/mods", false},
      {"", "/data/game/mods", false},
      {std::string("a.jar\0.png", 10), nullptr, false},
  };
  for (const auto& c : cases) {
    auto safe = safeJoin(base, c.name);
    if (c.safe) {
      ASSERT_TRUE(safe.ok()) << c.name;
      EXPECT_EQ(*safe, c.safe) << c.name;
    } else {
      EXPECT_FALSE(safe.ok()) << c.name;
    }
    EXPECT_EQ(joinInside(base, c.name).ok(), c.inside) << c.name;
  }
  EXPECT_FALSE(safeJoin("", "a").ok());
}

TEST(AtomicWrite, ReplacesWholeFilesAndLeavesNothingBeside) {
  auto dir = testsupport::makeTempDir("atomic");
  std::string path = (dir / "settings.json").string();
  ASSERT_TRUE(writeFileAtomic(path, "first").ok());
  ASSERT_TRUE(writeFileAtomic(path, "second, longer", 0600).ok());
  EXPECT_EQ(*readFile(path), "second, longer");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(namesIn(dir), std::vector<std::string>{"settings.json"});

  // A target that cannot be replaced keeps what it was, and no temporary stays.
  fs::create_directories(dir / "taken" / "inside");
  EXPECT_FALSE(writeFileAtomic((dir / "taken").string(), "x").ok());
  EXPECT_TRUE(isDir((dir / "taken").string()));
  EXPECT_FALSE(writeFileAtomic((dir / "missing" / "f").string(), "x").ok());
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"settings.json", "taken"}));
  fs::remove_all(dir);
}

TEST(ReadFile, AFolderOrAMissingFileIsAnErrorNotACrash) {
  auto dir = testsupport::makeTempDir("read");
  EXPECT_FALSE(readFile(dir.string()).ok());
  EXPECT_FALSE(readFile((dir / "missing").string()).ok());
  std::ofstream(dir / "empty").close();
  EXPECT_EQ(*readFile((dir / "empty").string()), "");
  fs::remove_all(dir);
}

}  // namespace
