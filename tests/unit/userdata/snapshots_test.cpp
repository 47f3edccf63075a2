// Snapshots of the instance.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>

#include "base/digest.h"
#include "fixture.h"
#include "userdata/snapshots.h"
#include "userdata/tree.h"

namespace {

using namespace udtest;

// Builds small instances on disk, takes snapshots of them, changes the files and restores,
// comparing bytes, hashes and counts. A snapshot is a folder holding copies of the files and a
// meta.json that lists them, and restoring works from that list. Some tests therefore edit
// meta.json or pass unusual IDs, to check that neither can lead to reads, writes or deletions
// outside the intended folders.
class Snapshots : public AppFixture {
 protected:
  // Five files that a snapshot takes without being asked, a save that it takes only on request,
  // and a resource pack that it leaves out.
  void instanceFiles() {
    put(inst() / "mods" / "sodium.jar", "sodium");
    put(inst() / "mods" / "sub" / "a.jar", "a");
    put(inst() / "mods" / "z.jar", "z");
    put(inst() / "options.txt", "fov:70");
    put(inst() / "servers.dat", "servers");
    put(inst() / "saves" / "W" / "level.dat", "level");
    put(inst() / "resourcepacks" / "r.zip", "not copied");
  }
  fs::path snapDir(const SnapshotMeta& m) { return game() / "snapshots" / m.ID; }
};

TEST_F(Snapshots, FolderNamesAreCleaned) {
  // Characters that are not allowed become underscores, and underscores at the ends are then cut:
  // "Before Update!" turns into "Before_Update_" and then "Before_Update". If nothing is left the
  // name is "snap". CON may stay, because in the snapshot's folder name a time stamp stands before
  // it.
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"Before Update!", "Before_Update"},
               {"!!!", "snap"},
               {"测试快照", "测试快照"},
               {"..\\..\\x", "x"},
               {"a/../b", "a____b"},
               {"\xff", "snap"},
               {"CON", "CON"},
               {"_a_", "a"},
               {"é", "snap"}};
  for (const auto& c : cases) EXPECT_EQ(sanitizeDir(c.in), c.out) << c.in;
}

TEST_F(Snapshots, CreateCopiesItemsInOrderAndRestoreOverwritesListedFilesOnly) {
  instanceFiles();
  put(dir / "outside.txt", "outside");
  fs::create_symlink(dir / "outside.txt", inst() / "mods" / "link.jar");
  auto meta = createSnapshot(*app, "  Before Update!  ", false);
  ASSERT_TRUE(meta.ok()) << meta.msg();
  // The ID uses the cleaned name, while the name itself keeps its punctuation and loses only the
  // outer blanks.
  EXPECT_TRUE(RE2::FullMatch(meta->ID, R"(\d{8}-\d{6}-Before_Update)")) << meta->ID;
  EXPECT_EQ(meta->Name, "Before Update!");
  std::vector<std::string> paths;
  for (const auto& f : meta->Files) paths.push_back(f.Path);
  // Within mods the files come in name order with the subfolder in its place between them, and the
  // loose files follow. The link is not listed, so the file outside was not copied.
  EXPECT_EQ(paths, (std::vector<std::string>{"mods/sodium.jar", "mods/sub/a.jar", "mods/z.jar", "options.txt",
                                             "servers.dat"}));
  EXPECT_EQ(meta->Files[0].Sha1, sha1Hex("sodium"));
  EXPECT_EQ(meta->Files[0].Size, 6);
  EXPECT_FALSE(fs::exists(snapDir(*meta) / "saves"));
  auto onDisk = parseJson(slurp(snapDir(*meta) / "meta.json"));
  ASSERT_TRUE(onDisk.ok());
  EXPECT_EQ((*onDisk)["files"].size(), 5u);
  EXPECT_EQ((*onDisk)["instance"], "");

  // Change the instance, then restore: listed files come back, new ones stay.
  put(inst() / "mods" / "sodium.jar", "sodium-new");
  put(inst() / "mods" / "added.jar", "added");
  fs::remove(inst() / "options.txt");
  auto counts = restoreSnapshot(*app, meta->ID);
  ASSERT_TRUE(counts.ok()) << counts.msg();
  // All listed files are written back and counted, including those that had not changed, such as
  // mods/z.jar.
  EXPECT_EQ(counts->restored, 5);
  EXPECT_EQ(counts->skipped, 0);
  EXPECT_EQ(slurp(inst() / "mods" / "sodium.jar"), "sodium");
  EXPECT_EQ(slurp(inst() / "options.txt"), "fov:70");
  EXPECT_EQ(slurp(inst() / "mods" / "added.jar"), "added");

  auto list = listSnapshots(*app);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["files"], 5);
  EXPECT_EQ(list[0]["id"], meta->ID);
}

