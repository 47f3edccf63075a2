// Cleanup of leftovers and the cache.
#include <gtest/gtest.h>

#include "fixture.h"
#include "launch/game.h"
#include "userdata/cleanup.h"
#include "userdata/instances.h"

namespace {

using namespace udtest;

using Cleanup = AppFixture;

// One table drives the layout, the expected scan and the list of survivors. Suffixes are matched
// with their case, so a.JAR and x.PART stay. Partial files count anywhere under the game folder,
// even in an instance that is not current, while version folders are judged only in the current
// one: versions/other-instance is left alone while Modded is current.
TEST_F(Cleanup, KindsAsATable) {
  ASSERT_TRUE(createInstance(*app, "Modded").ok());
  fs::path other = game() / "instances" / "Other";
  struct {
    fs::path path;
    std::string content;
    const char* kind;  // empty: not a leftover
  } files[] = {
      {other / "mods" / "sodium.jar.part", "12345", kKindPartial},
      {game() / "libraries" / "a.jar", "", kKindEmptyJar},
      {game() / "libraries" / "a.JAR", "", ""},
      {game() / "libraries" / "b.jar", "x", ""},
      {game() / "x.PART", "x", ""},
      {game() / "snapshots" / "s" / "c.part", "ab", kKindPartial},
      {inst() / "versions" / "broken" / "log.txt", "1234567", kKindEmptyVersion},
      {inst() / "versions" / "ok" / "ok.json", "{}", ""},
      {inst() / "versions" / "jaronly" / "jaronly.jar", "j", ""},
      {game() / "versions" / "other-instance" / "log.txt", "x", ""},
  };
  for (const auto& f : files) put(f.path, f.content);
  // A link is never a leftover, and what it points to is never touched.
  put(dir / "outside" / "keep.part", "keep");
  fs::create_symlink(dir / "outside" / "keep.part", game() / "link.part");
  // A linked folder holds no version files of its own name, yet it must not be reported as an
  // empty version.
  fs::create_directory_symlink(dir / "outside", inst() / "versions" / "linked");

  std::map<std::string, std::pair<std::string, int64_t>> want;
  for (const auto& f : files)
    if (std::string(f.kind) == kKindEmptyVersion)
      want[f.path.parent_path().string()] = {f.kind, 7};  // the folder, with its files' size
    else if (*f.kind)
      want[f.path.string()] = {f.kind, int64_t(f.content.size())};
  std::map<std::string, std::pair<std::string, int64_t>> got;
  auto items = scanCleanup(*app);
  for (const auto& i : items) got[i.Path] = {i.Kind, i.Size};
  EXPECT_EQ(got, want);
  EXPECT_EQ(items.back().Kind, kKindEmptyVersion);  // version folders come after the walk

  auto done = runCleanup(*app);
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(done->count, 4);
  // In table order: the partial mod, the empty jar, the partial snapshot file and the broken
  // version folder.
  EXPECT_EQ(done->freed, 5 + 0 + 2 + 7);
  // A file must survive exactly when its kind is empty.
  for (const auto& f : files) EXPECT_EQ(fs::exists(f.path), !*f.kind) << f.path;
  EXPECT_FALSE(fs::exists(inst() / "versions" / "broken"));
  EXPECT_EQ(slurp(dir / "outside" / "keep.part"), "keep");
  EXPECT_TRUE(scanCleanup(*app).empty());
  // An empty list becomes JSON null, not an empty array.
  EXPECT_EQ(cleanItemsJson({}), Json(nullptr));
  auto again = runCleanup(*app);
  EXPECT_EQ(again->count, 0);
  EXPECT_EQ(again->freed, 0);
}

TEST_F(Cleanup, RefusedWhileTheGameRuns) {
  put(game() / "a.part", "x");
  auto& sup = app->part<GameSupervisor>();
  // A default-constructed game is enough to count as running; clearing it below lets the same
  // cleanup go through.
  sup.setRunning(std::make_shared<RunningGame>());
  auto r = runCleanup(*app);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.kind(), ErrorKind::Busy);
  EXPECT_TRUE(fs::exists(game() / "a.part"));
  sup.setRunning(nullptr);
  EXPECT_EQ(runCleanup(*app)->count, 1);
}

TEST_F(Cleanup, CacheClear) {
  EXPECT_TRUE(cacheClear(*app).ok());  // missing folder
  put(fs::path(app->cacheDir()) / "version_manifest_v2.json", "{}");
  EXPECT_TRUE(cacheClear(*app).ok());
  // The folder itself goes, not just its contents, and a missing one is no error.
  EXPECT_FALSE(fs::exists(app->cacheDir()));
  EXPECT_TRUE(fs::exists(app->DataDir));
}

}  // namespace
