#pragma once
// Housekeeping: leftovers of failed or interrupted installs, and the cache.
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

class App;

inline constexpr const char* kKindPartial = "断点残留";
inline constexpr const char* kKindEmptyJar = "空依赖库";
inline constexpr const char* kKindEmptyVersion = "空版本目录";

struct CleanItem {
  std::string Path;
  int64_t Size = 0;
  std::string Kind;
};
Json cleanItemsJson(const std::vector<CleanItem>& items);

// ".part" files and empty ".jar" files anywhere under the game directory
// (lexical order), then version folders of the current instance without a
// ".json" or ".jar". Links are never taken for leftovers.
std::vector<CleanItem> scanCleanup(App& app);

struct CleanupCounts {
  int64_t count = 0, freed = 0;
};
// Scans afresh and removes what it finds; refused while the game runs (it
// may hold those files open).
Result<CleanupCounts> runCleanup(App& app);
Status cacheClear(App& app);
