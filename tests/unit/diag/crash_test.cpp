// Crash analysis against real reports and logs, the edge cases of the rules,
// and the export ZIP.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "diag/crash.h"
#include "support/launcher.h"

namespace {

namespace fs = std::filesystem;

// The source folder is fixed at build time, so the sample files are found whatever the working
// directory is.
const std::string kData = std::string(TOVRA_SOURCE_DIR) + "/tests/data/crash/";

// The advice is compared as whole strings, so a changed wording in the analysis must be changed
// here as well.
const char* kOOM = "内存不足导致崩溃：请在设置里调大最大内存（建议 4096MB 以上），并关闭其他占用内存的程序。";
const char* kOldJava = "当前 Java 版本过低，无法加载该模组/版本，请在 Java 运行时里下载更高版本 Java 后重试。";
const char* kGraphics = "图形/音频初始化失败：请更新显卡驱动，确认显卡支持 OpenGL，并安装最新图形驱动组件。";
const char* kUnknown = "未识别到明确原因，请把下方堆栈与运行日志一起反馈；也可先尝试重新安装版本、清理缓存。";
const char* kNone = "未解析到异常类型，建议查看运行日志中的最后若干行定位问题。";
// Expects the class name with dots, the form the analysis reports even when the log writes it with
// slashes.
std::string missingAdvice(const std::string& cls) {
  return "缺少类 " + cls + "：通常是依赖库缺失或模组不完整，可重新安装该版本，或检查对应模组是否装好。";
}
std::string modAdvice(const std::string& jar) {
  return "涉及模组：" + jar + "，若刚安装该模组，可先禁用排查是否冲突。";
}

// What one sample must yield. An empty exception or missing means that none may be found, while
// advice and each of mods only need to be among the advice given.
struct Case {
  std::string file, exception, missing, advice;
  std::vector<std::string> mods;
};

// Creates the parent folders first. The stream closes at the end of its statement, so the text is
// on disk when the function returns.
void writeText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The analysis takes a path, so the text goes through a temporary file. If no report comes back an
// empty one is returned, and the test then fails on its expectations instead of dereferencing
// nothing.
CrashReport parseText(const std::string& text) {
  fs::path dir = testsupport::makeTempDir("tovra-crash");
  writeText(dir / "r.txt", text);
  auto r = parseCrash((dir / "r.txt").string());
  fs::remove_all(dir);
  return r ? *r : CrashReport{};
}

bool has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

TEST(CrashAnalysis, RealReportsAndLogs) {
  // Exception and missing class are looked for separately, so a sample may have one without the
  // other: the OptiFine log names a class but no exception. When a rule such as low Java memory or
  // an old Java version gives the better reason, that text is the expected advice even if a class
  // is missing too.
  const std::vector<Case> cases = {
      {"reports/crash-2023-02-24_13.17.55-client.txt", "java.lang.UnsatisfiedLinkError", "", kUnknown, {}},
      {"reports/fabric-1.17.1-entrypoint-runtimeexception.txt", "java.lang.IllegalArgumentException", "", kUnknown, {}},
      {"reports/fabric-1.20.4-sodium-rtss-incompatible.txt", "java.lang.RuntimeException", "", kUnknown, {}},
      {"reports/forge-1.12.2-noclassdeffounderror-classnotfound.txt",
       "java.lang.NullPointerException",
       "cer",
       missingAdvice("cer"),
       {}},
      {"reports/forge-1.12.2-noclassdeffounderror-coremods.txt",
       "java.lang.NoClassDefFoundError",
       "blk",
       missingAdvice("blk"),
       {}},
      {"reports/forge-1.12.2-outofmemoryerror-heap.txt", "java.lang.OutOfMemoryError", "", kOOM, {}},
      {"reports/forge-1.16.5-optifine-illegalargument-mixin-metadata.txt",
       "java.lang.IllegalArgumentException",
       "",
       kUnknown,
       {}},
      {"reports/forge-1.7.10-loaderexception-classnotfound-unsupportedclassversion.txt",
       "java.lang.UnsupportedClassVersionError",
       "mods.flammpfeil.slashblade.SlashBlade",
       kOldJava,
       {}},
      {"reports/forge-1.7.10-lwjgl2-pixel-format-not-accelerated.txt", "org.lwjgl.LWJGLException", "", kGraphics, {}},
      {"reports/forge-1.8.9-outofmemoryerror-rendering.txt", "java.lang.OutOfMemoryError", "", kOOM, {}},
      {"reports/forge-1.8.9-splash-lwjglexception-context.txt", "org.lwjgl.LWJGLException", "", kGraphics, {}},
      {"logs/fabric-1.16.5-mod-conflict-fatal.log",
       "net.fabricmc.loader.util.sat4j.specs.ContradictionException",
       "",
       kUnknown,
       {"OfflineSkins_1.16.5_v1a.jar\", ignoring", "stoneholm-1.16.52-1.2.2.jar\", ignoring"}},
      {"logs/forge-1.16.4-lwjgl-unsatisfiedlinkerror.log", "", "", kNone, {}},
      {"logs/forge-1.16.5-macos-glfw-error.log", "java.lang.IllegalStateException", "", kUnknown, {}},
      {"logs/forge-1.20.1-mixin-critical-injection-failure.log",
       // The rule looks for "Mixin" with a capital: the package name does not count.
       "org.spongepowered.asm.mixin.injection.throwables.InjectionError",
       "",
       kUnknown,
       {}},
      {"logs/latest-optifine-1.20-with-errors.log",
       "",
       "sun.misc.SharedSecrets",
       missingAdvice("sun.misc.SharedSecrets"),
       {}},
      {"logs/latest-vanilla-clean.log", "", "", kNone, {}},
      {"logs/quilt-1.19.4-mixin-apply-failed-with-crash-report.log",
       "org.spongepowered.asm.mixin.throwables.ClassMetadataNotFoundException",
       "net.minecraft.class_809$class_811",
       missingAdvice("net.minecraft.class_809$class_811"),
       {}},
  };
  for (const auto& c : cases) {
    // Adds the file name to a failure, which otherwise would only show the line inside the loop.
    SCOPED_TRACE(c.file);
    auto r = parseCrash(kData + c.file);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Exception, c.exception);
    EXPECT_EQ(r->MissingClass, c.missing);
    // Other advice may stand beside the expected one, so the list is searched and not compared as
    // a whole.
    EXPECT_TRUE(has(r->Advice, c.advice)) << r->Advice.back();
    for (const auto& m : c.mods) EXPECT_TRUE(has(r->Advice, modAdvice(m))) << m;
    EXPECT_LE(r->Stack.size(), 14u);
    // Only the bare file name is reported, without the folder.
    EXPECT_EQ(r->File, fs::path(c.file).filename().string());
  }
}

