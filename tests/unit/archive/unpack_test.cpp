/*
 * Builds small zip and tar.gz files with libzip and libarchive, unpacks them and checks the
 * contents, permissions, links and refusals that result. The fixture places dest inside a jail
 * folder within a temporary root, so an entry that climbs out of dest lands where a test can see
 * it. File names that climb are folded back below dest, whereas tar links that lead out of it are
 * not created as links. Other tests alter or cut the bytes of a good archive to see that unpacking
 * fails.
 */
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <cstring>
#include <fstream>

#include "archive/unpack.h"
#include "archive/zipread.h"
#include "base/files.h"
#include "support/launcher.h"

namespace {

using testsupport::makeTempDir;
namespace fs = std::filesystem;

// One archive member to write; the defaults let a test give just a name and content for a plain
// file. linkTo and mode are read by writeTarGz alone, and writeZip stores whatever is not a Dir as
// a file.
struct Entry {
  enum Kind { File, Dir, Symlink, Hardlink };
  Entry(std::string n, std::string d = "", Kind k = File, std::string to = "", unsigned m = 0644)
      : name(std::move(n)), data(std::move(d)), kind(k), linkTo(std::move(to)), mode(m) {}
  std::string name;
  std::string data;  // file content
  Kind kind;
  std::string linkTo;  // Symlink / Hardlink
  unsigned mode;
};

// A fatal assertion needs a function that returns void and leaves just this helper, so the calling
// test goes on after a failure here.
void writeZip(const std::string& path, const std::vector<Entry>& entries) {
  int code = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(z, nullptr);
  for (const auto& e : entries) {
    if (e.kind == Entry::Dir) {
      zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    // With 0 as its last argument the source neither copies nor frees the buffer, and libzip reads
    // it when zip_close runs. The entries must therefore stay alive until then, and the loop has
    // to take them by reference.
    zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
    ASSERT_GE(zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE), 0) << e.name;
  }
  ASSERT_EQ(zip_close(z), 0);
}

void writeTarGz(const std::string& path, const std::vector<Entry>& entries) {
  struct archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
  for (const auto& e : entries) {
    struct archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.name.c_str());
    switch (e.kind) {
      case Entry::File:
        archive_entry_set_filetype(en, AE_IFREG);
        // A tar header carries the size ahead of the data, so it must be set before the header is
        // written.
        archive_entry_set_size(en, static_cast<la_int64_t>(e.data.size()));
        break;
      case Entry::Dir: archive_entry_set_filetype(en, AE_IFDIR); break;
      case Entry::Symlink:
        archive_entry_set_filetype(en, AE_IFLNK);
        archive_entry_set_symlink(en, e.linkTo.c_str());
        break;
      // A hard link is a regular file with a link target. It gets no size, and no data is written
      // after its header.
      case Entry::Hardlink:
        archive_entry_set_filetype(en, AE_IFREG);
        archive_entry_set_hardlink(en, e.linkTo.c_str());
        break;
    }
    archive_entry_set_perm(en, e.mode);
    archive_write_header(a, en);
    if (e.kind == Entry::File) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(en);
  }
  archive_write_close(a);
  archive_write_free(a);
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every path under root (links not followed), relative, sorted.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
    out.push_back(fs::relative(it->path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = makeTempDir("archive");
    dest = root / "jail" / "dest";
    fs::create_directories(dest);
  }
  void TearDown() override { fs::remove_all(root); }
  // Nothing may appear beside dest: the jail holds dest alone.
  void expectJailIntact() {
    // SetUp created dest, so the list is not empty and front() is valid.
    EXPECT_EQ(tree(root / "jail").front(), "dest");
    for (const auto& p : tree(root / "jail")) EXPECT_TRUE(p.rfind("dest", 0) == 0) << "escaped: " << p;
    // An absolute entry name taken literally would land outside root, where tree() does not look,
    // so that path is checked by itself.
    EXPECT_FALSE(fs::exists("/tmp/tovra-escape-probe"));
  }
  fs::path root, dest;
};

TEST(JoinFolded, KeepsEveryNameInsideBase) {
  struct Case {
    std::string name, rel;
  } cases[] = {
      {"a/b.txt", "a/b.txt"},
      {"../x", "x"},
      {"../../../etc/passwd", "etc/passwd"},
      {"/etc/passwd", "etc/passwd"},
      {"a/../../b", "b"},
      {"./a/./b/", "a/b"},
      {"", ""},
      {"..", ""},
      {"a/..", ""},
      {"..\\..\\settings.json", "..\\..\\settings.json"},  // a plain name on this host
  };
  // A climb above the base is dropped, not refused: a/../../b enters a, returns to the base, and
  // the second climb has nothing left to undo, so b remains. A name that folds away entirely gives
  // the base itself.
  for (const auto& c : cases) {
    auto r = joinInside("/base/dir", c.name, {.foldClimbs = true});
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(*r, c.rel.empty() ? "/base/dir" : "/base/dir/" + c.rel) << c.name;
  }
  // The length of 10 keeps the NUL in the string; built from the literal alone it would end after
  // the a. Such a name is refused instead of folded.
  EXPECT_FALSE(joinInside("/base/dir", std::string("a\0/../../x", 10), {.foldClimbs = true}).ok());
  // A relative base is made absolute.
  auto rel = joinInside("rel", "x", {.foldClimbs = true});
  ASSERT_TRUE(rel.ok());
  EXPECT_EQ(*rel, (fs::current_path() / "rel" / "x").string());
}

TEST_F(ArchiveTest, ZipUnpacksNestedTreeAndKeepsClimbingEntriesInside) {
  std::string zip = (root / "rt.zip").string();
  writeZip(zip, {{"jdk-21.0.1+12-jre/", "", Entry::Dir},
                 {"jdk-21.0.1+12-jre/bin/java", "#!bin"},
                 {"../escape.txt", "e1"},
                 {"a/../../../escape2.txt", "e2"},
                 {"/tmp/tovra-escape-probe", "e3"}});
  ASSERT_TRUE(extractArchive(zip, dest.string()).ok());
  EXPECT_EQ(slurp(dest / "jdk-21.0.1+12-jre/bin/java"), "#!bin");
  // writeZip sets no mode on its entries, so the execute bit has to come from the unpacking.
  EXPECT_EQ(fs::status(dest / "jdk-21.0.1+12-jre/bin/java").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
  EXPECT_EQ(slurp(dest / "escape.txt"), "e1");
  EXPECT_EQ(slurp(dest / "escape2.txt"), "e2");
  EXPECT_EQ(slurp(dest / "tmp/tovra-escape-probe"), "e3");
  expectJailIntact();
}

TEST_F(ArchiveTest, ArchivesMustFitTheirLimitsAndTheirHeadersMustNotLie) {
  std::string zip = (root / "fit.zip").string();
  writeZip(zip, {{"a", std::string(3000, 'a')}, {"b", std::string(3000, 'b')}, {"c", "c"}});
  auto reader = ZipReader::openFile(zip);
  ASSERT_TRUE(reader.ok());
  // The entries hold 3000, 3000 and 1 bytes. A limit left out keeps its default, which these fit.
  // An entry limit of 2000 stops at a, while the total limit of 5000 is passed only by the sum of
  // 6001.
  struct Case {
    UnpackLimits limits;
    std::string refusal;  // empty: fits
  } cases[] = {
      {{}, ""},
      {{.entries = 2}, "压缩包条目过多：3 个（上限 2 个）"},
      {{.entryBytes = 2000}, "a 解压后超过单个文件上限（2000 字节）"},
      {{.totalBytes = 5000}, "解压后总大小超过上限（5000 字节）"},
  };
  for (const auto& c : cases) {
    Status st = checkArchiveFits(*reader, dest.string(), c.limits);
    EXPECT_EQ(st.ok() ? "" : st.msg(), c.refusal);
  }
  // More than the disk holds.
  Status full = checkFreeSpace(dest.string(), uint64_t(1) << 62);
  EXPECT_EQ(full.msg().rfind("磁盘空间不足：", 0), 0u) << full.msg();

  // An entry whose headers claim 100 bytes but that inflates to 3000.
  std::string bytes = slurp(zip);
  uint32_t fake = 100;
  // The size is stated twice, and both places are changed for entry a. In the central directory
  // record (PK 1 2) it stands at offset 24 and the name at 46; in the local header (PK 3 4) at 22
  // and 30. memcpy writes the host's byte order, which matches the format on a little-endian
  // machine.
  for (size_t pos = 0; (pos = bytes.find("PK", pos)) != std::string::npos; pos++) {
    if (bytes.compare(pos, 4, "PK\1\2") == 0 && bytes.compare(pos + 46, 1, "a") == 0)
      std::memcpy(&bytes[pos + 24], &fake, 4);
    if (bytes.compare(pos, 4, "PK\3\4") == 0 && bytes.compare(pos + 30, 1, "a") == 0)
      std::memcpy(&bytes[pos + 22], &fake, 4);
  }
  auto lying = ZipReader::openMemory(bytes);
  ASSERT_TRUE(lying.ok());
  // The limit passed here is far above 3000, so the refusal comes from the false size and not from
  // the caller's limit.
  EXPECT_EQ(lying->read(0, 1 << 20).msg(), kZipEntryLies);
  // Extraction to disk must notice the same mismatch. dest has to be empty afterwards, so a partly
  // written file may not stay behind.
  UnpackBudget budget;
  Status st = budget.extract(*lying, 0, (dest / "a").string());
  EXPECT_EQ(st.msg(), "a 解压后超过其声明的大小，压缩包已损坏");
  EXPECT_TRUE(budget.exceeded());
  EXPECT_TRUE(fs::is_empty(dest));
  EXPECT_EQ(lying->read(1, 1 << 20).value(), std::string(3000, 'b'));  // honest entries still read
}

TEST_F(ArchiveTest, TarUnpacksFilesWithModesAndInsideLinks) {
  std::string tgz = (root / "rt.tar.gz").string();
  writeTarGz(tgz, {{"jdk/", "", Entry::Dir, "", 0755},
                   {"jdk/bin/java", "ELF", Entry::File, "", 04755},
                   {"jdk/legal/NOTICE", "n"},
                   {"jdk/legal/java.base", "", Entry::Symlink, "NOTICE"},
                   {"jdk/lib/up", "", Entry::Symlink, "../legal/NOTICE"}});
  ASSERT_TRUE(extractArchive(tgz, dest.string()).ok());
  EXPECT_EQ(slurp(dest / "jdk/bin/java"), "ELF");
  // Permission bits kept, the set-id bit dropped.
  EXPECT_EQ(static_cast<unsigned>(fs::status(dest / "jdk/bin/java").permissions()), 0755u);
  // The target is kept as written, relative to the link's own folder. The second link climbs with
  // ../legal but stays inside jdk, so it is kept too.
  EXPECT_EQ(fs::read_symlink(dest / "jdk/legal/java.base"), "NOTICE");
  EXPECT_EQ(slurp(dest / "jdk/lib/up"), "n");
}

TEST_F(ArchiveTest, TarRefusesLinksAndWritesThatLeaveTheDestination) {
  // This folder must exist, or a write through an escaping link would fail for lack of a place and
  // prove nothing.
  fs::create_directories(root / "jail" / "outside");
  std::string tgz = (root / "evil.tar.gz").string();
  // The link a shows why a target cannot be judged by its text. Read as text, b/c/../.. folds to
  // dest itself. On disk b/c is a link to b, so the two climbs lead from b to dest and then to the
  // jail, and a/outside/planted2 would land in the outside folder.
  writeTarGz(tgz, {{"../sibling.txt", "s"},
                   {"abs", "", Entry::Symlink, "/etc"},
                   {"up", "", Entry::Symlink, "../outside"},
                   {"up/planted", "p"},
                   {"hard", "", Entry::Hardlink, "/etc/passwd"},
                   // A link that is harmless by itself, then one that climbs
                   // through it, then a write through the second.
                   {"b/", "", Entry::Dir},
                   {"b/c", "", Entry::Symlink, "."},
                   {"a", "", Entry::Symlink, "b/c/../.."},
                   {"a/outside/planted2", "p2"},
                   {"ok.txt", "fine"}});
  ASSERT_TRUE(extractTarGz(tgz, dest.string()).ok());
  EXPECT_EQ(slurp(dest / "sibling.txt"), "s");
  // symlink_status looks at the name itself without following it, so a link whose target is
  // missing would be noticed as well.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "abs")));
  // The entry up/planted may create a real folder called up, so just a link of that name is ruled
  // out.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "up")) && fs::is_symlink(fs::symlink_status(dest / "up")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "hard")));
  EXPECT_EQ(slurp(dest / "ok.txt"), "fine");
  EXPECT_TRUE(fs::is_empty(root / "jail" / "outside"));
  EXPECT_FALSE(fs::exists(root / "jail" / "planted2"));
}

TEST_F(ArchiveTest, ExistingLinkAtAFileEntryIsReplacedNotFollowed) {
  std::ofstream(root / "jail" / "victim") << "keep";
  // Opening dest/f for writing would follow this link and overwrite victim, so the link has to
  // give way to a new file.
  fs::create_symlink(root / "jail" / "victim", dest / "f");
  std::string zip = (root / "f.zip").string();
  writeZip(zip, {{"f", "new"}});
  ASSERT_TRUE(extractZip(zip, dest.string()).ok());
  EXPECT_EQ(slurp(root / "jail" / "victim"), "keep");
  EXPECT_EQ(slurp(dest / "f"), "new");
}

TEST_F(ArchiveTest, BrokenInputsFailWithoutWritingOutside) {
  std::string good = (root / "good.tar.gz").string();
  writeTarGz(good, {{"big", std::string(200000, 'x')}, {"after", "y"}});
  std::string data = slurp(good);
  // The inputs are half a gzip stream, plain text, a zip signature followed by zeros, and no bytes
  // at all. Each goes to the same bad.bin, so the file name gives no hint of the format.
  struct Case {
    std::string label, bytes;
  } cases[] = {
      {"truncated tar.gz", data.substr(0, data.size() / 2)},
      {"error page", "<html><body>502 Bad Gateway</body></html>"},
      {"truncated zip", std::string("PK\x03\x04", 4) + std::string(100, '\0')},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    std::string p = (root / "bad.bin").string();
    std::ofstream(p, std::ios::binary) << c.bytes;
    EXPECT_FALSE(extractArchive(p, dest.string()).ok()) << c.label;
  }
  EXPECT_FALSE(extractArchive((root / "missing.zip").string(), dest.string()).ok());
  expectJailIntact();
}

}  // namespace
