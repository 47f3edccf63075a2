#pragma once
// The game's servers on a World: the version list, descriptors in the
// official schema, client jars, libraries (with natives classifiers and
// rules), asset indexes and objects, all with real SHA-1s and sizes. The same
// paths are served under every base, including the mirror's "/maven" and
// "/assets/" trees, so one World can stand for the metadata, library,
// resources and mirror servers at once.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "fakeworld/fakeworld.h"

namespace fakeworld {

struct GameOptions {
  int releases = 2;                // generated release versions, newest first
  int snapshots = 1;               // generated snapshot versions
  int libraries = 6;               // plain libraries per version (shared between versions)
  int assets = 16;                 // objects per asset index
  size_t libraryBytes = 16 << 10;  // average size; each file varies by ±50%
  size_t assetBytes = 2 << 10;
  size_t clientBytes = 64 << 10;
  uint64_t seed = 1;
  std::string libraryBase;  // base written into library URLs; the World's when empty
  std::string dataBase;     // base of descriptors, client jars, indexes; the World's when empty

  // One release and nothing else generated: a world for a test game.
  static GameOptions oneRelease(int libraries, int assets) {
    GameOptions o;
    o.releases = 1;
    o.snapshots = 0;
    o.libraries = libraries;
    o.assets = assets;
    return o;
  }
};

struct ServedFile {
  std::string path, url, sha1;
  int64_t size = 0;
  Json json() const;  // {"path"?, "sha1", "size", "url"}
};

class Game {
 public:
  explicit Game(World& w, GameOptions o = {});

  std::vector<std::string> versionIds() const;  // list order (newest first)
  Json manifest() const;
  Json descriptor(const std::string& id) const;  // null when unknown
  // The bytes served at a path of this content (empty when none).
  std::string fileBytes(const std::string& path) const;

  // An object at "/v1/objects/<sha1>/<name>" (client jars, log configs).
  ServedFile addObject(const std::string& name, std::string bytes);
  // A library file at "/<relPath>" and "/maven/<relPath>"; url on the library base.
  ServedFile addLibraryFile(const std::string& relPath, std::string bytes);
  // A plain library entry {"downloads": {"artifact"}, "name"}; bytes are
  // generated when empty.
  Json addLibrary(const std::string& mavenName, std::string bytes = "");
  // An asset object at "/<hh>/<hash>" and "/assets/<hh>/<hash>": {"hash", "size"}.
  Json addAsset(std::string bytes);
  // An asset index {"objects": ...} served as a package; returns the
  // descriptor's "assetIndex" object.
  Json addAssetIndex(const std::string& id, const Json& index);
  // Publishes a descriptor at "/v1/packages/<sha1>/<id>.json" and puts it at
  // the top of the version list. A non-empty clientJar becomes
  // "downloads"."client". Returns the version list entry.
  Json addVersion(Json descriptor, const std::string& clientJar = "");

  std::string libraryBase() const { return libBase_; }
  std::string dataBase() const { return dataBase_; }

  // Deterministic pseudo-random bytes for name.
  std::string bytesFor(const std::string& name, size_t size) const;
  // A zip of the given entries, with fixed times; stored (uncompressed)
  // unless deflated is asked for.
  enum class ZipMethod { Store, Deflate };
  static std::string makeJar(const std::vector<std::pair<std::string, std::string>>& entries,
                             ZipMethod method = ZipMethod::Store);

 private:
  void generate();
  Json generatedVersion(const std::string& id, const std::string& type, int age, bool modern);
  Json nativesLegacy();
  Json nativesModern();
  Json assetIndexFor(const std::string& id, bool legacy);
  size_t sizeFor(const std::string& name, size_t avg) const;
  void serve(const std::string& path, std::string bytes);

  World& w_;
  GameOptions o_;
  std::string libBase_, dataBase_;
  mutable std::mutex mu_;
  std::vector<Json> entries_;                                         // version list entries
  std::map<std::string, Json> descriptors_;                           // by id
  std::map<std::string, std::shared_ptr<const std::string>> served_;  // by path
  std::map<std::string, Json> assetIndexes_;                          // descriptor objects by index id
};

}  // namespace fakeworld
