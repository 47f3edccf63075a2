#pragma once
// What installing one Modrinth version brings along: the version first, then
// every required dependency the instance does not hold, breadth first (a
// pinned version as pinned, else the newest that fits the game version and
// loader). Optional dependencies are listed, not followed; incompatible ones
// that the instance (or the plan) holds are named as conflicts; a required
// dependency no version satisfies is named as missing. Each project comes
// once, so a cycle ends where it closes; the walk stops 20 steps deep.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "mods/modrinthdoc.h"
#include "mods/modsearch.h"

class App;

struct PlanItem {
  std::string project, version, title, file;
  int64_t size = 0;
  bool required = true;
  std::string because;  // the title of what needs it; empty for the chosen version
};
struct PlanMissing {
  std::string project, title, because;
};
struct PlanConflict {
  std::string project, title, with;  // with: the title of what declares it incompatible
};
struct ModPlan {
  std::vector<PlanItem> items;
  std::vector<PlanMissing> missing;
  std::vector<PlanConflict> conflicts;
};
Json modPlanJson(const ModPlan& p);

// Where the planner finds versions and titles: Modrinth, or a table.
class PlanSource {
 public:
  virtual ~PlanSource() = default;
  // One version by id; NotFound when there is none.
  virtual Result<ModrinthVersion> version(const std::string& id) = 0;
  // A project's versions for the game version and loader, newest first;
  // NotFound when there is no such project.
  virtual Result<std::vector<ModrinthVersion>> versionsOf(const std::string& project) = 0;
  // The titles of the projects it can name.
  virtual std::map<std::string, std::string> titles(const std::vector<std::string>& projects) = 0;
};

struct PlanRules {
  std::set<std::string> installed = {};  // projects the instance holds
  std::string loader = "";               // the Fabric/Quilt twins are swapped for it
  bool betas = false;                    // a beta or alpha may win over an older release
  int maxDepth = 20;
};
// An error only when the source fails for another reason than "not found".
Result<ModPlan> planInstall(const ModrinthVersion& chosen, const PlanRules& rules, PlanSource& source);

// The project a dependency on project stands for under loader: on Quilt,
// Fabric API and Fabric Language Kotlin are their Quilt counterparts, on
// Fabric the other way round; any other project is itself.
std::string projectForLoader(const std::string& project, const std::string& loader);
// The Fabric/Quilt counterpart of project, or "".
std::string twinOf(const std::string& project);

// The plan for version (a Modrinth version id) in the current instance's
// folder for which, for the filter's game version and loader.
Result<Json> planModInstall(App& app, const std::string& version, const std::string& which, const ModFilter& filter);
