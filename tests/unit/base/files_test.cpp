#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "archive/unpack.h"
#include "base/files.h"
#include "platform/durable.h"
#include "support/launcher.h"

namespace {

// One level only and sorted, so a whole folder can be compared with a fixed list.
std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Containment, PathWithinFollowsTheNamesNotTheirSpelling) {
  // Paths are compared part by part after "." and ".." are folded. "/data/gamesaves" begins with
  // the same letters as "/data/game" but is a different folder, and "saves/../mods" comes back
  // inside.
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
  // Folding keeps every name inside, climbs folded away; the plain join refuses them.
  struct Case {
    std::string name;
    const char* safe;  // folded; nullptr: refused
    bool inside;       // the plain join accepts it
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
    auto safe = joinInside(base, c.name, {.foldClimbs = true});
    if (c.safe) {
      ASSERT_TRUE(safe.ok()) << c.name;
      EXPECT_EQ(*safe, c.safe) << c.name;
    } else {
      EXPECT_FALSE(safe.ok()) << c.name;
    }
    EXPECT_EQ(joinInside(base, c.name).ok(), c.inside) << c.name;
  }
  EXPECT_FALSE(joinInside("", "a", {.foldClimbs = true}).ok());
}

TEST(AtomicWrite, ReplacesWholeFilesAndLeavesNothingBeside) {
  auto dir = testsupport::makeTempDir("atomic");
  std::string path = (dir / "settings.json").string();
  ASSERT_TRUE(writeFileAtomic(path, "first").ok());
  // The second write replaces an existing file and its mode as well; exactly 0600 must remain,
  // whatever the first write left.
  ASSERT_TRUE(writeFileAtomic(path, "second, longer", 0600).ok());
  EXPECT_EQ(*readFile(path), "second, longer");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(namesIn(dir), std::vector<std::string>{"settings.json"});

  // A target that cannot be replaced keeps what it was, and no temporary stays.
  fs::create_directories(dir / "taken" / "inside");
  // "taken" is a folder with content, so a rename over it fails. That happens after the temporary
  // could have been made, which is why the listing below checks for leftovers.
  EXPECT_FALSE(writeFileAtomic((dir / "taken").string(), "x").ok());
  EXPECT_TRUE(isDir((dir / "taken").string()));
  // Parent folders are not created by the write.
  EXPECT_FALSE(writeFileAtomic((dir / "missing" / "f").string(), "x").ok());
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"settings.json", "taken"}));
  fs::remove_all(dir);
}

TEST(ReadFile, AFolderAPipeADeviceOrAnOversizedFileIsAnErrorNotACrashOrAHang) {
  auto dir = testsupport::makeTempDir("read");
  EXPECT_FALSE(readFile(dir.string()).ok());
  EXPECT_FALSE(readFile((dir / "missing").string()).ok());
  // Opening a pipe for reading normally waits for a writer, and none will come. The file type has
  // to be found out without blocking.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_FALSE(readFile((dir / "pipe").string()).ok());
  // /dev/zero never reaches an end, so reading to the end would use up memory. The link below
  // leads to the same device, so the check must look at the target and not at the name.
  EXPECT_FALSE(readFile("/dev/zero").ok());
  fs::create_symlink("/dev/zero", dir / "endless.json");
  EXPECT_FALSE(readFile((dir / "endless.json").string()).ok());
  std::ofstream(dir / "big") << std::string(200000, 'x');
  // The limit is inclusive: 200000 bytes are too many for 100000 but fit a limit of exactly
  // 200000.
  EXPECT_FALSE(readFile((dir / "big").string(), 100000).ok());
  EXPECT_EQ(readFile((dir / "big").string(), 200000)->size(), 200000u);
  std::ofstream(dir / "empty").close();
  // An empty file is a success with empty text, not an error.
  EXPECT_EQ(*readFile((dir / "empty").string()), "");
  fs::remove_all(dir);
}

TEST(AtomicWrite, DurableWritesAndTheSweepOfTemporariesAKillLeft) {
  auto dir = testsupport::makeTempDir("durable");
  std::string path = (dir / "account.json").string();
  ASSERT_TRUE(writeFileDurable(path, "one", 0600).ok());
  ASSERT_TRUE(writeFileDurable(path, "two").ok());
  EXPECT_EQ(*readFile(path), "two");
  fs::create_directories(dir / "taken" / "inside");
  EXPECT_FALSE(writeFileDurable((dir / "taken").string(), "x").ok());
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"account.json", "taken"}));

  for (const char* name : {"settings.json.tmp-3-123456", "account.json.tmp-0-99", "notes.tmp-x", "a.tmp-", ".tmp-1-2"})
    std::ofstream(dir / name) << "left";
  fs::create_directories(dir / "folder.tmp-1-2");
  EXPECT_EQ(removeStaleTemps(dir.string()), 2);
  EXPECT_EQ(namesIn(dir),
            (std::vector<std::string>{".tmp-1-2", "a.tmp-", "account.json", "folder.tmp-1-2", "notes.tmp-x", "taken"}));
  EXPECT_EQ(removeStaleTemps((dir / "missing").string()), 0);
  // The start-up sweep also takes folders made aside and cut downloads.
  fs::create_directories(dir / "snap.tmp-4-99" / "mods");
  std::ofstream(dir / "x.jar.part") << "half";
  EXPECT_EQ(removeStaleTempDirs(dir.string()), 2);
  EXPECT_EQ(removeStaleParts(dir.string()), 1);
  EXPECT_EQ(namesIn(dir), (std::vector<std::string>{".tmp-1-2", "a.tmp-", "account.json", "notes.tmp-x", "taken"}));
  fs::remove_all(dir);
}

TEST(PortableNames, OnlyNamesEverySystemCanHold) {
  const std::pair<const char*, bool> cases[] = {
      {"生存", true},
      {"My Pack 1.20", true},
      {"a.b", true},
      {"com10", true},
      {"console", true},
      {"CON", false},
      {"nul", false},
      {"NUL.txt", false},
      {"COM1", false},
      {"lpt9.log", false},
      {"com\u00b9", false},
      {"C:x", false},
      {"x:stream", false},
      {"a<b", false},
      {"a|b", false},
      {"a?", false},
      {"a*", false},
      {"a\"b", false},
      {"dot.", false},
      {"space ", false},
      {"..", false},
      {"...", false},
      {"\uff0e\uff0e\uff0f", false},
      {"..\u2215", false},
      {"a\u2044b", false},
      {"\uff0e\uff0e", false},
      {"a\x01"
       "b",
       false},
      {"bad\xff", false},
      {"", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(isPortableName(name), ok) << name;
  // The length is passed so that the NUL is part of the name; a plain literal would end at "a".
  EXPECT_FALSE(isPortableName(std::string("a\0b", 3)));
  EXPECT_FALSE(isPortableName(std::string(256, 'a')));
}

}  // namespace
