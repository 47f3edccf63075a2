// Modpack archives from outside: paths that would leave the instance, and
// archives built to exhaust memory or disk.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "app/app.h"
#include "app/task.h"
#include "base/files.h"
#include "fakeworld/game.h"
#include "mods/modpack.h"
#include "support/launcher.h"

namespace {

namespace fs = std::filesystem;

// A deflated ZIP of the entries, in order.
std::string makeZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  // Deflate matters to the size tests: stored entries would make an archive as large as its
  // contents.
  return fakeworld::Game::makeJar(entries, fakeworld::Game::ZipMethod::Deflate);
}

// The smallest index these tests need: it lists no files, so an import has nothing to download and
// only the overrides matter.
const std::string kEmptyIndex = R"({"formatVersion": 1, "files": [], "dependencies": {"minecraft": "1.20.1"}})";

TEST(PackPaths, KeepEveryPathInsideTheInstance) {
  const std::string inst = "/tmp/inst";
  // Dots are resolved before judging: "a/../b.txt" stays inside and is accepted,
  // "mods/../../a.jar" ends one level above and is refused. "." and "mods/.." name the instance
  // folder itself, not something in it. The NUL case passes its length of 11, since the text would
  // otherwise end at "mods/a".
  struct Case {
    std::string rel, want;  // want empty: refused
  } cases[] = {
      {"mods/a.jar", "/tmp/inst/mods/a.jar"},
      {"config//x/./y.toml", "/tmp/inst/config/x/y.toml"},
      {"a/../b.txt", "/tmp/inst/b.txt"},
      {"../a.jar", ""},
      {"mods/../../a.jar", ""},
      {"/etc/passwd", ""},
      {"C:/Windows/x.dll", ""},
      {"c:x.dll", ""},
      {"mods\\..\\..\\a.jar", ""},
      {std::string("mods/a\0.jar", 11), ""},
      {"", ""},
      {".", ""},
      {"mods/..", ""},
  };
  for (const auto& c : cases) {
    // Drive letters and backslash climbs are refused with these options although the instance path
    // is a POSIX one.
    auto got = joinInside(inst, c.rel, {.anyHost = true, .throughLinks = true});
    if (c.want.empty()) {
      EXPECT_FALSE(got.ok()) << c.rel << " -> " << (got.ok() ? *got : "");
    } else {
      ASSERT_TRUE(got.ok()) << c.rel;
      EXPECT_EQ(*got, c.want) << c.rel;
    }
  }
}

// The game folder sits one level below the test root, so a file that climbs out of it by one step
// lands where a test can look for it.
class HostilePack : public ::testing::Test {
 protected:
  void SetUp() override {
    root = testsupport::makeTempDir("hostile");
    app = std::make_unique<App>((root / "data").string());
    Settings s;
    s.GameDir = (root / "game").string();
    app->settings.init((root / "data" / "settings.json").string(), s);
  }
  // Runs after a failed ASSERT too, so the folder is removed either way.
  void TearDown() override { fs::remove_all(root); }
  Status import(const std::string& bytes, const ModpackLimits& limits = {}) {
    Task task("modpack", "导入整合包");
    return importModpack(*app, task, bytes, limits);
  }
  // Bytes written anywhere under the test folder.
  uintmax_t writtenBytes() {
    uintmax_t n = 0;
    // If the game folder was never created, the error code makes the iterator an end iterator
    // instead of throwing, and the sum is 0. The app's own data folder is not counted.
    std::error_code ec;
    for (auto& e : fs::recursive_directory_iterator(root / "game", ec))
      if (e.is_regular_file()) n += e.file_size();
    return n;
  }
  fs::path root;
  std::unique_ptr<App> app;
};

TEST_F(HostilePack, RefusesWhatIsNotAPack) {
  struct Case {
    std::string name, bytes, prefix;
  } cases[] = {
      {"not a zip", "plain text", "不是有效的整合包 zip："},
      {"neither index", makeZip({{"readme.txt", "x"}}), "无法识别整合包格式"},
      {"broken index only", makeZip({{"modrinth.index.json", "{broken"}}), "无法识别整合包格式"},
      {"index in a subfolder", makeZip({{"sub/modrinth.index.json", kEmptyIndex}}), "无法识别整合包格式"},
  };
  for (const auto& c : cases) {
    Status st = import(c.bytes);
    ASSERT_FALSE(st.ok()) << c.name;
    // rfind from position 0 can match only at the start, so this is a prefix test; the zip message
    // goes on with a cause.
    EXPECT_EQ(st.msg().rfind(c.prefix, 0), 0u) << c.name << ": " << st.msg();
  }
}

