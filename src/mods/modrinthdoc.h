#pragma once
// Modrinth's documents decoded without the network: search hits, projects,
// versions with their file and dependencies. Replies come from outside, so
// everything is read leniently: a field of another type reads as absent, an
// entry without an id is dropped, and a version keeps a file only when it can
// be downloaded and checked (an address, a name and a SHA-512).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

struct ModrinthFile {
  std::string url, name, sha1, sha512;  // hashes lower case
  int64_t size = 0;
};
struct ModrinthDep {
  std::string project, version;  // either may be empty
  std::string type;              // "required", "optional", "incompatible", "embedded"
};
struct ModrinthVersion {
  std::string id, project, name, number, type, date;  // type: "release", "beta", "alpha"
  std::vector<std::string> mc, loaders;
  // The primary file, else the last one (files marked primary first); none
  // when no file can be fetched and checked.
  std::optional<ModrinthFile> file;
  std::vector<ModrinthDep> deps;
};
struct ModrinthHit {
  std::string id, slug, title, description, author, icon;
  int64_t downloads = 0;
  std::vector<std::string> categories;
};
struct ModrinthSearch {
  int64_t total = 0;
  std::vector<ModrinthHit> hits;
};
struct ModrinthProject {
  std::string id, slug, title, description, icon;
  std::string type;             // "mod", "resourcepack", "shader", …
  Json links = Json::object();  // "source", "issues", "wiki", "discord" when given
};

// nullopt when j is not an object with an id.
std::optional<ModrinthVersion> decodeModrinthVersion(const Json& j);
// The versions of a list (anything else reads as none), newest first.
std::vector<ModrinthVersion> decodeModrinthVersions(const Json& j);
// An error when the reply has no list of hits.
Result<ModrinthSearch> decodeModrinthSearch(const Json& j);
std::optional<ModrinthProject> decodeModrinthProject(const Json& j);

// Whether a is newer than b by their publication dates (ISO texts; the
// seconds are compared, whatever fraction or zone form follows).
bool publishedAfter(const ModrinthVersion& a, const ModrinthVersion& b);
// Whether v is for the game version and loader (empty: any). On Quilt a
// Fabric version counts: Quilt loads Fabric mods.
bool versionFits(const ModrinthVersion& v, const std::string& mc, const std::string& loader);

// The reply shapes of the routes.
Json modrinthVersionJson(const ModrinthVersion& v);
Json modrinthHitJson(const ModrinthHit& h, bool installed);
Json modrinthProjectJson(const ModrinthProject& p);
