/*
 * Condenses crash reports and game logs into a few fields, lines of advice and an export ZIP. A
 * report is read block by block; a needle scan picks out the lines that can still matter, and one
 * scan object gathers them into the report. Advice is added only after the last line, because it
 * depends on the final exception and missing class. The log reader uses the same block and needle
 * readers with a fixed needle list. Reading the latest report and exporting share one newest-first
 * folder listing.
 */
#include "diag/crash.h"

#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "archive/zipwrite.h"
#include "base/files.h"
#include "base/strings.h"
#include "diag/lines.h"
#include "platform/clock.h"

namespace {

// Only the newest few reports matter; a folder of thousands is listed once
// and never sorted whole.
constexpr size_t kExportMax = 10;
// Also steers the scan: once Stack holds this many lines and an exception is known, needles()
// drops the general throwable names and far fewer lines are examined.
constexpr size_t kStackMax = 14;
constexpr size_t kFatalMax = 12;
// A log naming thousands of mods must not grow the reply without end.
constexpr size_t kModAdviceMax = 32;
// A report or log bigger than two of these is analysed from its first and
// last 4 MiB: the title, first exception and stack sit at the head, the last
// cause and the last serious lines at the tail.
constexpr int64_t kWindow = 4 << 20;

// Byte-oriented (Latin-1) so that reports with broken UTF-8 are analysed
// like any other; the JSON writer repairs the text on the way out.
RE2::Options byteOptions() {
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}
struct Patterns {
  // The ^ ties this to the start of the trimmed line: "java.lang.IllegalStateException: x"
  // matches, while "at a.b.FooException.get" does not, since the space after "at" is outside the
  // character class.
  RE2 exceptionLine{R"(^([\w.$]+(?:Exception|Error|Throwable)):?\s*(.*))", byteOptions()};
  RE2 causeLine{R"(Caused by:\s*([\w.$]+(?:Exception|Error|Throwable)):?\s*(.*))", byteOptions()};
  RE2 missingClass{R"((?:ClassNotFoundException|NoClassDefFoundError):\s*([\w.$/]+))", byteOptions()};
  // Needs a separator on both sides of "mods", so a line that merely mentions mods passes the
  // needle test but yields no name.
  RE2 modPath{R"([/\\]mods[/\\]([^/\\]+))", byteOptions()};
};
// Compiled on the first call and shared afterwards; the static's initialisation is thread-safe,
// and const RE2 objects can be matched from several threads.
const Patterns& patterns() {
  static const Patterns p;
  return p;
}

re2::StringPiece piece(std::string_view s) { return re2::StringPiece(s.data(), s.size()); }

// Returns a view into the same memory, so the result lives only as long as s does.
std::string_view trimView(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Cheap test before the regular expression; its words are the three endings exceptionLine accepts.
bool namesThrowable(std::string_view s) {
  return contains(s, "Exception") || contains(s, "Error") || contains(s, "Throwable");
}

// Needles: a line holding none of the active ones cannot change the report.
constexpr std::string_view kDescription = "Description:";
constexpr std::string_view kCausedBy = "Caused by:";
constexpr std::string_view kException = "Exception";
constexpr std::string_view kError = "Error";
constexpr std::string_view kThrowable = "Throwable";
constexpr std::string_view kAt = "at ";
constexpr std::string_view kMods = "mods";
constexpr std::string_view kClassNotFound = "ClassNotFoundException";
constexpr std::string_view kNoClassDef = "NoClassDefFoundError";

struct CrashScan {
  CrashReport r;
  std::vector<std::string> mods;

  // Asked again before each line, since the set shrinks as fields fill up. Description and cause
  // needles stay to the end because later ones overwrite earlier ones. The two class-error names
  // need no entry in the first branch: they already contain "Exception" or "Error".
  std::vector<std::string_view> needles() const {
    std::vector<std::string_view> n{kDescription, kCausedBy, kMods};
    if (r.Exception.empty() || r.Stack.size() < kStackMax) {
      n.insert(n.end(), {kException, kError, kThrowable});
    } else if (r.MissingClass.empty()) {
      n.insert(n.end(), {kClassNotFound, kNoClassDef});
    }
    if (r.Stack.size() < kStackMax) n.push_back(kAt);
    return n;
  }

  // The JVM writes class names in NoClassDefFoundError with slashes, so a/b/C is stored as a.b.C.
  void setMissing(const std::string& cls) { r.MissingClass = replaceAll(cls, "/", "."); }

  void line(std::string_view raw) {
    std::string_view t = trimView(raw);
    if (startsWith(t, kDescription)) r.Title = trim(t.substr(kDescription.size()));
    std::string group;
    bool isCause = contains(t, kCausedBy) && RE2::PartialMatch(piece(t), patterns().causeLine, &group);
    bool isException = false;
    if (isCause) {
      // Each cause replaces the one before, so the last in the file wins: a RuntimeException
      // followed by "Caused by: java.lang.NoClassDefFoundError: a/b/C" ends with the latter as
      // Exception and a.b.C as MissingClass. A plain exception line below only fills an empty
      // field.
      r.Exception = group;
      if (r.MissingClass.empty() && RE2::PartialMatch(piece(t), patterns().missingClass, &group)) setMissing(group);
    } else if (namesThrowable(t)) {
      isException = RE2::PartialMatch(piece(t), patterns().exceptionLine, &group);
      if (isException && r.Exception.empty()) r.Exception = group;
    }
    // Catches class errors the anchored pattern rejects, such as one behind a log prefix:
    // "[main/ERROR]: java.lang.ClassNotFoundException: a.b.C". The first missing class found is
    // kept.
    if (r.MissingClass.empty() && (contains(t, kClassNotFound) || contains(t, kNoClassDef)) &&
        RE2::PartialMatch(piece(t), patterns().missingClass, &group))
      setMissing(group);
    if (r.Stack.size() < kStackMax && (contains(t, kAt) || isException || isCause)) r.Stack.emplace_back(t);
    if (mods.size() < kModAdviceMax && contains(t, kMods) && RE2::PartialMatch(piece(t), patterns().modPath, &group)) {
      if (std::find(mods.begin(), mods.end(), group) == mods.end()) mods.push_back(group);
    }
  }

  // The first matching rule wins, so the order matters: a missing class seen on any scanned line
  // outranks the Mixin and graphics rules. The other rules test only the exception's class name,
  // not its message.
  std::string ruleAdvice() const {
    const std::string& e = r.Exception;
    if (contains(e, "UnsupportedClassVersionError"))
      return "当前 Java 版本过低，无法加载该模组/版本，请在 Java 运行时里下载更高版本 Java 后重试。";
    if (contains(e, "OutOfMemoryError"))
      return "内存不足导致崩溃：请在设置里调大最大内存（建议 4096MB 以上），并关闭其他占用内存的程序。";
    if (!r.MissingClass.empty())
      return "缺少类 " + r.MissingClass + "：通常是依赖库缺失或模组不完整，可重新安装该版本，或检查对应模组是否装好。";
    if (contains(e, "Mixin"))
      return "Mixin 注入失败：多为模组之间版本不兼容，请核对模组与 MC 版本是否匹配，或按加载顺序禁用最近新增的模组。";
    if (contains(e, "LWJGL") || contains(e, "GLFW") || contains(e, "OpenGL") || contains(e, "OpenAL"))
      return "图形/音频初始化失败：请更新显卡驱动，确认显卡支持 OpenGL，并安装最新图形驱动组件。";
    if (contains(e, "Signature") || contains(e, "certificate"))
      return "签名校验相关错误：可在 JVM 附加参数中加入 -Dfml.ignoreInvalidMinecraftCertificates=true 尝试。";
    if (!e.empty()) return "未识别到明确原因，请把下方堆栈与运行日志一起反馈；也可先尝试重新安装版本、清理缓存。";
    return "未解析到异常类型，建议查看运行日志中的最后若干行定位问题。";
  }
};

struct ReportFile {
  std::string path;
  fs::file_time_type mtime;
};

std::string localMinute(fs::file_time_type t) {
  // file_clock may count from another epoch than system_clock, so the time is converted before it
  // becomes a time_t.
  auto sys = std::chrono::file_clock::to_sys(t);
  return formatLocalTime(
      std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::system_clock::duration>(sys)),
      "%Y-%m-%d %H:%M");
}

// The ".txt" files of dir, newest first, at most limit; nullopt when dir
// cannot be listed. anyEntry tells whether the folder holds anything at all.
std::optional<std::vector<ReportFile>> newestReports(const std::string& dir, size_t limit, bool* anyEntry = nullptr) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::vector<ReportFile> all;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // Set before the ".txt" filter, so a folder with only other files gives an empty list but a
    // true anyEntry.
    if (anyEntry) *anyEntry = true;
    const auto& e = *it;
    std::string name = e.path().filename().string();
    // Kept apart from ec, so one unreadable file is skipped without ending the listing.
    std::error_code fe;
    if (!endsWith(name, ".txt") || !e.is_regular_file(fe)) continue;
    auto mt = e.last_write_time(fe);
    if (fe) continue;
    all.push_back({e.path().string(), mt});
  }
  size_t n = std::min(limit, all.size());
  std::partial_sort(all.begin(), all.begin() + n, all.end(),
                    [](const ReportFile& a, const ReportFile& b) { return a.mtime > b.mtime; });
  all.resize(n);
  return all;
}

}  // namespace

