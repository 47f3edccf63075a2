/*
 * Builds small jars with libzip in a temporary folder, runs extractNatives over them and checks
 * what lands in the destination. makeJar writes the input archives and listDir reads the result
 * back, so the tests compare whole folder listings and a stray file fails as surely as a missing
 * one. One test covers which entries are taken and under which name; the other passes explicit
 * size limits and checks both the refusal text and what stays on disk.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include "base/files.h"
#include "launch/natives.h"
#include "support/launcher.h"

namespace {

// Writes a jar with the given (name, content) entries; a name ending in "/"
// is a folder entry.
void makeJar(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  int e = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &e);
  ASSERT_NE(z, nullptr);
  for (const auto& [name, content] : entries) {
    if (name.back() == '/') {
      zip_dir_add(z, name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    // The final 0 leaves the buffer with the caller, and libzip reads it only in zip_close, so the
    // entries must stay alive until then.
    zip_source_t* src = zip_source_buffer(z, content.data(), content.size(), 0);
    ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE), 0) << name;
  }
  ASSERT_EQ(zip_close(z), 0);
}

std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // directory_iterator gives no fixed order, so the names are sorted to compare equal to a literal
  // list.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(ExtractNatives, FlattensFiltersAndStaysInside) {
  fs::path tmp = testsupport::makeTempDir("tovra-natives");
  std::string jar1 = (tmp / "a.jar").string(), jar2 = (tmp / "b.jar").string();
  makeJar(jar1, {{"META-INF/", ""},
                 {"META-INF/evil.so", "x"},
                 {"linux/x64/org/lwjgl/", ""},
                 {"linux/x64/org/lwjgl/liblwjgl.so", "first"},
                 {"other/liblwjgl.so", "second"},  // same base name: the later entry wins
                 {"../escape.so", "escape"},
                 {"../../up/..", "dots"},
                 {"README.txt", "text"},
                 {"lib.SO", "case"},
                 {"win/lwjgl.dll", "dll"},
                 {"mac/liblwjgl.dylib", "dylib"}});
  makeJar(jar2, {{"libopenal.so", "openal"}});
  ASSERT_TRUE(writeFile((tmp / "broken.jar").string(), "not a zip").ok());
  std::string dest = (tmp / "out" / "natives").string();

  ASSERT_TRUE(extractNatives({jar1, (tmp / "broken.jar").string(), (tmp / "missing.jar").string(), jar2}, dest).ok());
  // The match on ".so" is case-sensitive, so lib.SO is left out, and "../escape.so" is kept under
  // its base name only. The unreadable and the absent jar neither fail the call nor stop jar2
  // after them.
  EXPECT_EQ(listDir(dest),
            (std::vector<std::string>{"escape.so", "liblwjgl.dylib", "liblwjgl.so", "libopenal.so", "lwjgl.dll"}));
  EXPECT_EQ(readFile(dest + "/liblwjgl.so").value(), "second");
  EXPECT_FALSE(fs::exists(tmp / "out" / "escape.so"));
  EXPECT_FALSE(fs::exists(tmp / "escape.so"));
  fs::remove_all(tmp);
}

// A jar whose libraries inflate past the limits every unpacking keeps is
// refused, and no part of the refused entry stays behind.
TEST(ExtractNatives, EntriesPastTheLimitsAreRefusedWhole) {
  fs::path tmp = testsupport::makeTempDir("tovra-natives-limits");
  std::string jar = (tmp / "natives-linux.jar").string();
  makeJar(jar, {{"linux/liba.so", std::string(3000, 'a')}, {"linux/libb.so", std::string(3000, 'b')}});
  struct Case {
    const char* name;
    UnpackLimits limits;
    const char* says;
    // Files expected in the destination after the refusal. With a total of 5000, liba.so (3000)
    // fits and stays, while libb.so would make 6000 and leaves nothing.
    std::vector<std::string> left;
  } cases[] = {
      {"one entry",
       {.entryBytes = 2048, .totalBytes = 1 << 20},
       "natives-linux.jar：linux/liba.so 解压后超过单个文件上限（2048 字节）",
       {}},
      {"all entries",
       {.entryBytes = 4096, .totalBytes = 5000},
       "natives-linux.jar：解压后总大小超过上限（5000 字节）",
       {"liba.so"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dest = (tmp / c.name).string();
    Status st = extractNatives({jar}, dest, c.limits);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.msg(), c.says);
    EXPECT_EQ(listDir(dest), c.left);
    for (const auto& f : c.left) EXPECT_EQ(fs::file_size(fs::path(dest) / f), 3000u);
  }
  // Within the limits both land whole.
  std::string dest = (tmp / "fits").string();
  // The total limit is inclusive: 3000 + 3000 is exactly 6000 and still passes.
  ASSERT_TRUE(extractNatives({jar}, dest, {.entryBytes = 4096, .totalBytes = 6000}).ok());
  EXPECT_EQ(listDir(dest), (std::vector<std::string>{"liba.so", "libb.so"}));
  fs::remove_all(tmp);
}
