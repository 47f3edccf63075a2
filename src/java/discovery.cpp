// Finding Java runtimes: probing, the scan in its fixed order, the cache and
// the choice of a runtime by major version.
#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <set>

#include "app/log.h"
#include "base/files.h"
#include "base/parallel.h"
#include "base/strings.h"
#include "java/java.h"
#include "platform/capture.h"
#include "platform/os.h"

Json javaInfoJson(const JavaInfo& j) {
  return Json{{"path", j.Path}, {"version", j.Version}, {"major", j.Major}, {"source", j.Source}};
}

Json javaListJson(const std::vector<JavaInfo>& list) {
  // An empty list becomes JSON null, not an empty array, so a reader has to accept both forms.
  if (list.empty()) return nullptr;
  Json out = Json::array();
  for (const auto& j : list) out.push_back(javaInfoJson(j));
  return out;
}

namespace {

// A plain decimal number, else 0 (so "17-ea" reads as 0).
int decimalOrZero(std::string_view s) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
  int v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // Digits too large for an int, such as 99999999999, make from_chars report an error and also
  // read as 0.
  return r.ec == std::errc() ? v : 0;
}

// Cuts s to at most n bytes without splitting a UTF-8 sequence.
std::string cutUtf8(const std::string& s, size_t n) {
  if (s.size() <= n) return s;
  // s[end] is the first byte to be dropped. If it is a continuation byte, the cut falls inside a
  // character, and end moves back to that character's lead byte: "a" plus a three-byte character,
  // cut at 3, leaves "a". The size check above keeps s[end] in range.
  size_t end = n;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) end--;
  return s.substr(0, end);
}

}  // namespace

JavaProbe parseJavaBanner(const std::string& output) {
  static const RE2 kVersion("version \"([^\"]+)\"");
  std::string text = trim(output);
  JavaProbe p;
  // Set whatever the text says; rejecting a failed run is left to probeJava.
  p.ok = true;
  std::string version;
  if (RE2::PartialMatch(text, kVersion, &version)) {
    p.version = version;
    auto pieces = split(version, '.');
    // Releases before 9 call themselves 1.x: "1.8.0_392" gives 8 from the second piece, "17.0.9"
    // gives 17 from the first.
    if (pieces.size() > 1 && pieces[0] == "1")
      p.major = decimalOrZero(pieces[1]);
    else
      p.major = decimalOrZero(pieces[0]);
    return p;
  }
  // Without a version string the first line, cut to 42 bytes, stands in for the version.
  std::string first = text.substr(0, text.find('\n'));
  p.version = trim(cutUtf8(first, 42));
  if (p.version.empty()) p.version = "未知版本";
  return p;
}

JavaProbe probeJava(const std::string& path, int timeoutMs) {
  if (path.empty() || !isRegularFile(path)) return {};
  std::string run = path;
  fs::path fp(path);
  // Probe through the console twin of a windowed executable when it has one.
  if (equalsFoldAscii(fp.filename().string(), "javaw.exe")) {
    // Only the command that is run changes; scanMachine still lists the javaw.exe path.
    std::string console = (fp.parent_path() / "java.exe").string();
    if (isRegularFile(console)) run = console;
  }
  CaptureResult r = runCaptured({run, "-version"}, timeoutMs);
  bool failed = !r.started || r.timedOut || r.exitCode != 0;
  // Rejects only a run that both failed and printed nothing. A non-zero exit or a timeout with
  // some output is still parsed.
  if (failed && r.output.empty()) return {};
  return parseJavaBanner(r.output);
}

int componentMajor(const std::string& component) {
  static const std::pair<const char*, int> kTable[] = {
      {"jre-legacy", 8},          {"java-runtime-alpha", 16}, {"java-runtime-beta", 17},
      {"java-runtime-gamma", 17}, {"java-runtime-delta", 21}, {"java-runtime-epsilon", 25},
  };
  for (const auto& [name, major] : kTable)
    if (component == name) return major;
  // Names outside the table are judged by the word they contain, so "java-runtime-delta-x" gives
  // 21; anything else falls back to 17.
  if (contains(component, "epsilon")) return 25;
  if (contains(component, "delta")) return 21;
  return 17;
}

namespace {

// Lexical walk under root; the first regular file accepted by match whose
// parent folder is "bin" (any case). Unreadable entries are skipped.
template <class Match>
std::string walkForBin(const fs::path& root, const Match& match) {
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  // Directory order is unspecified, so sorting makes the same tree give the same hit each time.
  // Within a runtime folder, bin is searched before jre.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
  for (const auto& e : entries) {
    std::error_code ec2;
    // Does not follow links, so a linked folder is never entered and a link loop cannot trap the
    // recursion. The is_regular_file check below does follow them, so a linked java file is
    // accepted.
    auto st = e.symlink_status(ec2);
    if (ec2) continue;
    if (fs::is_directory(st)) {
      std::string hit = walkForBin(e.path(), match);
      if (!hit.empty()) return hit;
      continue;
    }
    if (!e.is_regular_file(ec2) || ec2) continue;
    // root is the folder holding this entry, because the recursion passes each subfolder as the
    // new root.
    if (match(e.path().filename().string()) && equalsFoldAscii(root.filename().string(), "bin"))
      return e.path().string();
  }
  return {};
}

}  // namespace