// Files of several copy pieces: the hash covers every piece, the copy and
// the restore are byte for byte, and no file written aside is left behind.
TEST_F(Snapshots, LargeFilesCopyAndRestoreWhole) {
  std::string big;
  // Writes changing numbers until the text passes 3 MiB plus 12345 bytes. Because the text does
  // not repeat, a piece that is lost, doubled or swapped changes the hash, and the odd length
  // leaves a last piece that is not full.
  for (size_t i = 0; big.size() < (size_t(3) << 20) + 12345; i++) big += std::to_string(i * 2654435761u) + ",";
  put(inst() / "saves" / "W" / "region" / "r.0.0.mca", big);
  put(inst() / "mods" / "empty.jar", "");
  auto meta = createSnapshot(*app, "big", true);
  ASSERT_TRUE(meta.ok()) << meta.msg();
  ASSERT_EQ(meta->Files.size(), 2u);
  EXPECT_EQ(meta->Files[0].Sha1, sha1Hex(""));
  EXPECT_EQ(meta->Files[1].Sha1, sha1Hex(big));
  EXPECT_EQ(meta->Files[1].Size, static_cast<int64_t>(big.size()));
  std::vector<std::string> inSnapshot;
  for (const auto& e : fs::recursive_directory_iterator(snapDir(*meta)))
    if (e.is_regular_file()) inSnapshot.push_back(fs::relative(e.path(), snapDir(*meta)).generic_string());
  // Directory iteration has no fixed order, so the names are sorted before they are compared.
  std::sort(inSnapshot.begin(), inSnapshot.end());
  EXPECT_EQ(inSnapshot, (std::vector<std::string>{"meta.json", "mods/empty.jar", "saves/W/region/r.0.0.mca"}));

  // Files changed in place come back whole, a longer one cut to the
  // snapshot's length.
  put(inst() / "saves" / "W" / "region" / "r.0.0.mca", "short");
  put(inst() / "mods" / "empty.jar", "not empty any more");
  auto counts = restoreSnapshot(*app, meta->ID);
  ASSERT_TRUE(counts.ok());
  EXPECT_EQ(counts->restored, 2);
  EXPECT_TRUE(slurp(inst() / "saves" / "W" / "region" / "r.0.0.mca") == big);
  EXPECT_EQ(slurp(inst() / "mods" / "empty.jar"), "");
}

TEST_F(Snapshots, SavesOnRequestAndEmptyNames) {
  instanceFiles();
  auto meta = createSnapshot(*app, "", true);
  ASSERT_TRUE(meta.ok());
  EXPECT_TRUE(RE2::FullMatch(meta->Name, R"(\d{8}-\d{6})"));
  // An empty name is replaced by the time stamp, and the ID puts the stamp before the name. The
  // stamp therefore appears twice, as in 20240102-030405-20240102-030405.
  EXPECT_EQ(meta->ID, meta->Name + "-" + meta->Name);
  // Saves come after everything else in the list.
  EXPECT_EQ(meta->Files.back().Path, "saves/W/level.dat");
  EXPECT_TRUE(createSnapshot(*app, "!!!", false).ok());
}

TEST_F(Snapshots, EditedMetaCannotReachOutsideTheInstance) {
  instanceFiles();
  auto meta = createSnapshot(*app, "x", false);
  ASSERT_TRUE(meta.ok());
  put(dir / "victim.txt", "keep");
  // Seen from the snapshot's folder, ../evil.txt names a file that exists, so this entry cannot be
  // skipped merely for want of a source.
  put(game() / "snapshots" / "evil.txt", "evil");
  Json m = *parseJson(slurp(snapDir(*meta) / "meta.json"));
  for (const char* p :
       {"../../../victim.txt", "../evil.txt", "/etc/passwd", "mods/../../victim.txt", "", "missing.jar"})
    m["files"].push_back(Json{{"path", p}, {"sha1", ""}, {"size", 1}});
  put(snapDir(*meta) / "meta.json", m.dump(2));
  // A link inside the instance that points out is not written through.
  fs::remove(inst() / "options.txt");
  fs::create_symlink(dir / "victim.txt", inst() / "options.txt");
  auto counts = restoreSnapshot(*app, meta->ID);
  ASSERT_TRUE(counts.ok());
  EXPECT_EQ(counts->restored, 4);
  // The list holds 11 entries, five real and six added. The six are skipped along with
  // options.txt, now a link leading out, which leaves four restored.
  EXPECT_EQ(counts->skipped, 7);
  EXPECT_EQ(slurp(dir / "victim.txt"), "keep");
  EXPECT_FALSE(fs::exists(dir / "evil.txt"));
}

TEST_F(Snapshots, HostileIdsStayInTheSnapshotRoot) {
  put(game() / "snapshots" / "keep" / "meta.json", "{}");
  // A readable meta.json outside the snapshot root, so an ID that got there would find something
  // that looks like a snapshot.
  put(dir / "precious" / "meta.json", R"({"files":null})");
  for (const auto& id : hostileNames()) {
    auto r = restoreSnapshot(*app, id);
    ASSERT_FALSE(r.ok()) << id;
    EXPECT_TRUE(r.msg().rfind("快照不存在或已损坏：", 0) == 0) << r.msg();
    Status d = deleteSnapshot(*app, id);
    ASSERT_FALSE(d.ok()) << id;
    EXPECT_EQ(d.msg(), "快照不存在");
  }
  EXPECT_TRUE(fs::exists(dir / "precious" / "meta.json"));
  EXPECT_TRUE(fs::exists(game() / "snapshots" / "keep"));
  // A plain ID is still deleted, even though this meta.json lists no files.
  ASSERT_TRUE(deleteSnapshot(*app, "keep").ok());
  EXPECT_FALSE(fs::exists(game() / "snapshots" / "keep"));
}

TEST_F(Snapshots, MissingInstanceAndOverlongName) {
  auto long_ = createSnapshot(*app, std::string(300, 'a'), false);
  ASSERT_FALSE(long_.ok());
  EXPECT_EQ(long_.msg(), "快照名过长");
  // With the whole game folder gone, the call has to report the missing instance instead of making
  // an empty snapshot.
  fs::remove_all(game());
  auto gone = createSnapshot(*app, "x", false);
  ASSERT_FALSE(gone.ok());
  EXPECT_TRUE(gone.msg().rfind("实例目录不存在：", 0) == 0) << gone.msg();
}

}  // namespace
