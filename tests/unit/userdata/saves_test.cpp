// Saves and skins of the current instance.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "archive/zipwrite.h"
#include "fixture.h"
#include "userdata/saves.h"
#include "userdata/skins.h"

namespace {

using namespace udtest;

// Runs the save and skin functions against real files in the current instance and then checks both
// the returned value and what is left on disk. The helpers create worlds and list the backup
// folder; tests about refusals also place files or links outside the instance and confirm that
// these stay untouched. Skins are written through the upload function, which also changes the
// settings, so the skin tests check the folder and the setting together.
class Saves : public AppFixture {
 protected:
  fs::path saves() const { return inst() / "saves"; }
  // The level.dat is what makes a folder count as a world. Its content depends on the name, so
  // sizes can be worked out: "level-Late" is 10 bytes.
  fs::path world(const std::string& name) {
    put(saves() / name / "level.dat", "level-" + name);
    return saves() / name;
  }
  // With the error code, a missing backups folder gives an empty list instead of an exception. The
  // test of hostile names needs this, because no backup is ever made there.
  std::vector<fs::path> backups() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(inst() / "backups", ec)) out.push_back(e.path());
    return out;
  }
};

TEST_F(Saves, ListsOnlyWorldsNewestFirst) {
  using namespace std::chrono_literals;
  auto early = world("Early");
  auto late = world("Late");
  put(saves() / "NotAWorld" / "readme.txt", "x");
  put(saves() / "stray.txt", "x");
  put(late / "region" / "r.0.0.mca", std::string(1000, 'r'));
  auto now = fs::file_time_type::clock::now();
  // The times are set after all files are written, since adding a file to a folder renews the
  // folder's own time.
  fs::last_write_time(early, now - 2h);
  fs::last_write_time(late, now - 1h);
  auto list = listSaves(*app);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Name, "Late");
  // 1000 bytes of region data plus the 10 bytes of level.dat, so the size takes in subfolders.
  EXPECT_EQ(list[0].Size, 1000 + 10);
  EXPECT_TRUE(RE2::FullMatch(list[0].MTime, R"(\d{4}-\d\d-\d\d \d\d:\d\d)")) << list[0].MTime;
  EXPECT_EQ(list[1].Name, "Early");
}

TEST_F(Saves, BackupIsOneArchiveWithSlashNamesAndNoLinkFollowed) {
  auto w = world("New World");
  put(w / "region" / "r.0.0.mca", std::string(70000, 'z'));
  put(w / "data" / "raids.dat", "raids");
  put(dir / "outside" / "secret.txt", "secret");
  // One link to a file and one to a folder, both leading out of the world. Following either would
  // put the outside secret into the backup.
  fs::create_symlink(dir / "outside" / "secret.txt", w / "linked.txt");
  fs::create_directory_symlink(dir / "outside", w / "linkdir");

  ASSERT_TRUE(backupSave(*app, "New World").ok());
  auto files = backups();
  ASSERT_EQ(files.size(), 1u);  // the archive only: no copied folder, no temporary
  std::string name = files[0].filename().string();
  EXPECT_TRUE(RE2::FullMatch(name, R"(New World_\d{8}-\d{6}\.zip)")) << name;
  auto entries = zipEntries(files[0].string(), false);
  // Names are relative to the world folder and use forward slashes. The maps must be equal, so an
  // entry for either link would fail the test.
  std::map<std::string, std::string> want{
      {"data/raids.dat", "raids"}, {"level.dat", "level-New World"}, {"region/r.0.0.mca", std::string(70000, 'z')}};
  EXPECT_EQ(entries, want);
}

TEST_F(Saves, BackupWithoutArchiveKeepsAPlainFolder) {
  world("W");
  // A folder squatting on every archive name of this second makes the rename
  // fail; the world is kept as a folder instead and no half archive remains.
  put(saves() / "W" / "a.txt", "a");
  fs::create_directories(inst() / "backups");
  // Same-second names: occupy the next few seconds' archive names.
  for (int i = 0; i < 3; i++) {
    // The names are built from local time in the archive's own pattern, for this second and the
    // next two. Each is a folder with a file in it, which a rename cannot replace. The backup has
    // to pick its name within these seconds for the fallback to be reached.
    auto t = std::time(nullptr) + i;
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", std::localtime(&t));
    put(inst() / "backups" / (std::string("W_") + buf + ".zip") / "occupied", "x");
  }
  ASSERT_TRUE(backupSave(*app, "W").ok());
  int folders = 0;
  for (const auto& p : backups()) {
    EXPECT_EQ(p.filename().string().find(".tmp"), std::string::npos) << p;
    // The squatting folders all end in .zip, so anything else is the plain copy of the world.
    if (p.extension() != ".zip") {
      folders++;
      EXPECT_EQ(slurp(p / "a.txt"), "a");
      EXPECT_EQ(slurp(p / "level.dat"), "level-W");
    }
  }
  EXPECT_EQ(folders, 1);
}

TEST_F(Saves, ZipDirFailureLeavesNothingUnderTheFinalName) {
  world("W");
  // The destination folder does not exist: nothing can be written.
  std::string target = (dir / "missing" / "w.zip").string();
  EXPECT_FALSE(zipDir((saves() / "W").string(), target).ok());
  EXPECT_FALSE(fs::exists(target));
  // Here the destination is writable and the source is missing, and still no empty archive may
  // appear.
  EXPECT_FALSE(zipDir((dir / "nope").string(), (dir / "n.zip").string()).ok());
  EXPECT_FALSE(fs::exists(dir / "n.zip"));
}

