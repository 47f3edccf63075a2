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

// The self-update's state in the App: the package the last check announced
// behind the update lock, held only to read or replace it (the check
// fetches, saves the settings and broadcasts without it), and the lock that
// keeps two applications apart.
// The package a check announced and the version the announcement names,
// which the package must carry.
struct Announcement {
  FileEnt package;  // URL already absolute
  std::string version;
};

class UpdatePart {
 public:
  std::optional<Announcement> announced() const;
  void announce(std::optional<Announcement> a);
  std::mutex applyMu;

 private:
  mutable std::mutex mu_;
  std::optional<Announcement> announced_;
};

Result<ManifestFetch> fetchManifest(const std::string& updateURL);
bool verNewer(const std::string& a, const std::string& b);

void checkUpdate(App& app);
Json updateState(App& app);
