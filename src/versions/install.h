#pragma once
// Installing a version of the official list as an "install" task.
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "versions/descriptor.h"

class App;
class Task;

struct AssetObject {
  std::string name, hash;
  int64_t size = 0;
};

// An asset index file as the game publishes it. The legacy flags may sit in
// the file itself as well as in the descriptor's reference.
struct AssetIndexFile {
  std::vector<AssetObject> objects;
  bool Virtual = false, MapToResources = false;
};
Result<AssetIndexFile> parseAssetIndex(const std::string& text);

// Where an object lives under assets/objects; fails for a hash that is not
// 40 hexadecimal characters (the layout and the digest check need one).
Result<std::string> assetObjectPath(const std::string& assetsDir, const std::string& hash);

// Whether an object's file is there with the size its index gives: a
// download cut short leaves a shorter file, which must not count as present.
bool assetPresent(const std::string& path, int64_t size);

// Copies every object to assets/virtual/legacy/<name> where that file is
// missing; returns how many were copied. Names that would leave the tree
// are refused and reported.
int virtualizeAssets(const std::string& assetsDir, const AssetIndexFile& index);

// The job of the task.
Status installVersion(App& app, Task& task, const VersionEntry& entry);

// Starts installing id as the one running task; its snapshot on success.
// Checks in this order: an id, no task running, the list, the entry.
Result<Json> startInstall(App& app, const std::string& id);