TEST_F(Saves, HostileNamesReadAndRemoveNothing) {
  world("W");
  // With this file the instance root passes for a world, so a name that resolves to the folder
  // above saves would find something to back up or delete.
  put(inst() / "level.dat", "instance root looks like a world");
  put(dir / "outside" / "level.dat", "outside world");
  fs::create_directory_symlink(dir / "outside", saves() / "linked");
  auto names = hostileNames();
  names.push_back("linked");
  for (const auto& n : names) {
    // Both functions take the same arguments and return a Status, so each name is tried on both.
    // They must give the same message whether or not something exists at the place the name points
    // to.
    for (auto op : {backupSave, deleteSave}) {
      Status st = op(*app, n);
      ASSERT_FALSE(st.ok()) << n;
      EXPECT_EQ(st.msg(), "file does not exist") << n;
    }
  }
  EXPECT_TRUE(fs::exists(dir / "outside" / "level.dat"));
  EXPECT_TRUE(fs::exists(inst() / "level.dat"));
  EXPECT_TRUE(backups().empty());
  // An ordinary name still works, which shows that the refusals above come from the names.
  ASSERT_TRUE(deleteSave(*app, "W").ok());
  EXPECT_FALSE(fs::exists(saves() / "W"));
}

// The eight signature bytes followed by text that is no image. Uploads accept it, so the tests
// need no real picture.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "image";

TEST_F(Saves, SkinNamesAreCleaned) {
  // Each character that is not allowed becomes one underscore, counted by character and not by
  // byte: 史蒂夫 is nine bytes but gives three. Blanks at the ends are removed first, and an empty
  // result becomes "steve". The literal with \xff is split because the b after it would be read as
  // another hex digit.
  struct {
    const char* in;
    const char* out;
  } cases[] = {{"史蒂夫", "___"},
               {"Steve.png", "Steve_png"},
               {"   ", "steve"},
               {"", "steve"},
               {" a-b_c ", "a-b_c"},
               {"..\\..\\x", "______x"},
               {"a\xff"
                "b",
                "a_b"}};
  for (const auto& c : cases) EXPECT_EQ(sanitizeSkinName(c.in), c.out) << c.in;
}

TEST_F(Saves, SkinUploadStoresPngsAndMakesThemCurrent) {
  auto file = saveSkinUpload(*app, "史蒂夫", kPng);
  ASSERT_TRUE(file.ok()) << file.msg();
  EXPECT_EQ(*file, "___.png");
  EXPECT_EQ(slurp(inst() / "skins" / "___.png"), kPng);
  EXPECT_EQ(app->settings.get().Skin, "___.png");
  // Each upload makes its skin the current one, so Alex takes over from the first.
  ASSERT_TRUE(saveSkinUpload(*app, "Alex", kPng).ok());
  put(inst() / "skins" / "notes.txt", "x");
  auto list = listSkins(*app);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Name, "Alex");
  EXPECT_TRUE(list[0].Current);
  EXPECT_EQ(list[1].File, "___.png");
  EXPECT_FALSE(list[1].Current);
  setSkin(*app, "nothing.png");
  for (const auto& s : listSkins(*app)) EXPECT_FALSE(s.Current);
}

// The large file starts with a valid signature, so it is its size that gets it refused. CON is a
// reserved device name on Windows, even with an extension. After all four refusals neither the
// skins folder nor the setting may have changed.
TEST_F(Saves, SkinUploadRefusals) {
  struct {
    const char* what;
    std::string name, data, msg;
  } cases[] = {
      {"not a png", "a", "GIF89a....", "皮肤必须是 PNG 图片"},
      {"50 MB", "a", kPng + std::string(50u << 20, '\0'), "皮肤文件过大（不能超过 2 MB）"},
      {"device name", "CON", kPng, "皮肤名不可用：CON.png"},
      {"300 characters", std::string(300, 'a'), kPng, "皮肤名过长"},
  };
  for (const auto& c : cases) {
    auto r = saveSkinUpload(*app, c.name, c.data);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.msg(), c.msg) << c.what;
  }
  EXPECT_FALSE(fs::exists(inst() / "skins"));
  EXPECT_EQ(app->settings.get().Skin, "");
}

TEST_F(Saves, SkinPreviewStaysInTheSkinsFolder) {
  ASSERT_TRUE(saveSkinUpload(*app, "ok", kPng).ok());
  put(dir / "outside.png", "secret");
  // The link lies inside the skins folder under a harmless name, so checking the name alone would
  // let it through. Where it leads has to be checked too.
  fs::create_symlink(dir / "outside.png", inst() / "skins" / "link.png");
  auto good = skinPath(*app, "ok.png");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(slurp(*good), kPng);
  for (const std::string n :
       {"..\\settings.json", "../settings.json", "/etc/passwd", "link.png", "missing.png", "", "../../outside.png"}) {
    auto r = skinPath(*app, n);
    EXPECT_FALSE(r.ok()) << n;
  }
}

}  // namespace
