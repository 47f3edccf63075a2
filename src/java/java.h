#pragma once
// Java runtimes on this machine: probing, the discovery scan with its cache,
// and the choice of a runtime for an installation or a launch.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "base/json.h"
#include "base/result.h"
#include "platform/host.h"

// Default required major wherever a requirement is 0 or negative.
inline constexpr int kDefaultJavaMajor = 17;

// Where a runtime was found (shown to the user as it is).
inline constexpr const char* kSourceManual = "手动指定";
inline constexpr const char* kSourcePath = "系统 PATH";
inline constexpr const char* kSourceRuntimes = "TOVRA 运行时";
inline constexpr const char* kSourceAndroid = "移植版 JVM";
inline constexpr const char* kSourceInstalled = "本机安装";

struct JavaInfo {
  std::string Path;     // the executable exactly as found
  std::string Version;  // printed version text, or the banner fallback
  int Major = 0;        // 0 when the version text has no readable number
  std::string Source;
};
Json javaInfoJson(const JavaInfo& j);
// An empty list encodes as null (the page treats null as empty).
Json javaListJson(const std::vector<JavaInfo>& list);

struct JavaProbe {
  std::string version;
  int major = 0;
  bool ok = false;
};
// Runs path with "-version" and reads its banner. A candidate that hangs is
// killed at the timeout.
inline constexpr int kJavaProbeTimeoutMs = 20000;
JavaProbe probeJava(const std::string& path, int timeoutMs = kJavaProbeTimeoutMs);
// The banner reading alone: output of "-version" -> (version, major).
JavaProbe parseJavaBanner(const std::string& output);

// Major version required by a descriptor's Java component name.
int componentMajor(const std::string& component);

// First windowed Java executable (host profile: bin/javaw.exe or bin/java)
// in a lexical walk under root; empty when there is none.
std::string findJavaBin(const std::string& root, const HostProfile& host = hostProfile());
// Same walk for the console executable (java.exe ignoring case, or "java").
std::string findJavaBinConsole(const std::string& root);

// The Android environment: no game process, one more runtime location.
bool androidWithoutGlbc();
std::string androidJVMJava(App& app);

// The process-wide discovery cache (App::part<JavaCache>()). The list lock
// is never held while a scan probes runtimes: one scan runs at a time, and
// the state poll takes the last list instead of waiting for it.
class JavaCache {
 public:
  using Scan = std::function<std::vector<JavaInfo>()>;
  // Scans (after a scan under way, if any) and keeps the result; unless
  // force, a list that is up to date by then is returned without a scan.
  std::vector<JavaInfo> refresh(bool force, const Scan& scan);
  // Never waits for a scan: the last list while one is under way (empty
  // before the first), else the list, scanned here when out of date.
  std::vector<JavaInfo> current(const Scan& scan);
  // The machine's runtimes have changed: the next reader rescans.
  void invalidate();

 private:
  std::vector<JavaInfo> runScan(std::unique_lock<std::mutex>& lk, const Scan& scan);
  std::mutex mu_;
  std::condition_variable scanEnded_;
  std::vector<JavaInfo> list_;
  bool fresh_ = false;  // list_ was scanned after the last invalidate
  bool scanning_ = false;
  uint64_t changes_ = 0;  // invalidations so far
};

// Full scan (after one under way); replaces the cache and returns the new list.
std::vector<JavaInfo> scanJava(App& app);
// The cache, or a scan when it is out of date.
std::vector<JavaInfo> javaList(App& app);
// The list without waiting for a scan under way (the state poll's).
std::vector<JavaInfo> javaListNow(App& app);
// Forgets the cache so the next javaList rescans.
void clearJavaCache(App& app);

// Choice among a list: exact major first, else the smallest newer one;
// want < 1 takes the first (highest). Empty when none fits.
std::string bestJavaOf(const std::vector<JavaInfo>& list, int want);
std::string bestJava(App& app, int want);
