#pragma once
// The mod services on Worlds: the Fabric and Quilt meta services (loader
// lists and launch profiles) with the loaders' own library repository on a
// World of its own (it is not the game's library server), the CurseForge
// download endpoint that redirects to its file host, and a Modrinth-like
// file host.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "fakeworld/fakeworld.h"

namespace fakeworld {

class LoaderMeta {
 public:
  // meta serves "/v2/versions/loader/..." (Fabric) and "/v3/versions/loader/..."
  // (Quilt); repo serves the libraries under "/maven/".
  LoaderMeta(World& meta, World& repo);

  std::string repoBase() const;  // with a trailing "/", as the real profiles write it
  // Publishes loader version for mc. The profile's libraries that name a
  // repository get this repository instead, and a generated jar is served
  // for each at its maven path.
  void addLoader(const std::string& kind, const std::string& mc, const std::string& version, bool stable, Json profile);
  // A minimal profile: main class and the named libraries from the repository.
  static Json profileWith(const std::vector<std::string>& libraryNames);
  // The bytes served for a maven path under the repository ("a/b/1/b-1.jar").
  std::string libraryBytes(const std::string& relPath) const;
  // Serves bytes for the library name ("group:artifact:version") instead of
  // the generated jar.
  void replaceLibrary(const std::string& name, std::string bytes);

 private:
  World& meta_;
  World& repo_;
  mutable std::mutex mu_;
  // kind/mc -> list entries; kind/mc/version -> profile
  std::map<std::string, Json> lists_, profiles_;
  std::map<std::string, std::string> libs_;
};

class ModHosts {
 public:
  // CurseForge's "/api/v1/mods/<p>/files/<f>/download" on w redirects to
  // "/cf-files/<p>/<f>/<p>-<f>.jar"; Modrinth-like files live under "/data/".
  explicit ModHosts(World& w);

  // Serves bytes for the CurseForge pair; the URL the launcher builds itself.
  void addCurseForgeFile(long long project, long long file, std::string bytes);
  // Serves bytes under "/data/<name>"; returns the full URL.
  std::string addModrinthFile(const std::string& name, std::string bytes);

 private:
  World& w_;
};

// A mod archive (a real ZIP) of size about bytes, with fabric.mod.json for
// id as its last entry, as real jars put it after their classes.
std::string modJar(const std::string& id, size_t bytes, const Json& depends = Json::object());

// The executable's mod services: the meta services and CurseForge's redirect
// on world, the loaders' repository on a World of its own. Loader lists are
// published per game version; like the real ones they run long (Fabric 40
// builds, Quilt 8 with beta builds among them) and unknown versions list
// nothing.
struct ModServices {
  World repo;
  std::unique_ptr<LoaderMeta> loaders;
  std::unique_ptr<ModHosts> hosts;

  // With runnableJar (a jar whose TestLoaderMain hands over to the test
  // game), the loaders of mc really start: their profiles name that class and
  // the loader library is that jar.
  void addLoaderLists(const std::string& mc, const std::string& runnableJar = "");
};
// Null when the repository cannot listen.
std::unique_ptr<ModServices> serveModServices(World& world);

}  // namespace fakeworld
