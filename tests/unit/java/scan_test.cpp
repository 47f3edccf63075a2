/*
 * Plants fake runtimes where scanJava looks and checks the list, its cache and the choices made
 * from it. The sources are the configured path, PATH, the app's runtimes folder and .jdks under
 * the home folder. PATH and HOME belong to the whole process, so the fixture saves them, replaces
 * them for one test and puts them back. Most checks look for the planted paths instead of
 * comparing whole lists, because the machine may contribute entries of its own.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "fake_java.h"
#include "java/java.h"
#include "java/ready.h"

namespace {

using testsupport::makeTempDir;
namespace fs = std::filesystem;

// A data directory, a PATH and a HOME of fake runtimes; the machine's own
// well-known folders still take part.
class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = makeTempDir("scan");
    // getenv gives null for a variable that is not set, and a std::string must not be built from
    // null. The value is copied because setenv may replace the storage behind the pointer.
    oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    // The fake folder comes first, and the system folders stay because the scripts call cat, which
    // the shell finds through PATH.
    setenv("PATH", ((root / "pathbin").string() + ":/usr/bin:/bin").c_str(), 1);
    setenv("HOME", (root / "home").string().c_str(), 1);
    app = std::make_unique<App>((root / "data").string());
    app->settings.init((root / "data" / "settings.json").string(), Settings{});
    fs::create_directories(root / "data");
  }
  void TearDown() override {
    setenv("PATH", oldPath.c_str(), 1);
    setenv("HOME", oldHome.c_str(), 1);
    fs::remove_all(root);
  }
  std::string runtimes(const std::string& rel) { return (fs::path(app->runtimesDir()) / rel).string(); }
  void setJavaPath(const std::string& p) {
    app->settings.update([&](Settings& s) { s.JavaPath = p; });
  }
  // Returns a pointer into list, valid only while that list lives unchanged, or null when the path
  // is missing.
  const JavaInfo* find(const std::vector<JavaInfo>& list, const std::string& path) {
    for (const auto& j : list)
      if (j.Path == path) return &j;
    return nullptr;
  }
  fs::path root;
  std::string oldPath, oldHome;
  std::unique_ptr<App> app;
};

TEST_F(ScanTest, FindsEachSourceProbesAndSorts) {
  std::string manual = fakejava::write(root / "manual" / "bin" / "java", fakejava::banner("1.8.0_392"));
  std::string onPath = fakejava::write(root / "pathbin" / "java", fakejava::banner("21.0.2"));
  std::string fixed = fakejava::write(runtimes("java17-linux-x64/linux-x64/bin/java"), fakejava::banner("17.0.9"));
  std::string deep = fakejava::write(runtimes("zulu/jdk-11.0.20/bin/java"), fakejava::banner("11.0.20"));
  // Silent with exit code 1, so the probe fails and the scan must leave this runtime out.
  fakejava::write(runtimes("broken/bin/java"), "", 1);
  std::string jdks = fakejava::write(root / "home" / ".jdks" / "jdk-22" / "bin" / "java", fakejava::banner("22"));
  // A jre nested in a JDK is a runtime of its own and gets a separate entry.
  std::string jre =
      fakejava::write(root / "home" / ".jdks" / "jdk-22" / "jre" / "bin" / "java", fakejava::banner("22"));
  setJavaPath(manual);

  auto list = scanJava(*app);
  struct Want {
    std::string path, source;
    int major;
  } wants[] = {{manual, "手动指定", 8},    {onPath, "系统 PATH", 21}, {fixed, "TOVRA 运行时", 17},
               {deep, "TOVRA 运行时", 11}, {jdks, "本机安装", 22},    {jre, "本机安装", 22}};
  for (const auto& w : wants) {
    const JavaInfo* j = find(list, w.path);
    ASSERT_NE(j, nullptr) << w.path;
    EXPECT_EQ(j->Source, w.source) << w.path;
    EXPECT_EQ(j->Major, w.major) << w.path;
  }
  EXPECT_EQ(find(list, runtimes("broken/bin/java")), nullptr);
  // Newer majors come first and equal majors go by path. Of the two 22s, jdk-22/bin/java therefore
  // precedes jdk-22/jre/bin/java.
  for (size_t i = 1; i < list.size(); i++) {
    bool ordered =
        list[i - 1].Major > list[i].Major || (list[i - 1].Major == list[i].Major && list[i - 1].Path <= list[i].Path);
    EXPECT_TRUE(ordered) << list[i - 1].Path << " before " << list[i].Path;
  }
  Json encoded = javaListJson(list);
  ASSERT_TRUE(encoded.is_array());
  EXPECT_EQ(encoded[0].size(), 4u);
  EXPECT_TRUE(encoded[0].contains("path") && encoded[0].contains("source"));
  // An empty list is encoded as null, not as an empty array.
  EXPECT_TRUE(javaListJson({}).is_null());
}

TEST_F(ScanTest, SamePathTextIsListedOnceUnderItsFirstSource) {
  std::string onPath = fakejava::write(root / "pathbin" / "java", fakejava::banner("21.0.2"));
  // The file can be reached through both the setting and PATH. The setting counts as the earlier
  // source, so its label is kept.
  setJavaPath(onPath);
  auto list = scanJava(*app);
  int seen = 0;
  for (const auto& j : list)
    if (j.Path == onPath) {
      seen++;
      EXPECT_EQ(j.Source, "手动指定");
    }
  EXPECT_EQ(seen, 1);
}

TEST_F(ScanTest, CacheServesUntilEmptied) {
  std::string onPath = fakejava::write(root / "pathbin" / "java", fakejava::banner("21.0.2"));
  // This first call fills the cache. Deleting the file does not touch it, so the entry stays until
  // clearJavaCache forces a new scan.
  ASSERT_NE(find(javaList(*app), onPath), nullptr);
  fs::remove(onPath);
  EXPECT_NE(find(javaList(*app), onPath), nullptr) << "the list comes from the cache";
  clearJavaCache(*app);
  EXPECT_EQ(find(javaList(*app), onPath), nullptr);
}

TEST_F(ScanTest, EnsureAndResolvePickByRequirement) {
  std::string old = fakejava::write(root / "manual" / "bin" / "java", fakejava::banner("1.8.0_392"));
  std::string j21 = fakejava::write(root / "pathbin" / "java", fakejava::banner("21.0.2"));
  std::string j17 = fakejava::write(runtimes("java17-linux-x64/linux-x64/bin/java"), fakejava::banner("17.0.9"));
  setJavaPath(old);

  // The configured Java 8 is passed over for 17; among the 17s (this
  // machine may have its own) the first by path wins.
  auto need17 = ensureJavaReady(*app, "", 0);
  // An empty component with major 0 means Java 17, the value componentMajor gives for an empty
  // name.
  ASSERT_TRUE(need17.ok()) << need17.msg();
  // The winner may belong to the machine, so its major is probed instead of expecting j17. It
  // cannot sort after j17, because equal majors are taken in path order.
  EXPECT_EQ(probeJava(*need17).major, 17);
  EXPECT_LE(*need17, j17);
  auto delta = ensureJavaReady(*app, "java-runtime-delta", 0);
  ASSERT_TRUE(delta.ok());
  // Delta needs 21, so the configured Java 8 does not qualify and the exact match from PATH is
  // used.
  EXPECT_EQ(*delta, j21);
  // The configured runtime meets an old requirement directly.
  auto legacy = ensureJavaReady(*app, "jre-legacy", 0);
  ASSERT_TRUE(legacy.ok());
  EXPECT_EQ(*legacy, old);

  // A launch takes the requested runtime, then the configured one, without
  // comparing majors.
  auto requested = resolveJava(*app, j21, "java-runtime-epsilon", 0);
  ASSERT_TRUE(requested.ok());
  // Epsilon maps to 25, yet the requested Java 21 is accepted.
  EXPECT_EQ(*requested, j21);
  auto configured = resolveJava(*app, (root / "nope").string(), "java-runtime-delta", 0);
  ASSERT_TRUE(configured.ok());
  // The requested file does not exist, so the configured Java 8 is taken even though delta maps to
  // 21.
  EXPECT_EQ(*configured, old);
}

}  // namespace
