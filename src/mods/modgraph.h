#pragma once
// Dependency analysis of the enabled mods: mods that need an absent mod,
// mods declared incompatible with a present one, and dependency circles.
// Each archive's metadata is read (Fabric, Forge, NeoForge, the older
// mcmod.info); versions are not compared.
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "mods/modmeta.h"

class App;

// The metadata of the archive at jarPath. An error when the archive or its
// entry cannot be read; nullopt when the entry does not decode.
Result<std::optional<ModMeta>> readFabricMeta(const std::string& jarPath);
// The metadata of whichever kind the archive carries, tried in this order:
// fabric.mod.json, META-INF/neoforge.mods.toml, META-INF/mods.toml,
// mcmod.info. nullopt when none is there or decodes.
std::optional<ModMeta> readModMeta(const std::string& jarPath);

struct ModNode {
  std::string File, ID, Name, Version;
  Json Depends, Breaks;
};
struct MissingDep {
  std::string Mod, DependsOn;
};
struct ModConflict {
  std::string Mod, Breaks;
};
struct ModReport {
  std::vector<ModNode> Mods;
  std::vector<MissingDep> Missing;
  std::vector<ModConflict> Conflicts;
  std::vector<std::vector<std::string>> Cycles;
};
Json modReportJson(const ModReport& r);

// The report over nodes already read, in their order.
ModReport buildModReport(std::vector<ModNode> nodes);
// The enabled ".jar" archives of folder, in name order, that carry metadata.
std::vector<ModNode> readModNodes(const std::string& folder);
// The report of the current instance's mods folder.
ModReport analyzeModGraph(App& app);
