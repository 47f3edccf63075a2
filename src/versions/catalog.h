#pragma once
// What the version routes answer, as operations over the App.
#include <string>

#include "base/json.h"

class App;

struct Reply {
  int status = 200;
  Json body;
};

// /api/versions: the list with "installed" and "latest" per row.
Reply versionsReply(App& app, bool force);
// /api/version-detail: the installed descriptor, else the listed one.
Reply versionDetailReply(App& app, const std::string& id);
// /api/launch/check: what the version (or the last one) still lacks.
Reply launchCheckReply(App& app, const std::string& id);
