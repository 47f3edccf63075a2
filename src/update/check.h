#pragma once
// The update check: pointer, manifest, version comparison, the three
// settings fields and the "update" event.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "app/app.h"
#include "base/json.h"
#include "base/result.h"
#include "update/manifest.h"

struct ManifestFetch {
  UpdateInfo info;
  std::string manifestURL;
};

// The self-update's state in the App: the update lock over the three
// settings fields, the package the last check announced, and the lock that
// keeps two applications apart.
struct UpdatePart {
  std::mutex mu;
  std::optional<FileEnt> announced;  // URL already absolute
  std::mutex applyMu;
};

Result<ManifestFetch> fetchManifest(const std::string& updateURL);
bool verNewer(const std::string& a, const std::string& b);

void checkUpdate(App& app);
Json updateState(App& app);