Json crashReportJson(const CrashReport& r) {
  return Json{{"found", r.Found},   {"file", r.File},           {"time", r.Time},
              {"title", r.Title},   {"exception", r.Exception}, {"missingClass", r.MissingClass},
              {"advice", r.Advice}, {"stack", r.Stack}};
}

std::optional<CrashReport> parseCrash(const std::string& path) {
  LineBlocks in(path, kWindow);
  if (!in.opened()) return std::nullopt;
  CrashScan scan;
  fs::path p(path);
  scan.r.File = p.filename().string();
  std::error_code ec;
  // A failure here leaves Time empty; the report is still analysed.
  auto mt = fs::last_write_time(p, ec);
  if (!ec) scan.r.Time = localMinute(mt);

  std::string_view block, line;
  while (in.next(block)) {
    NeedleScan lines(block);
    while (lines.nextLine(scan.needles(), line)) scan.line(line);
  }
  for (const auto& m : scan.mods)
    scan.r.Advice.push_back("涉及模组：" + m + "，若刚安装该模组，可先禁用排查是否冲突。");
  scan.r.Advice.push_back(scan.ruleAdvice());
  // A member is not moved implicitly on return; without std::move the whole report would be
  // copied.
  return std::move(scan.r);
}

std::optional<CrashReport> latestCrashIn(const std::string& dir) {
  auto newest = newestReports(dir, 1);
  if (!newest || newest->empty()) return std::nullopt;
  return parseCrash(newest->front().path);
}

