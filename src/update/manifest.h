#pragma once
// The self-update's documents from outside, decoded without the network:
// the pointer the update address serves, the manifest it points to, and the
// incremental package the manifest announces.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

struct FileEnt {
  std::string URL;
  int64_t Size = 0;
  std::string Sha256;
};

struct UpdateInfo {
  std::string Version, Build, Notice, NoticeAt;
  Json Downloads = Json::object();  // passed through to the page
  std::optional<FileEnt> DefUpdate;
};

// The manifest address a pointer ({"ok": true, "manifest": url}) names;
// nothing when the pointer says otherwise or does not decode.
std::optional<std::string> decodePointer(std::string_view body);
// Decodes a manifest body ({"data": UpdateInfo}).
Result<UpdateInfo> decodeManifest(std::string_view body);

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
// The destination of a package path inside installDir; refuses absolute
// paths, drive letters and climbs out, whichever separator they use.
Result<std::string> updateDestination(const std::string& installDir, const std::string& path);
