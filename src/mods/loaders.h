#pragma once
// Mod loaders: the versions each kind's service lists for a game version, and
// installing one as a version that inherits from the game. Fabric and Quilt
// are handled here, Forge and NeoForge by their own installers (loaders/).
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "mods/loadermeta.h"

class App;
class Task;

// The meta service's loader base for kind ("quilt" or anything else: Fabric).
std::string loaderBase(const std::string& kind);
// The folder and file name of an installed loader version.
std::string loaderVersionName(const std::string& mc, const std::string& kind, const std::string& loader);

Result<std::vector<LoaderMetaEntry>> loaderList(const std::string& kind, const std::string& mc);
// {"ok": true, "list": [{"version", "stable"}]} or {"ok": false, "msg"}, for
// every kind of loader.
Json loaderListReply(const std::string& kind, const std::string& mc);
// {"ok": true, "fabric": R, "quilt": R, "forge": R, "neoforge": R}, the four
// fetched at once.
Json allLoaderLists(const std::string& mc);

Status installLoader(App& app, Task& task, const std::string& kind, const std::string& mc, const std::string& loader);
// Checks the request and starts the install task; the task snapshot.
Result<Json> startLoaderInstall(App& app, const std::string& kind, const std::string& mc, const std::string& loader);