std::vector<std::string> logFatalLines(const std::string& logPath) {
  static const std::vector<std::string_view> kSerious{"FATAL", "ERROR", "Exception", "Caused by"};
  LineBlocks in(logPath, kWindow);
  std::deque<std::string> kept;
  std::string_view block, line;
  while (in.next(block)) {
    NeedleScan lines(block);
    while (lines.nextLine(kSerious, line)) {
      // Copied into a string because line points into a buffer that the next block reuses.
      kept.emplace_back(trimView(line));
      if (kept.size() > kFatalMax) kept.pop_front();
    }
  }
  return {kept.begin(), kept.end()};
}

Status exportCrashTo(const std::string& crashDir, const std::vector<std::string>& fatal, const std::string& zipPath) {
  bool anyEntry = false;
  auto reports = newestReports(crashDir, kExportMax, &anyEntry);
  // A missing folder and an empty one give the same error, even when there are log lines to
  // export.
  if (!reports || !anyEntry) return badRequest("暂无崩溃报告可导出");
  std::vector<ZipInput> inputs;
  for (const auto& rep : *reports) {
    std::error_code ec;
    auto size = fs::file_size(rep.path, ec);
    if (ec) continue;
    inputs.push_back(
        ZipInput{"crash-reports/" + fs::path(rep.path).filename().string(), rep.path, static_cast<int64_t>(size)});
  }
  // Declared outside the block because inputs holds only its path, and zipFiles reads the file
  // later.
  TempFile log;
  if (!fatal.empty()) {
    std::string text;
    for (const auto& l : fatal) text += l + "\n";
    log = TempFile(asideName(zipPath));
    if (Status st = writeFile(log.path(), text); !st) return badRequest(st.msg());
    inputs.push_back(ZipInput{"latest-fatal-log.txt", log.path(), static_cast<int64_t>(text.size())});
  }
  // An unreadable report is left out rather than failing the whole ZIP.
  ZipWriteOptions opt;
  opt.unreadable = Unreadable::Skip;
  if (Status st = zipFiles(inputs, zipPath, opt); !st) {
    // Removes a half-written ZIP; the removal's own error is dropped so that the caller sees the
    // ZIP's.
    std::error_code ec;
    fs::remove(zipPath, ec);
    return badRequest(st.msg());
  }
  return {};
}
