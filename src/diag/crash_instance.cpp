// The current instance's crash reports and log, for the routes; the readers
// themselves (crash.cpp) take paths, so they can be fuzzed on their own.
#include <ctime>

#include "app/app.h"
#include "base/files.h"
#include "diag/crash.h"
#include "platform/clock.h"

std::optional<CrashReport> latestCrash(App& app) { return latestCrashIn(app.crashDir()); }

std::vector<std::string> latestLogFatal(App& app) {
  return logFatalLines(joinPath(app.instanceDir(), "logs", "latest.log"));
}

Result<std::string> exportCrashReports(App& app) {
  std::string inst = app.instanceDir();
  std::string path = joinPath(inst, "崩溃报告导出_" + formatLocalTime(std::time(nullptr), "%Y%m%d_%H%M%S") + ".zip");
  Status st = exportCrashTo(app.crashDir(), latestLogFatal(app), path);
  if (!st) return st.error();
  return path;
}