TEST_F(HostilePack, OverridesStayInsideAndFolderEntriesAreSkipped) {
  fs::create_directories(root / "game");
  // An index in the root makes this a valid pack. Names are taken relative to "overrides/", so
  // "overrides/../escape.txt" aims at the folder above the game.
  std::string pack = makeZip({{"modrinth.index.json", kEmptyIndex},
                              {"overrides/config/", ""},
                              {"overrides/config/x.toml", "a=1"},
                              {"overrides/../escape.txt", "no"},
                              {"overrides/a/../../escape2.txt", "no"},
                              {"overrides/C:/win.txt", "no"},
                              {"overrides/back\\slash.txt", "no"},
                              {"client-overrides/ignored.txt", "no"}});
  // Entries with bad paths are skipped; they do not fail the import.
  ASSERT_TRUE(import(pack).ok());
  EXPECT_EQ(readFile((root / "game" / "config" / "x.toml").string()).value(), "a=1");
  EXPECT_FALSE(fs::exists(root / "escape.txt"));
  EXPECT_FALSE(fs::exists(root / "escape2.txt"));
  EXPECT_FALSE(fs::exists(root / "game" / "ignored.txt"));
  // A backslash is a separator in names written on Windows.
  EXPECT_EQ(readFile((root / "game" / "back" / "slash.txt").string()).value(), "no");
  // The walk counts folders as well as files, so a total of 4 also shows that "C:/win.txt" left
  // nothing behind under some other name.
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(root / "game"), {}), 4);  // config, x.toml, back, slash
}

TEST_F(HostilePack, EntryCountAndInflatedSizeAreBounded) {
  std::vector<std::pair<std::string, std::string>> many{{"modrinth.index.json", kEmptyIndex}};
  // The entries are empty, so only their number can be refused: 10000 plus the index makes 10001.
  for (int i = 0; i < 10000; i++) many.emplace_back("overrides/f/" + std::to_string(i), "");
  Status st = import(makeZip(many));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.msg(), "整合包条目过多：10001 个（上限 8192 个）");

  // 64 MB of zeros deflate to about 64 KB: a bomb against small limits.
  ModpackLimits small;
  small.maxInflated = 8 << 20;
  std::string bomb =
      makeZip({{"modrinth.index.json", kEmptyIndex}, {"overrides/bomb.bin", std::string(64 << 20, '\0')}});
  // The archive itself is far below the 8 MB limit, so the refusal must come from the inflated
  // size.
  ASSERT_LT(bomb.size(), 1u << 20);
  st = import(bomb, small);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.msg(), "整合包解压后过大（上限 8 MB）");
  // The refusal comes before anything is written.
  EXPECT_EQ(writtenBytes(), 0u);

  // The same bomb with headers that claim 100 bytes: caught while inflating.
  std::string lying = bomb;
  uint32_t fake = 100;
  // The name occurs in the local header and again in the central directory, and both must be
  // changed for the archive to agree with itself. Stepping pos on by one keeps find from returning
  // the same match forever.
  for (size_t pos = 0; (pos = lying.find("overrides/bomb.bin", pos)) != std::string::npos; pos++) {
    // The name directly follows a fixed part of 46 bytes in a central record and 30 in a local
    // one; the inflated size is at offset 24 or 22. The bomb is the second entry, so pos - 46
    // cannot fall before the start.
    bool central = lying.compare(pos - 46, 4, "PK\1\2") == 0;
    bool local = lying.compare(pos - 30, 4, "PK\3\4") == 0;
    if (central) std::memcpy(&lying[pos - 46 + 24], &fake, 4);
    if (local) std::memcpy(&lying[pos - 30 + 22], &fake, 4);
  }
  // Refused as soon as it inflates past them, whatever room the limits
  // leave, and nothing of it is left.
  for (const ModpackLimits& limits : {small, ModpackLimits{}}) {
    // The claimed 100 bytes pass a check of declared sizes under both limits, so only counting
    // during inflation can stop this.
    st = import(lying, limits);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.msg(), "整合包解压失败：overrides/bomb.bin 解压后超过其声明的大小，压缩包已损坏");
    EXPECT_EQ(writtenBytes(), 0u);
  }
}

}  // namespace