std::string findJavaBin(const std::string& root, const HostProfile& host) {
  // Windows names match without regard to case; elsewhere "java" exactly.
  if (host.windows) return walkForBin(root, [](const std::string& n) { return equalsFoldAscii(n, "javaw.exe"); });
  return walkForBin(root, [](const std::string& n) { return n == "java"; });
}

std::string findJavaBinConsole(const std::string& root) {
  return walkForBin(root, [](const std::string& n) { return equalsFoldAscii(n, "java.exe") || n == "java"; });
}

bool androidWithoutGlbc() {
  std::error_code ec;
  // An error reading the status counts as "does not exist", and the environment variables then
  // decide.
  if (fs::exists(fs::status("/system/build.prop", ec))) return true;
  return !getEnv("ANDROID_ROOT").empty() || !getEnv("ANDROID_DATA").empty();
}

std::string androidJVMJava(App& app) { return findJavaBin(joinPath(app.runtimesDir(), "jdk17-android")); }

namespace {

// source points to one of the kSource constants and is not owned.
struct Candidate {
  std::string path;
  const char* source;
};

// Returns bare names, not paths. A folder that is missing or cannot be opened gives an empty list,
// so roots need no check beforehand.
std::vector<std::string> sortedSubfolders(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ec2;
    if (it->is_directory(ec2)) out.push_back(it->path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Roots searched one level deep for installed runtimes.
std::vector<std::string> wellKnownJavaRoots(const HostProfile& host) {
  if (host.windows) {
    std::string pf = getEnv("ProgramFiles"), pf86 = getEnv("ProgramFiles(x86)"), local = getEnv("LOCALAPPDATA"),
                user = getEnv("USERPROFILE");
    auto w = [](const std::string& a, const char* b) { return a + "\\" + b; };
    return {w(pf, "Java"),
            w(pf, "Eclipse Adoptium"),
            w(pf, "Eclipse Foundation"),
            w(pf, "Microsoft"),
            w(pf, "BellSoft"),
            w(pf, "Amazon Corretto"),
            w(pf, "Zulu"),
            pf,
            pf86,
            w(local, "Programs\\Eclipse Adoptium"),
            w(local, "Programs\\Java"),
            w(user, ".jdks")};
  }
  std::string home = homeDir();
  return {"/usr/lib/jvm", "/usr/java", "/opt/java", "/opt/jdk", home + "/.jdks", home + "/.sdkman/candidates/java"};
}

// Only builds paths; scanMachine drops those where no file exists.
std::vector<std::string> candidatesUnder(const std::string& d, const HostProfile& host) {
  if (host.windows)
    return {d + "\\bin\\javaw.exe", d + "\\bin\\java.exe", d + "\\Contents\\Home\\bin\\javaw.exe",
            d + "\\jre\\bin\\javaw.exe", d + "\\jre\\bin\\java.exe"};
  return {d + "/bin/java", d + "/jre/bin/java"};
}

// The runtime inside one of the launcher's own runtime folders.
std::string runtimeFolderJava(const std::string& s, const HostProfile& host) {
  // The fixed layout, for example s/linux-x64/bin/java, is tried first, which avoids walking the
  // whole folder. With no hit in either place the result is empty.
  std::string platformDir = joinPath(s, host.windows ? "windows-x64" : "linux-x64", "bin");
  std::vector<std::string> fixed =
      host.windows ? std::vector<std::string>{"java.exe", "javaw.exe"} : std::vector<std::string>{"java"};
  for (const auto& f : fixed)
    if (isRegularFile(joinPath(platformDir, f))) return joinPath(platformDir, f);
  return findJavaBinConsole(s);
}

// The order decides the label: scanMachine keeps the first candidate for a path, so a manually
// chosen Java that is also installed under a known root shows as manual. Entries may be empty,
// repeated or point to nothing.
std::vector<Candidate> scanCandidates(App& app, const HostProfile& host) {
  std::vector<Candidate> c;
  if (std::string p = app.settings.get().JavaPath; !p.empty()) c.push_back({p, kSourceManual});
  for (const char* name : {"javaw", "java"})
    if (std::string hit = lookPath(name); !hit.empty()) c.push_back({hit, kSourcePath});
  for (const auto& s : sortedSubfolders(app.runtimesDir()))
    c.push_back({runtimeFolderJava(joinPath(app.runtimesDir(), s), host), kSourceRuntimes});
  if (androidWithoutGlbc()) c.push_back({androidJVMJava(app), kSourceAndroid});
  for (const auto& root : wellKnownJavaRoots(host))
    for (const auto& d : sortedSubfolders(root))
      for (auto& p : candidatesUnder(root + (host.windows ? "\\" : "/") + d, host)) c.push_back({p, kSourceInstalled});
  return c;
}

// Probes every candidate; several at once since each start of a runtime
// takes a noticeable moment. Results keep the candidates' order.
std::vector<JavaProbe> probeAll(const std::vector<Candidate>& c) {
  // Sized before the work starts, so each task writes only its own element and no lock is needed.
  std::vector<JavaProbe> out(c.size());
  parallelFor(c.size(), 4, [&](size_t i) { out[i] = probeJava(c[i].path); });
  return out;
}

// Highest major version first, then by path. bestJavaOf takes the front entry when no version is
// asked for, so this order decides that choice.
void sortJavaList(std::vector<JavaInfo>& list) {
  std::stable_sort(list.begin(), list.end(), [](const JavaInfo& a, const JavaInfo& b) {
    if (a.Major != b.Major) return a.Major > b.Major;
    return a.Path < b.Path;
  });
}

std::vector<JavaInfo> scanMachine(App& app) {
  std::vector<Candidate> unique;
  std::set<std::string> seen;
  for (auto& cand : scanCandidates(app, hostProfile())) {
    // Filtered before probing, because each probe starts a process. Duplicates are found by path
    // text, so two different paths to one runtime both stay.
    if (cand.path.empty() || seen.count(cand.path) || !isRegularFile(cand.path)) continue;
    seen.insert(cand.path);
    unique.push_back(cand);
  }
  std::vector<JavaProbe> probes = probeAll(unique);
  std::vector<JavaInfo> list;
  for (size_t i = 0; i < unique.size(); i++)
    if (probes[i].ok) list.push_back(JavaInfo{unique[i].path, probes[i].version, probes[i].major, unique[i].source});
  sortJavaList(list);
  return list;
}

}  // namespace

std::vector<JavaInfo> JavaCache::refresh(bool force, const Scan& scan) {
  std::unique_lock lk(mu_);
  // One scan runs at a time. An unforced caller returns at once while the list is fresh, even
  // during a forced scan; a forced one waits for the running scan to end and then starts its own.
  // If that scan failed or was outdated by a change, a waiting unforced caller scans again too.
  scanEnded_.wait(lk, [&] { return !scanning_ || (!force && fresh_); });
  if (!force && fresh_) return list_;
  return runScan(lk, scan);
}

std::vector<JavaInfo> JavaCache::current(const Scan& scan) {
  std::unique_lock lk(mu_);
  // Never waits for a scan in progress: it returns the stored list, which may be outdated or,
  // during the first scan, empty.
  if (fresh_ || scanning_) return list_;
  return runScan(lk, scan);
}

void JavaCache::invalidate() {
  std::lock_guard lk(mu_);
  // Lets a scan already running notice the change. list_ is kept, so current() still has something
  // to return during the next scan.
  changes_++;
  fresh_ = false;
}

// Expects lk locked and returns with it locked. The mutex is released only around scan(), so that
// invalidate() and current() are not held up by slow probes.
std::vector<JavaInfo> JavaCache::runScan(std::unique_lock<std::mutex>& lk, const Scan& scan) {
  scanning_ = true;
  // If changes_ is 3 here and invalidate() makes it 4 during the scan, the new list is stored but
  // not marked fresh, and the next refresh scans again.
  uint64_t changesBefore = changes_;
  lk.unlock();
  std::vector<JavaInfo> list;
  try {
    list = scan();
  } catch (...) {
    // Without this reset scanning_ would stay true, and later forced calls would wait for ever.
    lk.lock();
    scanning_ = false;
    scanEnded_.notify_all();
    throw;
  }
  lk.lock();
  list_ = list;
  // A change while the scan ran may have come too late for it.
  fresh_ = changesBefore == changes_;
  scanning_ = false;
  scanEnded_.notify_all();
  return list;
}

std::vector<JavaInfo> scanJava(App& app) {
  return app.part<JavaCache>().refresh(true, [&app] { return scanMachine(app); });
}

std::vector<JavaInfo> javaList(App& app) {
  return app.part<JavaCache>().refresh(false, [&app] { return scanMachine(app); });
}

std::vector<JavaInfo> javaListNow(App& app) {
  return app.part<JavaCache>().current([&app] { return scanMachine(app); });
}

void clearJavaCache(App& app) { app.part<JavaCache>().invalidate(); }

std::string bestJavaOf(const std::vector<JavaInfo>& list, int want) {
  if (list.empty()) return {};
  // No particular version wanted: the first entry, which is the newest in a sorted list.
  if (want < 1) return list.front().Path;
  const JavaInfo* newer = nullptr;
  for (const auto& j : list) {
    if (j.Major == want) return j.Path;
    // Keeps the lowest major above want. With 25, 21 and 11 installed, want 17 gives 21, while
    // want 26 gives an empty string, as an older runtime is never offered. The strict comparison
    // keeps the first of equal versions.
    if (j.Major > want && (!newer || j.Major < newer->Major)) newer = &j;
  }
  return newer ? newer->Path : std::string();
}

// May block for a full scan when the cached list is not fresh.
std::string bestJava(App& app, int want) { return bestJavaOf(javaList(app), want); }
