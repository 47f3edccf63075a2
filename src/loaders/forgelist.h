#pragma once
// Forge and NeoForge builds of a game version as their repositories list
// them, and where each build's installer is published. The decoders are pure;
// forgeBuilds fetches.
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

// "forge" or "neoforge", exactly.
bool isForgeKind(const std::string& kind);
// The name players read: "Forge" or "NeoForge".
std::string forgeKindTitle(const std::string& kind);

struct ForgeBuild {
  std::string Version;   // as listed and asked for: "47.2.0", "21.1.77"
  std::string Artifact;  // the repository's version: "1.20.1-47.2.0", "21.1.77"
  bool Stable = false;
};

// Whether version text a is newer than b: runs of digits compare as numbers,
// everything else as text.
bool versionNewer(const std::string& a, const std::string& b);

// Forge: maven-metadata.json ({mc: ["<mc>-<build>[-<branch>]", ...]}) and
// promotions_slim.json; the build the promotions recommend for mc is the
// stable one. Newest first; empty when mc has no builds.
Result<std::vector<ForgeBuild>> decodeForgeBuilds(const Json& metadata, const Json& promotions, const std::string& mc);

// The game version a NeoForge build is made for: "21.1.77" → "1.21.1",
// "21.0.3" → "1.21", "26.1.2.5" → "26.1.2", "26.1.0.0-alpha.1+snapshot-1" →
// "26.1-snapshot-1", "0.25w14craftmine.3-beta" → "25w14craftmine".
std::string neoForgeGameVersion(const std::string& version);
// The artifact NeoForge publishes mc's builds under ("forge" for 1.20.1).
std::string neoForgeArtifact(const std::string& mc);
// NeoForge: {"versions": [...]} of that artifact. Builds named beta or alpha
// are not stable. Newest first.
Result<std::vector<ForgeBuild>> decodeNeoForgeBuilds(const Json& doc, const std::string& mc);

// Fetches the lists of kind for mc (Forge's two documents at once). A
// service that fails, hangs or answers something else than its document
// gives an error naming the kind.
Result<std::vector<ForgeBuild>> forgeBuilds(const std::string& kind, const std::string& mc);

// The installer of a build on the official repository and on the mirror.
struct InstallerURLs {
  std::string official, mirror;
};
InstallerURLs installerURLs(const std::string& kind, const std::string& mc, const std::string& artifact);
// A file of the official Forge or NeoForge repository on the mirror's
// "/maven" tree (the game's libraries as rewriteLibURL moves them); other
// addresses unchanged.
std::string forgeMirrorURL(const std::string& url);
