#pragma once
// Crash analysis: the newest crash report of the current instance with
// advice, the serious lines of the game log, and the export ZIP.
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "base/json.h"
#include "base/result.h"

struct CrashReport {
  bool Found = true;
  std::string File;
  std::string Time;
  std::string Title;
  std::string Exception;
  std::string MissingClass;
  std::vector<std::string> Advice;
  std::vector<std::string> Stack;
};

Json crashReportJson(const CrashReport& r);

// Parses one report (any size, read in bounded memory); nullopt when it
// cannot be opened.
std::optional<CrashReport> parseCrash(const std::string& path);
// The newest ".txt" report of dir; nullopt when there is none.
std::optional<CrashReport> latestCrashIn(const std::string& dir);
// The last 12 serious lines of a game log, in file order.
std::vector<std::string> logFatalLines(const std::string& logPath);
// Writes the export ZIP of crashDir (and the log lines) to zipPath.
Status exportCrashTo(const std::string& crashDir, const std::vector<std::string>& fatal, const std::string& zipPath);

std::optional<CrashReport> latestCrash(App& app);
std::vector<std::string> latestLogFatal(App& app);
// The path of the export ZIP in the instance folder.
Result<std::string> exportCrashReports(App& app);
