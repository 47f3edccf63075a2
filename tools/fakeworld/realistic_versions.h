#pragma once
// Real descriptors of the game on a World: the published file with its
// structure kept (rules, natives with "${arch}", "logging", both argument
// forms, the asset index's own "virtual"/"map_to_resources" flags) and every
// download pointed at generated content of this world, with real digests.
#include <string>
#include <vector>

#include "base/json.h"
#include "fakeworld/game.h"

namespace fakeworld {

struct RealisticOptions {
  size_t libraryBytes = 2 << 10;  // payload per generated library jar
  size_t assetBytes = 48;         // bytes per generated asset object
  size_t clientBytes = 32 << 10;
};

// Publishes descriptor (a real descriptor document) on game. indexDoc is the
// real asset index it names (null: a small generated one). Returns the list
// entry.
Json addRealVersion(Game& game, Json descriptor, const Json& indexDoc, const RealisticOptions& o = {});

// Every descriptor under <fixtures>/mojang/versions with its index from
// <fixtures>/mojang/assets/indexes when present. Returns the ids published
// (none when the folder is absent).
std::vector<std::string> addFixtureVersions(Game& game, const std::string& fixturesDir, const RealisticOptions& o = {});

// The fixtures folder beside the repository, when present.
std::string defaultFixturesDir(const std::string& sourceDir);

}  // namespace fakeworld