TEST(CrashAnalysis, RuleEdgeCases) {
  // Of several causes the last one counts, as it is the root of the chain. The slashes in
  // net/example/Foo become dots. The stack has four lines: the first exception, its "at" line and
  // the two "Caused by" lines.
  auto r = parseText(
      "---- Minecraft Crash Report ----\n"
      "Description: Initializing game\n\n"
      "java.lang.RuntimeException: boom\n"
      "\tat a.b.C.d(C.java:1)\n"
      "Caused by: java.lang.IllegalStateException: first\n"
      "Caused by: java.lang.ClassNotFoundException: net/example/Foo\n");
  EXPECT_EQ(r.Title, "Initializing game");
  EXPECT_EQ(r.Exception, "java.lang.ClassNotFoundException");
  EXPECT_EQ(r.MissingClass, "net.example.Foo");
  EXPECT_EQ(r.Advice, std::vector<std::string>{missingAdvice("net.example.Foo")});
  EXPECT_EQ(r.Stack.size(), 4u);

  r = parseText("java.lang.OutOfMemoryError: Java heap space\n");
  // A recognised cause stands alone, without the fallback for unknown errors added to it.
  EXPECT_EQ(r.Advice, std::vector<std::string>{kOOM});
  EXPECT_TRUE(r.MissingClass.empty());

  // One mod advice per distinct jar, Windows and POSIX separators alike.
  r = parseText(
      "loading C:\\game\\mods\\sodium.jar\nloading /home/x/mods/sodium.jar/inner\n"
      "at /x/mods/lithium.jar\nnothing here\n");
  // sodium.jar appears twice with different separators and once with "/inner" behind it, yet gives
  // one advice. The jars keep the order of the text, and the note that no exception was found
  // comes last.
  EXPECT_EQ(r.Advice, (std::vector<std::string>{modAdvice("sodium.jar"), modAdvice("lithium.jar"), kNone}));

  // More than 14 stack lines are cut.
  std::string deep = "java.lang.Error: x\n";
  // Together with the first line this makes 41 stack lines.
  for (int i = 0; i < 40; i++) deep += "\tat f" + std::to_string(i) + "()\n";
  EXPECT_EQ(parseText(deep).Stack.size(), 14u);
}

