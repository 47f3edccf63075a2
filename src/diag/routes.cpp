/*
 * Answers the diagnostics requests with JSON: the crash report with serious log lines, the export,
 * and the component library check.
 */
#include "diag/routes.h"

#include "base/files.h"
#include "diag/crash.h"
#include "diag/libs.h"

void handleCrash(App& app, const HttpRequest&, HttpResponse& res) {
  // Read before the report is looked up, so serious log lines reach the client even when no report
  // exists; an empty list is sent as null.
  auto fatal = latestLogFatal(app);
  Json logFatal = fatal.empty() ? Json(nullptr) : Json(fatal);
  auto report = latestCrash(app);
  if (!report) return writeJSON(res, 200, Json{{"ok", true}, {"found", false}, {"logFatal", logFatal}});
  writeJSON(res, 200,
            Json{{"ok", true}, {"found", true}, {"report", crashReportJson(*report)}, {"logFatal", logFatal}});
}

void handleCrashExport(App& app, const HttpRequest&, HttpResponse& res) {
  auto path = exportCrashReports(app);
  if (!path) return writeError(res, path.error());
  writeJSON(res, 200, Json{{"ok", true}, {"path", *path}, {"name", fs::path(*path).filename().string()}});
}

void handleLibs(App&, const HttpRequest&, HttpResponse& res) { writeJSON(res, 200, libsReply(libsDir())); }
