#pragma once
// Worlds of the current instance: listing, ZIP backups under "backups",
// deletion; and zipDir, the folder-to-archive routine behind the backup.
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

class App;

struct SaveInfo {
  std::string Name;
  int64_t Size = 0;
  std::string MTime;  // local YYYY-MM-DD HH:MM, empty when unreadable
};
Json saveInfoJson(const SaveInfo& s);

// Worlds (folders holding a regular level.dat), newest first.
std::vector<SaveInfo> listSaves(App& app);
// backups/<name>_<YYYYMMDD-HHMMSS>.zip, or the same name as a plain folder
// when no archive can be made.
Status backupSave(App& app, const std::string& name);
Status deleteSave(App& app, const std::string& name);

// Archives every file below srcDir (lexical order, Deflate, "/" names). The
// archive is written beside zipPath and renamed into place only when it is
// complete, so zipPath never holds half an archive.
Status zipDir(const std::string& srcDir, const std::string& zipPath);