// Broken UTF-8 and a line far over the reader's buffer are analysed, not refused.
TEST(CrashAnalysis, InvalidUtf8AndHugeLines) {
  // 0xff and 0xfe never occur in UTF-8, and further down 0xc3 lacks the byte that has to follow
  // it. Both forms must pass through the line matching.
  std::string text = "Description: \xff\xfe bad\n";
  // A single line of 5 MiB stands before the cause, so a reader that gave up on long lines would
  // never see the exception after it.
  text += std::string(5 << 20, 'x') + "\n";
  text += "Caused by: java.lang.OutOfMemoryError: \xc3\x28\n";
  auto r = parseText(text);
  EXPECT_EQ(r.Exception, "java.lang.OutOfMemoryError");
  EXPECT_EQ(r.Advice.back(), kOOM);
  // The report keeps the raw bytes of the title. Making them valid is left to the JSON output,
  // which is checked next; with exceptions off, a failed parse shows up as a discarded value.
  EXPECT_EQ(r.Title, "\xff\xfe bad");
  // The reply is still valid JSON text.
  EXPECT_FALSE(Json::parse(dumpCompactEscaped(crashReportJson(r)), nullptr, false).is_discarded());
}

// A log far over the reading windows: the head's title and stack, the
// tail's last cause and serious lines.
TEST(CrashAnalysis, HugeLogHeadAndTail) {
  fs::path dir = testsupport::makeTempDir("tovra-huge");
  {
    // The block closes the stream before the analysis opens the file; otherwise the last lines
    // could still sit in its buffer.
    std::ofstream out(dir / "latest.log", std::ios::binary);
    out << "Description: Rendering\njava.lang.IllegalStateException: first\n\tat a.b()\n";
    std::string filler;
    // The filler contains the word Error in harmless lines, so it also competes for places in the
    // stack and among the serious lines.
    for (int i = 0; i < 1000; i++) filler += "[12:00:00] [main/INFO]: chunk loaded at 0 0 with Error-free state\n";
    for (int i = 0; i < 600; i++) out << filler;  // ~40 MB
    out << "[12:00:01] [main/ERROR]: last one\nCaused by: java.lang.OutOfMemoryError: Java heap space\n";
  }
  auto r = parseCrash((dir / "latest.log").string());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Title, "Rendering");
  // The exception comes from the end of the file although the head names another one, since the
  // later cause wins.
  EXPECT_EQ(r->Exception, "java.lang.OutOfMemoryError");
  // Head and tail hold only five lines of their own, so most of these fourteen are filler lines
  // that matched on Error. The first place must still belong to the exception at the head.
  EXPECT_EQ(r->Stack.size(), 14u);
  EXPECT_EQ(r->Stack[0], "java.lang.IllegalStateException: first");
  EXPECT_EQ(r->Advice.back(), kOOM);
  auto fatal = logFatalLines((dir / "latest.log").string());
  ASSERT_FALSE(fatal.empty());
  // The serious lines are taken from the end, so the newest one is last.
  EXPECT_EQ(fatal.back(), "Caused by: java.lang.OutOfMemoryError: Java heap space");
  fs::remove_all(dir);
}

TEST(CrashAnalysis, LogFatalKeepsTheLastTwelve) {
  fs::path dir = testsupport::makeTempDir("tovra-log");
  std::string text;
  // Each round writes one harmless and one serious line, the latter with spaces around it. Of the
  // 20 serious lines the last twelve are 9 to 20, in file order and trimmed.
  for (int i = 1; i <= 20; i++)
    text += "[main/INFO]: fine " + std::to_string(i) + "\n  [main/ERROR]: bad " + std::to_string(i) + "  \n";
  writeText(dir / "latest.log", text);
  auto lines = logFatalLines((dir / "latest.log").string());
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines.front(), "[main/ERROR]: bad 9");
  EXPECT_EQ(lines.back(), "[main/ERROR]: bad 20");
  // A missing log gives an empty list, so callers need no check beforehand.
  EXPECT_TRUE(logFatalLines((dir / "missing.log").string()).empty());
  auto real = logFatalLines(kData + "logs/latest-optifine-1.20-with-errors.log");
  EXPECT_EQ(real.size(), 12u);
  fs::remove_all(dir);
}

