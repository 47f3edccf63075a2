#pragma once
// Applying an incremental update package to the installation folder.
#include <cstdint>
#include <string>
#include <vector>

#include "app/app.h"
#include "base/result.h"
#include "platform/host.h"
#include "update/check.h"

struct DefFile {
  std::string Action, Path, URL;
  int64_t Size = 0;
  std::string Sha256, OS;
};

struct DefUpdate {
  std::string Magic, Version, Note;
  std::vector<DefFile> Files;
};

Result<DefUpdate> decodeDefUpdate(std::string_view text);
// Whether an entry's "os" names this host ("linux", "linux-amd64").
bool entryForHost(const std::string& os, const HostProfile& host = hostProfile());
// The destination of a package path inside installDir; refuses absolute
// paths, drive letters and climbs out, whichever separator they use.
Result<std::string> updateDestination(const std::string& installDir, const std::string& path);

struct ApplyTarget {
  std::string installDir;
  std::string exePath;  // the running executable; its entry is staged as ".new"
};

// Downloads the package (checked against the announced size and digest),
// every file it names, and only when all are verified swaps them in; any
// failure puts back what was there. Returns the package.
Result<DefUpdate> applyPackage(const ApplyTarget& target, const FileEnt& package);

// The route's operation: url must be the package the last check announced.
Status applyDefUpdate(App& app, const std::string& url);
