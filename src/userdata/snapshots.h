#pragma once
// Snapshots: plain copies of the configurable part of the current instance
// (optionally with its worlds) under <game dir>/snapshots, each described by
// a meta.json listing every copied file.
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

class App;

struct SnapshotFile {
  std::string Path;  // relative to the instance, "/" between parts
  std::string Sha1;
  int64_t Size = 0;
};

struct SnapshotMeta {
  std::string ID, Instance, Name, CreatedAt;
  bool IncludeSaves = false;
  std::vector<SnapshotFile> Files;
};
Json snapshotMetaJson(const SnapshotMeta& m);

struct RestoreCounts {
  int64_t restored = 0, skipped = 0;
};

Result<SnapshotMeta> createSnapshot(App& app, const std::string& name, bool includeSaves);
// Summaries {"id","name","instance","createdAt","files","includeSaves"},
// oldest first.
Json listSnapshots(App& app);
Result<RestoreCounts> restoreSnapshot(App& app, const std::string& id);
Status deleteSnapshot(App& app, const std::string& id);
