#pragma once
// What the version routes answer, as operations over the App.
#include <string>

#include "base/json.h"
#include "base/result.h"

class App;

// /api/versions: the list with "installed" and "latest" per row.
Result<Json> versionsReply(App& app, bool force);
// /api/version-detail: the installed descriptor, else the listed one.
Result<Json> versionDetailReply(App& app, const std::string& id);
// /api/launch/check: what the version (or the last one) still lacks.
Result<Json> launchCheckReply(App& app, const std::string& id);
