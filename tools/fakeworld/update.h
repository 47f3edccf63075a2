#pragma once
// The launcher's update server on a World: the pointer at
// "/api/launcher/update", the manifest at "/mc-manifest.json", an update
// package and its files under "/defupdate/". Tests corrupt any of them with
// the setters below or with the World's faults.
#include <mutex>
#include <string>
#include <vector>

#include "fakeworld/fakeworld.h"

namespace fakeworld {

struct UpdateEntry {
  std::string action = "add";  // "add", "replace", "delete"
  std::string path;
  std::string bytes;  // content served for add/replace
  std::string os;
};

class UpdateServer {
 public:
  static constexpr const char* kPointerPath = "/api/launcher/update";
  static constexpr const char* kManifestPath = "/mc-manifest.json";

  // Starts with a manifest announcing version (no package).
  explicit UpdateServer(World& w, std::string version = "3.6.0");

  // Announces version with a package holding entries: files served under
  // "/defupdate/files/", addressed relative to the package, the package
  // relative to the manifest, with real sizes and SHA-256s.
  void publish(const std::string& version, const std::vector<UpdateEntry>& entries, const std::string& note = "");
  // The package's URL path and its bytes as published.
  std::string packagePath() const;
  std::string package() const;
  // Serves other package bytes; the manifest keeps announcing the old size
  // and digest unless reannounce is set.
  void replacePackage(std::string bytes, bool reannounce = true);
  // Replaces the whole manifest body / the pointer reply.
  void setManifest(std::string body);
  void setPointer(std::string body);
  std::string pointerURL() const { return w_.baseURL() + kPointerPath; }

 private:
  void announce(const std::string& version, const std::string& note, bool withPackage);
  World& w_;
  mutable std::mutex mu_;
  std::string version_, note_, package_;
};

}  // namespace fakeworld
