#pragma once
// Forge and NeoForge on a World: the version lists and promotions, the
// installers with the ".sha1" published beside each, the repository files
// their profiles name, all on the official paths and on the mirror's
// "/maven" tree. Installers of every generation are built here for a game
// version, from the classes the test game's compiler run made: a processor
// that really patches (xor) a jar and a bootstrap main class that prints
// "TESTFORGE started" and starts the test game.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "fakeworld/fakeworld.h"
#include "fakeworld/testgame.h"

namespace fakeworld {

enum class ForgeGeneration {
  NoProfile,   // a bare archive, as the oldest builds shipped
  Legacy,      // "install" + "versionInfo", the universal jar inside
  Spec,        // "spec" 0 without processors, the loader jar in maven/
  Processors,  // "spec" 1 with a client processor (and a server one to skip)
};

struct ForgeInstallerOptions {
  ForgeInstallerOptions(std::string kind_, std::string mc_, std::string version_,
                        ForgeGeneration generation_ = ForgeGeneration::Processors, std::string processorMode_ = "ok")
      : kind(std::move(kind_)),
        mc(std::move(mc_)),
        version(std::move(version_)),
        generation(generation_),
        processorMode(std::move(processorMode_)) {}
  std::string kind;     // "forge" or "neoforge"
  std::string mc;       // the game version it is for
  std::string version;  // the build as listed ("9.0.4", "21.1.77")
  ForgeGeneration generation;
  std::string processorMode;  // how TestProcessor ends: ok, fail, hang, wrong, repack
  std::string gameClass;      // the game ForgeBootstrap starts (processors generation); the test game when empty
  // Changes the documents before they are packed (bad-input cases).
  std::function<void(Json& profile, Json& version)> edit;
};

struct ForgeInstaller {
  std::string artifact;   // the repository's version of the build
  std::string versionId;  // the version it creates
  std::string bytes;      // the installer jar
  // Files of the repository the profile names (path under the root -> bytes).
  std::map<std::string, std::string> repoFiles;
  std::string patchedSha1;  // SHA-1 of the jar the processor writes
};

// repo: the base address of the World that will serve the build (the
// profile's download addresses point at it).
ForgeInstaller buildForgeInstaller(const TestGameJars& jars, const ForgeInstallerOptions& o, const std::string& repo);

class ForgeRepo {
 public:
  // Serves on w: Forge's maven (installers, maven-metadata.json), Forge's
  // files host (promotions_slim.json), NeoForge's maven (installers under
  // "/releases", lists under "/api/maven/versions/releases/"), and the same
  // files under "/maven/" for the mirror.
  explicit ForgeRepo(World& w);

  // Lists the build and serves its installer and repository files.
  // publishSha1: a ".sha1" beside the installer (with sha1Override's text
  // when given).
  void publish(const ForgeInstallerOptions& o, const ForgeInstaller& inst, bool recommended = false,
               bool publishSha1 = true, const std::string& sha1Override = "");
  // Every generation for mc: Forge 9.0.4 (processors), 9.0.3 (spec, the
  // recommended one), 9.0.2 (legacy) and 9.0.1 (no profile); NeoForge
  // 21.1.77 and 21.1.78-beta for 1.21.1, 47.1.106 for 1.20.1, or
  // <major>.<minor>.77 for other 1.x.y versions.
  void publishAll(const TestGameJars& jars, const std::string& mc);
  // Forge 9.0.4 (processors) for mc, starting gameClass: what the demo offers.
  void publishPlayable(const TestGameJars& jars, const std::string& mc, const std::string& gameClass);
  // The NeoForge build name for mc and a build number ("" when mc has none).
  static std::string neoForgeBuild(const std::string& mc, int n);

 private:
  void serveLists();
  World& w_;
  std::mutex mu_;
  Json forgeMeta_ = Json::object(), promos_ = Json::object();
  std::map<std::string, std::vector<std::string>> neoLists_;  // artifact name -> versions
};

}  // namespace fakeworld
