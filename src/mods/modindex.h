#pragma once
// The instance's content files as Modrinth knows them. A file is named by its
// SHA-512; Modrinth is asked about all unknown hashes of a folder in one
// request. What is learnt is kept in the instance's folder
// (".tovra-mods.json": per file its size, modification time, hash and
// project), so a later look hashes only files that changed and asks nothing
// it was told already; the file is a cache, its loss costs one more hashing.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

class App;
struct ModrinthVersion;

struct LocalFile {
  std::string name;  // in the folder, ".disabled" included
  bool disabled = false;
  int64_t size = 0, mtime = 0;  // mtime: the file system's own clock count
  std::string sha512;
  // What Modrinth said of it; project empty: it does not know the file.
  std::string project, version, number, date, title;
  int64_t askedAt = 0;  // when Modrinth was last asked about an unknown file (Unix seconds)
};

// The cache as stored: folder kind ("mods", …) -> file name -> entry.
using ModIndex = std::map<std::string, std::map<std::string, LocalFile>>;
Json modIndexJson(const ModIndex& index);
ModIndex decodeModIndex(const Json& j);

// The cache file of the current instance.
std::string modIndexPath(App& app);

// The regular files of the kind's folder (not hidden ones, nor a download's
// ".part"), sorted by name, hashed where the cache does not hold them as they
// are. Unknown hashes are looked up on Modrinth in one request, except files
// it was asked about within the last day; a failed lookup leaves them
// unknown for now and is no error.
Result<std::vector<LocalFile>> identifyFolder(App& app, const std::string& which);
// Projects of the folder's files that Modrinth knows.
std::vector<std::string> projectsOf(const std::vector<LocalFile>& files);

// Remembers what was just written to the folder: each file's name as
// written and the version it came from (a version without a file is skipped).
struct WrittenFile {
  std::string name;
  const ModrinthVersion* version;
};
void rememberFiles(App& app, const std::string& which, const std::vector<WrittenFile>& written);
// Remembers project titles learnt elsewhere for the folder's files.
void rememberTitles(App& app, const std::string& which, const std::map<std::string, std::string>& titles);
