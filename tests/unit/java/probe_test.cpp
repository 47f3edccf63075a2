/*
 * Covers how a Java runtime is recognised, chosen and found: reading a version banner, running a
 * candidate, mapping a component name to a major, picking from a list and searching a folder. An
 * unreadable banner still counts as a runtime, with major 0 and a piece of its output as the
 * version, so success and major are checked separately. The tests that run candidates mostly use
 * shell scripts in a temporary folder instead of real runtimes.
 */
#include <gtest/gtest.h>

#include "fake_java.h"
#include "java/java.h"

namespace {

using testsupport::makeTempDir;
namespace fs = std::filesystem;

TEST(JavaBanner, ReadsVersionAndMajor) {
  // Major 0 means that no number could be read: "17-ea" keeps its text as the version but gets 0,
  // while "1.8.0_392" gives 8 from the part after "1.".
  struct Case {
    std::string output, version;
    int major;
  } cases[] = {
      {fakejava::banner("1.8.0_392"), "1.8.0_392", 8},
      {fakejava::banner("21"), "21", 21},
      {fakejava::banner("17.0.9"), "17.0.9", 17},
      {fakejava::banner("17-ea"), "17-ea", 0},
      {"java version \"1.\"", "1.", 0},
      {"  \n\n  ", "未知版本", 0},
      {"Error: could not open `C:\\jre\\lib\\amd64\\jvm.cfg' because of reasons\nsecond line",
       "Error: could not open `C:\\jre\\lib\\amd64\\jv", 0},
      {"short wrapper text\r\nmore", "short wrapper text", 0},
      // The 42-byte cut never splits a character.
      {"x错误：找不到或无法加载主类，请检查运行时的安装目录", "x错误：找不到或无法加载主类", 0},
  };
  // In the last row x takes 1 byte and thirteen three-byte characters take 39. A fourteenth would
  // end at byte 43, past the cut, so the version stops at 40 bytes.
  for (const auto& c : cases) {
    JavaProbe p = parseJavaBanner(c.output);
    EXPECT_TRUE(p.ok) << c.output;
    EXPECT_EQ(p.version, c.version) << c.output;
    EXPECT_EQ(p.major, c.major) << c.output;
  }
}

TEST(JavaProbe, RunsFakeRuntimes) {
  auto dir = makeTempDir("probe");
  // Output outweighs the exit code: the wrapper exits with 1 but printed something, so it passes.
  // Silence passes with code 0 and fails only together with code 1.
  struct Case {
    std::string name, banner;
    int code;
    bool ok;
    std::string version;
    int major;
  } cases[] = {
      {"j8", fakejava::banner("1.8.0_392"), 0, true, "1.8.0_392", 8},
      {"j21", fakejava::banner("21"), 0, true, "21", 21},
      {"jea", fakejava::banner("17-ea"), 0, true, "17-ea", 0},
      {"wrapper", "Error: A JNI error has occurred, please check your installation", 1, true,
       "Error: A JNI error has occurred, please ch", 0},
      {"silent-ok", "", 0, true, "未知版本", 0},
      {"silent-fail", "", 1, false, "", 0},
  };
  for (const auto& c : cases) {
    std::string path = fakejava::write(dir / c.name / "bin" / "java", c.banner, c.code);
    JavaProbe p = probeJava(path);
    EXPECT_EQ(p.ok, c.ok) << c.name;
    EXPECT_EQ(p.version, c.version) << c.name;
    EXPECT_EQ(p.major, c.major) << c.name;
  }
  EXPECT_FALSE(probeJava((dir / "missing" / "java").string()).ok);
  EXPECT_FALSE(probeJava(dir.string()).ok) << "a folder is not a runtime";
  fs::remove_all(dir);
}

TEST(JavaProbe, HangingCandidateIsKilledAtTheTimeout) {
  auto dir = makeTempDir("probe");
  // The extra text runs after the banner and before the exit, so both scripts would hold the probe
  // for 30 seconds if the limit did not end it.
  std::string quiet = fakejava::write(dir / "quiet" / "java", "", 0, "sleep 30\n");
  std::string chatty = fakejava::write(dir / "chatty" / "java", fakejava::banner("11.0.2"), 0, "sleep 30\n");
  EXPECT_FALSE(probeJava(quiet, 300).ok);
  // What it printed before hanging still identifies it.
  JavaProbe p = probeJava(chatty, 300);
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.major, 11);
  fs::remove_all(dir);
}

