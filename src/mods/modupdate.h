#pragma once
// Update checks of the instance's content against Modrinth, and the update
// itself (the "mods" task "更新模组"). A check asks one request per loader
// (POST /v2/version_files/update for the files still unanswered, with the
// game version and the channels the settings allow) once the folder's files
// are identified (see modindex.h). Switched-off files are checked as well;
// an updated one stays switched off. An update never removes the old file
// before the new one is in place.
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "mods/modindex.h"
#include "mods/modrinthdoc.h"
#include "mods/modsearch.h"

class App;

struct ModUpdate {
  std::string file, project, title, from, to, version;
  int64_t size = 0;
  ModrinthVersion target;
};
struct UpdateCheck {
  std::vector<ModUpdate> updates;  // by file name
  std::vector<std::string> unknown;
};
Json updateCheckJson(const UpdateCheck& c);

// Whether candidate, offered for the local file, is an update: another
// version with another file, not published before the file's own version,
// and a release unless betas are allowed.
bool offersUpdate(const LocalFile& f, const ModrinthVersion& candidate, bool betas);
// The channels a check asks for.
std::vector<std::string> versionTypes(bool betas);

Result<UpdateCheck> checkModUpdates(App& app, const std::string& which, const ModFilter& filter);
// {"ok": true, "updates", "unknown"} for the route.
Result<Json> modUpdates(App& app, const std::string& which, const ModFilter& filter);

// Starts the update of the named files (or of every one with an update).
Result<Json> startModUpdate(App& app, const std::string& which, const std::vector<std::string>& files, bool all,
                            const ModFilter& filter);
