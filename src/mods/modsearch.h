#pragma once
// Finding content on Modrinth: the search with its facets and paging, and a
// project with the versions that fit the game version and loader. Both are
// read for the current instance: the game and loader are the launch bar's
// unless the request names them, and a hit says whether the instance holds a
// file of its project already.
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "versions/descriptor.h"

class App;

// The game and loader of the launch bar's version (the "lastVersion"
// setting); both empty when none is installed.
GameOf launchBarGame(App& app);

// What a request names; an absent game version or loader is the launch bar's.
struct ModFilter {
  std::optional<std::string> mc = std::nullopt, loader = std::nullopt;
};

// The filter completed from the launch bar's game (packs have no loader
// unless one is named).
GameOf completedFilter(const ModFilter& f, const GameOf& launchBar, bool forMods);
// The same for the current launch bar, checked: short, no control characters,
// a loader one lower-case word (else BadRequest).
Result<GameOf> filterGame(App& app, const ModFilter& f, bool forMods);

struct ModSearch {
  std::string q = "";
  std::string type = "mod";  // "mod", "resourcepack", "shader"
  std::string sort = "relevance";
  long long offset = 0, limit = 20;
  ModFilter filter = {};
};
// The folder a project type fills: "mods", "resourcepacks", "shaderpacks".
std::string folderOfType(const std::string& type);

// The search as sent: type and sort known (else BadRequest), limit held to
// 1–50 and offset to 0–10000, game version and loader completed from game
// (the loader only for mods: packs have none) and checked.
struct ResolvedSearch {
  ModSearch s;
  std::string mc, loader;
};
Result<ResolvedSearch> resolveSearch(const ModSearch& s, const GameOf& game);
// Modrinth's facets for it: [["project_type:<type>"], ["versions:<mc>"],
// ["categories:<loader>"]], the last two only when set; on Quilt the loader
// group also takes Fabric's.
Json searchFacets(const ResolvedSearch& r);
// "/v2/search?query=…&facets=…&index=…&offset=…&limit=…".
std::string searchPath(const ResolvedSearch& r);

// {"ok": true, "total", "hits": [...]} with each hit's "installed".
Result<Json> searchMods(App& app, const ModSearch& s);
// {"ok": true, "project", "versions"}: the versions for the game version and
// loader (the loader only for mods), newest first.
Result<Json> modProject(App& app, const std::string& id, const ModFilter& filter);

// The versions of a project (an id Modrinth gave) for the game version and
// loader (empty: any), newest first.
struct ModrinthVersion;
Result<std::vector<ModrinthVersion>> projectVersions(App& app, const std::string& project, const std::string& mc,
                                                     const std::string& loader);

// The loaders a mod for loader may be made for, best first: Quilt also runs
// Fabric mods.
std::vector<std::string> loadersFor(const std::string& loader);
