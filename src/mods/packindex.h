#pragma once
// The file lists of the two modpack formats (Modrinth "modrinth.index.json",
// CurseForge "manifest.json"), decoded from the bytes found in an upload.
// Entries that lack what a download needs are dropped here; paths are
// checked against the instance by the importer.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

struct MrFile {
  std::string path, url, sha1;  // sha1 lower case, may be empty
};
struct MrIndex {
  std::vector<MrFile> files;
  std::string minecraft;  // dependencies.minecraft
};
struct CfFile {
  long long project = 0, file = 0;
};
struct CfManifest {
  std::vector<CfFile> files;
};

// An error when the text is not a JSON object or its "files" is not a list
// of objects.
Result<MrIndex> decodeMrIndex(std::string_view text);
Result<CfManifest> decodeCfManifest(std::string_view text);