TEST(JavaProbe, WindowedExecutableIsProbedThroughItsConsoleTwin) {
  auto dir = makeTempDir("probe");
  // This script is silent and exits with 1, which would fail if it were run itself. Success
  // therefore has to come from java.exe in the same folder.
  std::string windowed = fakejava::write(dir / "bin" / "javaw.exe", "", 1);
  fakejava::write(dir / "bin" / "java.exe", fakejava::banner("21.0.1"));
  JavaProbe p = probeJava(windowed);
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.version, "21.0.1");
  fs::remove_all(dir);
}

TEST(JavaProbe, MachineJava17IsProbedAs17) {
  // Depends on the machine, so the test skips itself when this runtime is not installed.
  const std::string jdk = "/usr/lib/jvm/java-17-openjdk-amd64/bin/java";
  if (!fs::exists(jdk)) GTEST_SKIP() << "no system Java 17 here";
  JavaProbe p = probeJava(jdk);
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.major, 17);
  EXPECT_TRUE(p.version.rfind("17.", 0) == 0) << p.version;
}

TEST(ComponentMajor, MapsComponentNames) {
  // Parts of a name are enough for a match, as "x-delta-y" shows, and epsilon wins over delta when
  // both occur. Matching is case-sensitive, so "JRE-LEGACY" falls back to 17 like the empty name.
  std::pair<std::string, int> cases[] = {
      {"jre-legacy", 8},
      {"java-runtime-alpha", 16},
      {"java-runtime-beta", 17},
      {"java-runtime-gamma", 17},
      {"java-runtime-delta", 21},
      {"java-runtime-epsilon", 25},
      {"", 17},
      {"java-runtime-gamma-snapshot", 17},
      {"x-delta-y", 21},
      {"epsilon-delta", 25},
      {"JRE-LEGACY", 17},
  };
  for (const auto& [name, major] : cases) EXPECT_EQ(componentMajor(name), major) << name;
}

TEST(BestJava, ChoosesExactThenSmallestNewer) {
  std::vector<JavaInfo> list{
      {"/j/21", "21", 21, ""}, {"/j/17a", "17", 17, ""}, {"/j/17b", "17", 17, ""}, {"/j/8", "1.8", 8, ""}};
  // The first exact match wins, so 17 gives /j/17a and not /j/17b. Otherwise the smallest newer
  // major is taken, 21 for 18 and 8 for 5, and 22 finds nothing. A requirement of zero or less
  // gives /j/21, both the head of the list and its newest.
  std::pair<int, std::string> cases[] = {
      {17, "/j/17a"}, {18, "/j/21"}, {22, ""}, {0, "/j/21"}, {-3, "/j/21"}, {8, "/j/8"}, {5, "/j/8"},
  };
  for (const auto& [want, path] : cases) EXPECT_EQ(bestJavaOf(list, want), path) << want;
  EXPECT_EQ(bestJavaOf({}, 17), "");
  // Smallest newer wins wherever it sits in the list.
  std::vector<JavaInfo> unsorted{{"/a", "25", 25, ""}, {"/b", "21", 21, ""}, {"/c", "22", 22, ""}};
  EXPECT_EQ(bestJavaOf(unsorted, 18), "/b");
}

TEST(FindJavaBin, WalksInLexicalOrderForBinFolders) {
  auto dir = makeTempDir("findbin");
  auto touch = [&](const fs::path& rel) {
    fs::create_directories((dir / rel).parent_path());
    std::ofstream(dir / rel) << "x";
  };
  touch("b-jdk/bin/java");
  touch("a-jdk/lib/java");    // not under bin
  touch("a-jdk/bin/java/x");  // a folder named java is not a hit
  touch("c-jdk/BIN/JAVAW.EXE");
  touch("c-jdk/Bin/java.EXE");
  // Linux skips a-jdk, which has no file called java directly under bin. Windows skips b-jdk as
  // well, because it wants an .exe name; it ignores case, and BIN sorts before Bin.
  EXPECT_EQ(findJavaBin(dir.string(), linuxProfile()), (dir / "b-jdk/bin/java").string());
  EXPECT_EQ(findJavaBin(dir.string(), windowsProfile()), (dir / "c-jdk/BIN/JAVAW.EXE").string());
  EXPECT_EQ(findJavaBinConsole(dir.string()), (dir / "b-jdk/bin/java").string());
  fs::remove_all(dir / "b-jdk");
  // The console search passes over JAVAW.EXE although its folder comes first, and goes on to
  // java.EXE.
  EXPECT_EQ(findJavaBinConsole(dir.string()), (dir / "c-jdk/Bin/java.EXE").string());
  // A folder that does not exist gives an empty path, not an error.
  EXPECT_EQ(findJavaBin((dir / "none").string()), "");
  fs::remove_all(dir);
}

}  // namespace
