#pragma once
// Modpack import (Modrinth ".mrpack" and CurseForge archives) into the
// current instance: listed mods downloaded, "overrides/" copied. The upload
// comes from outside, so its size, entry count, inflated size and every path
// in it are bounded.
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/unpack.h"
#include "base/json.h"
#include "base/result.h"

class App;
class Task;

struct ModpackLimits {
  uint64_t maxUpload = uint64_t(512) << 20;
  size_t maxEntries = 8192;
  uint64_t maxIndex = uint64_t(32) << 20;    // the index or manifest document
  uint64_t maxInflated = uint64_t(2) << 30;  // all overrides together, inflated
};

Status importModpack(App& app, Task& task, std::string_view data, const ModpackLimits& limits = {});
// Starts the "modpack" task over the uploaded file, which the task takes
// over (it is gone when the task ends); the task snapshot.
Result<Json> startModpackImport(App& app, const std::string& uploaded);
