#pragma once
// Installing Modrinth versions into the current instance: the "mods" task.
// Every file comes from an address outside content names (held to the
// outside reach policy), is written beside its target and renamed into place
// only once its size and SHA-512 check, under a name every system can hold.
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "net/http.h"

class App;
struct ModrinthVersion;

// Fetches v's file into the folder for which as name; the path written.
Result<std::string> fetchVersionFile(App& app, const std::string& which, const ModrinthVersion& v,
                                     const std::string& name, const BytesFn& onBytes = nullptr);

// At most this many versions per install.
inline constexpr size_t kMaxInstallVersions = 100;

// Starts the "mods" task "安装模组" over the versions (Modrinth version ids):
// each one's file into the folder for which. A file of the same project that
// the folder held already goes once the new one is in place.
Result<Json> startModInstall(App& app, const std::vector<std::string>& versions, const std::string& which);
