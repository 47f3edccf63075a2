#pragma once
// Applying an incremental update package to the installation folder.
#include <cstdint>
#include <string>
#include <vector>

#include "app/app.h"
#include "base/result.h"
#include "platform/host.h"
#include "update/check.h"
#include "update/manifest.h"

// Whether an entry's "os" names this host ("linux", "linux-amd64").
bool entryForHost(const std::string& os, const HostProfile& host = hostProfile());

struct ApplyTarget {
  std::string installDir;
  std::string exePath;  // the running executable; its entry is staged as ".new"
};

// Downloads the package (checked against the announced size and digest),
// refuses it unless it brings the announced version, downloads every file it
// names, and only when all are verified swaps them in; any failure puts back
// what was there. Returns the package.
Result<DefUpdate> applyPackage(const ApplyTarget& target, const Announcement& announced);

// The route's operation: url must be the package the last check announced.
Status applyDefUpdate(App& app, const std::string& url);