// Returns no names both for an archive without entries and for a file that can't be opened, so a
// caller that expects an empty archive must also check that the file exists.
std::vector<std::string> zipNames(const fs::path& p) {
  std::vector<std::string> names;
  int code = 0;
  zip_t* z = zip_open(p.c_str(), ZIP_RDONLY, &code);
  if (!z) return names;
  // The name returned by libzip belongs to the archive. It is copied into the vector here, before
  // zip_close makes the pointer invalid.
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); i++) names.push_back(zip_get_name(z, i, 0));
  zip_close(z);
  return names;
}

TEST(CrashExport, NewestTenAndTheLogLines) {
  fs::path dir = testsupport::makeTempDir("tovra-export");
  fs::path crash = dir / "crash-reports";
  auto now = fs::file_time_type::clock::now();
  for (int i = 0; i < 15; i++) {
    fs::path f = crash / ("crash-" + std::to_string(i) + ".txt");
    writeText(f, "report " + std::to_string(i));
    // The files are written within moments of each other, so their times are set by hand, and
    // after writing, which would change them again. Report i is 100 - i minutes old: 0 is the
    // oldest with 100 and 14 the newest with 86.
    fs::last_write_time(f, now - std::chrono::minutes(100 - i));
  }
  writeText(crash / "notes.md", "not a report");
  fs::path zipPath = dir / "out.zip";
  ASSERT_TRUE(exportCrashTo(crash.string(), {"ERROR a", "ERROR b"}, zipPath.string()).ok());
  auto names = zipNames(zipPath);
  // Ten reports and the log lines. The newest ten are 5 to 14, and notes.md doesn't count because
  // it is not a .txt file.
  ASSERT_EQ(names.size(), 11u);
  for (int i = 5; i < 15; i++) EXPECT_TRUE(has(names, "crash-reports/crash-" + std::to_string(i) + ".txt")) << i;
  EXPECT_TRUE(has(names, "latest-fatal-log.txt"));

  // Only non-report entries: still a ZIP; a missing or empty folder: refused.
  fs::path other = dir / "other";
  writeText(other / "x.log", "x");
  ASSERT_TRUE(exportCrashTo(other.string(), {}, (dir / "empty.zip").string()).ok());
  EXPECT_TRUE(zipNames(dir / "empty.zip").empty());
  // libzip writes no file when an archive has no entries, so the export has to produce the empty
  // archive by other means. zipNames alone would not notice its absence.
  EXPECT_TRUE(fs::exists(dir / "empty.zip"));
  fs::create_directories(dir / "none");
  for (auto d : {dir / "none", dir / "absent"}) {
    Status st = exportCrashTo(d.string(), {}, (dir / "no.zip").string());
    ASSERT_FALSE(st.ok());
    // An empty folder and a missing one are the same to the user, so both give this message,
    // marked as a bad request rather than an internal failure.
    EXPECT_EQ(st.msg(), "暂无崩溃报告可导出");
    EXPECT_EQ(st.kind(), ErrorKind::BadRequest);
  }
  fs::remove_all(dir);
}

TEST(CrashLatest, NewestReportOfAFolderOfThousands) {
  fs::path dir = testsupport::makeTempDir("tovra-many");
  auto now = fs::file_time_type::clock::now();
  for (int i = 0; i < 10000; i++) {
    fs::path f = dir / ("c" + std::to_string(i) + ".txt");
    std::ofstream(f) << "x";
    // File i is 20000 - i seconds old, so c9999 is the newest at 10001 seconds.
    fs::last_write_time(f, now - std::chrono::seconds(20000 - i));
  }
  // This folder is made last and is newer than the reports, so it would win if folders or names
  // that merely contain ".txt" were considered.
  fs::create_directories(dir / "newest.txt.d");
  auto r = latestCrashIn(dir.string());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->File, "c9999.txt");
  EXPECT_FALSE(latestCrashIn((dir / "absent").string()).has_value());
  fs::remove_all(dir);
}

}  // namespace
